/*
 * Checks the panel that chooses which log levels are visible: its mask, events, labels and
 * wrapping. The toggles and the select-all label must always agree with the mask, and a change to
 * the mask is announced through LevelsChanged. Each case of the first test builds a new panel,
 * prepares it, attaches a recording and then acts, so that just the events of the action are
 * compared. The last test lays the panel out by hand at two widths.
 */
#include "ui/FlowLayout.h"
#include "logs/LogLevelFilterPanel.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace Velkaris::Testing {
namespace {

using Demo::Logs::LogLevel;
using Demo::Logs::LogLevelFilterPanel;

// What one action did: the panel's events in the order they came, with the mask each saw.
struct PanelRecording
{
    // The mask is read inside the handler, so the test also shows that the panel stores a new mask
    // before it announces it. The handlers capture this, so a recording must stay where it was
    // built.
    explicit PanelRecording(LogLevelFilterPanel& panel)
    {
        connections += panel.LevelsChanged().Add([this, &panel] { events.push_back("levels " + std::to_string(int(panel.Levels()))); });
        connections += panel.CloseRequested().Add([this] { events.push_back("close"); });
    }
    std::vector<std::string> events;
    Velkaris::TextEdit::EventConnections connections;
};

TEST(LogLevelFilterPanelTest, EachUserActionChangesTheMaskOnceAndTheSelectAllLabelFollows)
{
    struct Case
    {
        const char* name;
        std::function<void(LogLevelFilterPanel&)> before;
        std::function<void(LogLevelFilterPanel&)> act;
        std::vector<std::string> events;
        int mask;
        // The label names what the next click does: clear all at 127, select all at the other
        // masks tried here.
        const char* selectAll;
    };
    // All levels make 127 and Debug is 4, hence 123 without it. One SetLevels call gives one event
    // even when several toggles change (127 to 96 unticks five), and setting the present mask
    // gives none. Closing with a level off restores 127 before it asks to close.
    const std::vector<Case> cases = {
        {"unticking Debug", {}, [](LogLevelFilterPanel& p) { p.Toggle(LogLevel::Debug)->click(); }, {"levels 123"}, 123,
         "Выбрать все"},
        {"clearing all", {}, [](LogLevelFilterPanel& p) { p.SelectAllButton()->click(); }, {"levels 0"}, 0, "Выбрать все"},
        {"selecting all again", [](LogLevelFilterPanel& p) { p.SelectAllButton()->click(); },
         [](LogLevelFilterPanel& p) { p.SelectAllButton()->click(); }, {"levels 127"}, 127, "Снять все"},
        {"select all with one level off", [](LogLevelFilterPanel& p) { p.Toggle(LogLevel::Other)->click(); },
         [](LogLevelFilterPanel& p) { p.SelectAllButton()->click(); }, {"levels 127"}, 127, "Снять все"},
        {"setting the mask it has", {}, [](LogLevelFilterPanel& p) { p.SetLevels(LogLevel::All); }, {}, 127, "Снять все"},
        {"setting errors and fatals", {}, [](LogLevelFilterPanel& p) { p.SetLevels(LogLevel::Error | LogLevel::Fatal); },
         {"levels 96"}, 96, "Выбрать все"},
        {"closing with levels unticked", [](LogLevelFilterPanel& p) { p.Toggle(LogLevel::Info)->click(); },
         [](LogLevelFilterPanel& p) { p.CloseButton()->click(); }, {"levels 127", "close"}, 127, "Снять все"},
        {"closing with every level ticked", {}, [](LogLevelFilterPanel& p) { p.CloseButton()->click(); }, {"close"}, 127,
         "Снять все"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLevelFilterPanel panel;
        // Cases without preparation leave this empty, and calling an empty std::function throws.
        if (c.before)
            c.before(panel);
        PanelRecording recording(panel);
        c.act(panel);
        EXPECT_EQ(recording.events, c.events);
        EXPECT_EQ(int(panel.Levels()), c.mask);
        EXPECT_EQ(panel.SelectAllButton()->text(), QString::fromUtf8(c.selectAll));
        for (LogLevel level : {LogLevel::Fatal, LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug,
                               LogLevel::Trace, LogLevel::Other})
            EXPECT_EQ(panel.Toggle(level)->isChecked(), (c.mask & int(level)) != 0) << int(level);
    }
}

TEST(LogLevelFilterPanelTest, TogglesAreNamedForScreenReadersInSeverityOrder)
{
    LogLevelFilterPanel panel;
    EXPECT_EQ(panel.accessibleName(), QStringLiteral("Видимые уровни лога"));
    QStringList labels;
    // findChildren returns buttons in child order, so the order of the toggles is checked as well;
    // isCheckable leaves out select-all and close.
    for (QPushButton* button : panel.findChildren<QPushButton*>())
        if (button->isCheckable())
            labels << button->text();
    EXPECT_EQ(labels, (QStringList{"Fatal", "Error", "Warn", "Info", "Debug", "Trace", "Без уровня"}));
    EXPECT_EQ(panel.Toggle(LogLevel::Warning)->accessibleName(), QStringLiteral("Показывать строки · Warn"));
    EXPECT_EQ(panel.CloseButton()->accessibleName(), QStringLiteral("Сбросить и закрыть фильтр уровней"));
    // With no name of its own, the button is announced by its text, which changes with the mask.
    EXPECT_EQ(panel.SelectAllButton()->accessibleName(), QString());
}

TEST(LogLevelFilterPanelTest, TheFlowWrapsTogglesOntoNewLinesWhenNarrow)
{
    struct Case
    {
        const char* name;
        int width;
        bool oneLine;
    };
    const std::vector<Case> cases = {{"wide", 2000, true}, {"narrow", 120, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLevelFilterPanel panel;
        const int height = panel.Flow()->heightForWidth(c.width);
        panel.resize(c.width, height);
        // The panel is not shown, so its layout is run by hand with the height it asked for at
        // this width.
        panel.Flow()->setGeometry(QRect(0, 0, c.width, height));
        const QPushButton* first = panel.Toggle(LogLevel::Fatal);
        const QPushButton* last = panel.CloseButton();
        // Fatal comes first in the flow and close last, so they share a top edge only when nothing
        // has wrapped.
        EXPECT_EQ(first->geometry().top() == last->geometry().top(), c.oneLine);
        // Nothing is clipped at the right edge unless it is alone on its line.
        for (QPushButton* button : panel.findChildren<QPushButton*>())
            EXPECT_TRUE(button->geometry().right() < c.width || button->geometry().left() == 6) << button->text().toStdString();
        // The height promised by heightForWidth must reach down to the last button as it was
        // really placed.
        EXPECT_GE(height, last->geometry().bottom());
    }
}

} // namespace
} // namespace Velkaris::Testing
