// Tab headers: pointer gestures on tabs and strips, and the header menu's states.

#include "FakeTabContent.h"
#include "WindowTestSupport.h"

#include "platform/Errors.h"
#include "storage/LogTabState.h"
#include "editor/ViewportScrollBar.h"
#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "window/DocumentTabItem.h"
#include "window/TabHeaderLayout.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QFuture>
#include <QHBoxLayout>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>

#include <functional>
#include <memory>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Group = MainWindow::Group;
using WorkTab = MainWindow::WorkTab;

// Sends only the double-click event, without the presses and releases around it, so what happens
// comes from the double-click handling alone. It goes straight to `widget` even if another widget
// lies at that point; if the widget ignores it, Qt passes it on to the parents.
void DoubleClick(QWidget* widget, QPoint at)
{
    const QPointF global = widget->mapToGlobal(QPointF(at));
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Static, so the time keeps rising across calls and no two of these events carry the same one.
    static quint64 timestamp = 1'000'000;
    event.setTimestamp(++timestamp);
    QApplication::sendEvent(widget, &event);
}

class TabHeaderTest : public WindowTest
{
protected:
    // Two groups side by side; the left one holds `a` and `b` and is not active.
    void SetUpTwoGroups()
    {
        m_window = MakeWindow();
        m_a = m_window->AddUntitledTab(QString(), true);
        m_b = m_window->AddUntitledTab(QString(), true);
        // Without this the split would move b, the tab added last.
        m_window->Select(m_a);
        m_window->SplitGroup(m_window->RootGroup().get(), 0); // a moves right
        m_left = m_window->RootGroup()->First.get();
        m_right = m_window->RootGroup()->Second.get();
        m_c = m_window->AddUntitledTab(QString(), true); // right, beside a
        ASSERT_EQ(m_window->ActiveGroup(), m_right);
        ASSERT_EQ(m_b->Group, m_left);
        // Lets the headers take their final places before a test clicks at pixel positions.
        QCoreApplication::processEvents();
    }

    // These point into the window made by the latest SetUpTwoGroups() call. A test that deletes
    // the window must call it again before using any of them.
    MainWindow* m_window = nullptr;
    WorkTab* m_a = nullptr;
    WorkTab* m_b = nullptr;
    WorkTab* m_c = nullptr;
    Group* m_left = nullptr;
    Group* m_right = nullptr;
};

// A title keeps the text it elided between paints; after each change of its text, width or
// font it paints as a new label in that state does.
TEST_F(TabHeaderTest, AnElidedTitlePaintsAsANewLabelAfterEachChange)
{
    const auto paint = [](Demo::ElidedLabel& label) {
        QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents. Filling it gives pixels that the label does not
        // paint a fixed value, so two images can be compared.
        image.fill(Qt::black);
        label.render(&image);
        return image;
    };
    // Builds a label with the same font, text and size that has never painted and so has no elided
    // text to reuse. It comes back in a unique_ptr because widgets cannot be copied or moved.
    const auto fresh = [](const Demo::ElidedLabel& kept) {
        auto label = std::make_unique<Demo::ElidedLabel>();
        label->SetColor([] { return QColor(Qt::white); });
        label->setFont(kept.font());
        label->SetText(kept.Text());
        label->resize(kept.size());
        return label;
    };
    Demo::ElidedLabel kept;
    kept.SetColor([] { return QColor(Qt::white); });
    QFont font = kept.font();
    // A fixed size, so that the later change to 17 pixels is sure to be a larger font.
    font.setPixelSize(12);
    kept.setFont(font);
    kept.SetText(QStringLiteral("a rather long title of a tab that does not fit"));
    kept.resize(120, 20);
    // Makes the label elide and keep its text once, so that the first change has something to
    // outdate.
    paint(kept);
    struct Case
    {
        const char* name;
        std::function<void(Demo::ElidedLabel&)> change;
    };
    // The changes build on each other, as they all act on `kept`: a new title at 120 pixels, the
    // same title at 70, then at 200, then in a larger font, and last a short text.
    const Case cases[] = {
        {"another text", [](Demo::ElidedLabel& l) { l.SetText(QStringLiteral("another title, just as long as the first one")); }},
        {"narrower", [](Demo::ElidedLabel& l) { l.resize(70, 20); }},
        {"wider", [](Demo::ElidedLabel& l) { l.resize(200, 20); }},
        {"a larger font", [](Demo::ElidedLabel& l) {
             QFont larger = l.font();
             larger.setPixelSize(17);
             l.setFont(larger);
         }},
        {"a short text", [](Demo::ElidedLabel& l) { l.SetText(QStringLiteral("short")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage before = paint(kept);
        c.change(kept);
        const QImage after = paint(kept);
        const auto reference = fresh(kept);
        // Equality with the new label shows that no outdated text was painted. The difference from
        // `before` shows that the change was visible at all, as otherwise the first check would
        // prove nothing.
        EXPECT_EQ(after, paint(*reference));
        EXPECT_NE(after, before);
    }
}

TEST_F(TabHeaderTest, MiddleAndRightClicksInAnInactiveGroupLeaveItInactive)
{
    SetUpTwoGroups();
    // A second tab on the left, so that the middle click has one to close while b stays for the
    // last step.
    WorkTab* extra = m_window->AddTabTo(m_left, std::nullopt, false);
    m_window->UpdateTab(extra);
    QCoreApplication::processEvents();

    // Right: the tab's menu opens, the group stays inactive.
    QTest::mouseClick(m_b->Item, Qt::RightButton, {}, QPoint(10, 10));
    // The simulated right click consists of a press and a release only. The context menu event,
    // which the platform would normally send, has to be sent separately.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 10), m_b->Item->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(m_b->Item, &menuEvent);
    EXPECT_TRUE(ProcessEventsUntil([&] { return m_b->Menu->isVisible(); }));
    // An open popup takes the mouse input, so it is closed before the next click.
    m_b->Menu->close();
    EXPECT_EQ(m_window->ActiveGroup(), m_right);

    // Middle: the tab closes, the group stays inactive.
    const std::int64_t id = extra->Id;
    QTest::mouseClick(extra->Item, Qt::MiddleButton, {}, QPoint(10, 10));
    QCoreApplication::processEvents();
    // Looks for the id copied before the click, since `extra` may no longer exist once its tab has
    // closed.
    EXPECT_FALSE(m_window->TabsById().contains(id));
    EXPECT_EQ(m_window->ActiveGroup(), m_right);
    EXPECT_EQ(m_window->SelectedIn(m_right), m_c);

    // A left press activates the group and its tab.
    QTest::mouseClick(m_b->Item, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(m_window->ActiveGroup(), m_left);
    EXPECT_EQ(m_window->SelectedIn(m_left), m_b);
}

// Each case starts with three tabs. A double click on a tab closes it only with the setting on,
// leaving two; one on the empty strip opens a fourth; on the close button or the action buttons it
// changes nothing.
TEST_F(TabHeaderTest, DoubleClicksCloseTabsOrOpenNewOnes)
{
    struct Case
    {
        const char* name;
        bool closeOnDoubleClick;
        int target; // 0 the tab, 1 the empty strip, 2 the tab's close button, 3 the action buttons
        int tabsAfter;
        bool bStillOpen;
    };
    for (const Case& c : {Case{"tab, setting on", true, 0, 2, false}, Case{"tab, setting off", false, 0, 3, true},
                          Case{"empty strip", true, 1, 4, true}, Case{"close button", true, 2, 3, true},
                          Case{"action buttons", true, 3, 3, true}}) {
        SCOPED_TRACE(c.name);
        SetUpTwoGroups();
        m_window->Session()->Settings.CloseTabOnDoubleClick = c.closeOnDoubleClick;
        const std::int64_t id = m_b->Id;
        QWidget* bar = m_left->Tabs->TabBar();
        switch (c.target) {
        case 0:
            DoubleClick(m_b->Item, QPoint(12, 8));
            break;
        case 1:
            // Twelve pixels left of the action buttons, which is clear of both them and the single
            // tab at the left end.
            DoubleClick(bar, QPoint(bar->width() - m_left->HeaderActions->width() - 12, 4));
            break;
        case 2:
            // The setting is on here, so this shows that a double click on the button is not taken
            // for one on the tab around it.
            DoubleClick(m_b->Header()->CloseButton(), QPoint(4, 4));
            break;
        case 3:
            // The event goes to the bar itself at a point covered by the action buttons, so the
            // bar has to tell from the position that this is not empty strip.
            DoubleClick(bar, bar->mapFromGlobal(m_left->HeaderActions->mapToGlobal(QPoint(1, 1))));
            break;
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(int(m_window->TabsById().size()), c.tabsAfter);
        EXPECT_EQ(m_window->TabsById().contains(id), c.bStillOpen);
        if (c.target == 1) {
            // The new tab belongs to the strip that was clicked, not to the group that was active:
            // the left group becomes active and holds b and the new tab.
            EXPECT_EQ(m_window->ActiveGroup(), m_left);
            EXPECT_EQ(m_left->Tabs->Count(), 2);
        }
        // Deleted in each round, so that the next SetUpTwoGroups() starts from three tabs again.
        delete m_window;
    }
}

// Each case puts a tab into some state by setting its fields, refreshes the menu and compares all
// eight commands by position. A change to the menu's order therefore means reordering every row of
// the table.
TEST_F(TabHeaderTest, MenuCommandsFollowTheKindOfTab)
{
    // Visible, enabled and checked for the eight commands, in menu order.
    struct Expect
    {
        bool visible;
        bool enabled;
        bool checked;
    };
    struct Case
    {
        const char* name;
        std::function<void(WorkTab&)> make;
        std::array<Expect, 8> expected;
    };
    const Expect on{true, true, false};
    // Only `visible` counts for a hidden command; the loop below skips the other two values.
    const Expect hidden{false, true, false};
    const std::vector<Case> cases = {
        {"plain file tab with an editor",
         [](WorkTab& t) { t.Path = QStringLiteral("/w/a.txt"); },
         {on, on, on, on, Expect{false, true, false}, on, Expect{true, true, true}, on}},
        {"special tab",
         [](WorkTab& t) { t.IsSpecial = true; },
         {on, hidden, hidden, hidden, hidden, hidden, hidden, hidden}},
        {"loading file tab",
         [](WorkTab& t) {
             // While a file loads, the sixth and seventh commands stay visible but disabled, and
             // the seventh keeps its check mark.
             t.Path = QStringLiteral("/w/a.txt");
             FakeContentOf(t).Loading = true;
         },
         {on, on, on, Expect{false, false, false}, hidden, Expect{true, false, false}, Expect{true, false, true}, on}},
        {"deferred text tab",
         [](WorkTab& t) {
             t.Path = QStringLiteral("/w/a.txt");
             // A deferred tab has only its saved state. This one carries no log state, and its
             // seventh command is unchecked because the content has AutoRefresh off.
             t.DeferredTab = Demo::SessionTab{};
             t.DeferredTab->Path = t.Path;
             Testing::FakeContentOf(t).AutoRefresh = false;
         },
         {on, on, on, on, hidden, on, Expect{true, true, false}, on}},
        {"deferred log tab editing pages of a .log file",
         [](WorkTab& t) {
             // Upper case on purpose: the fourth command is shown here and hidden for data.txt
             // with the same EditPages, so the ending has to match whatever its case.
             t.Path = QStringLiteral("/w/app.LOG");
             Demo::SessionTab saved;
             saved.Path = t.Path;
             Demo::Logs::LogTabState state;
             state.EditPages = true;
             // For a deferred log tab the seventh command's check comes from the saved log state.
             // The next case leaves this value at its default and expects the command checked.
             state.AutoRefresh = false;
             saved.Log = state;
             t.DeferredTab = saved;
         },
         {on, on, on, on, hidden, Expect{true, true, false}, Expect{true, true, false}, on}},
        {"deferred log tab editing pages of another file",
         [](WorkTab& t) {
             t.Path = QStringLiteral("/w/data.txt");
             Demo::SessionTab saved;
             saved.Path = t.Path;
             Demo::Logs::LogTabState state;
             state.EditPages = true;
             saved.Log = state;
             t.DeferredTab = saved;
         },
         {on, on, on, hidden, hidden, Expect{true, true, false}, Expect{true, true, true}, on}},
        {"deferred draft in log mode",
         [](WorkTab& t) {
             Demo::SessionTab saved;
             // There is no path here, so the seventh command is hidden, while the saved log mode
             // shows as a check on the sixth.
             saved.DraftLogMode = true;
             t.DeferredTab = saved;
         },
         {on, on, on, hidden, hidden, Expect{true, true, true}, hidden, on}},
        {"stored draft in a log view with an unsaved page edit",
         [](WorkTab& t) {
             t.Path = QStringLiteral("/w/app.log");
             Testing::FakeTabContent& content = Testing::FakeContentOf(t);
             content.StoredDraft = true;
             content.Shown = t.Item;
             content.FilterLevels = true;
             // With a page edit pending, the fifth command is visible but disabled. The next case
             // is a stored draft without one and has it enabled.
             content.PendingEdit = true;
         },
         {on, on, on, on, Expect{true, false, false}, Expect{true, true, true}, hidden, on}},
        {"stored draft shown page by page",
         [](WorkTab& t) {
             t.Path = QStringLiteral("/w/app.log");
             Testing::FakeTabContent& content = Testing::FakeContentOf(t);
             content.StoredDraft = true;
             content.Shown = t.Item;
             content.PageEditor = true;
         },
         {on, on, on, hidden, on, Expect{true, true, false}, hidden, on}},
    };
    MainWindow* window = MakeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name decides how the tab is made: only a name containing "editor" gets a tab
        // from AddUntitledTab(). Renaming a case can therefore change what it tests.
        const bool withEditor = std::string(c.name).find("editor") != std::string::npos;
        WorkTab* tab = withEditor ? window->AddUntitledTab(QString(), false)
                                  : window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
        c.make(*tab);
        // `make` writes the fields directly, so the menu knows nothing of them until it is
        // refreshed.
        window->RefreshTabMenu(tab);
        ASSERT_EQ(tab->MenuCommands.size(), 8u);
        for (size_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(tab->MenuCommands[i]->text().toStdString());
            EXPECT_EQ(tab->MenuCommands[i]->isVisible(), c.expected[i].visible);
            if (!c.expected[i].visible)
                continue; // a hidden command also reads as disabled; its state does not matter
            EXPECT_EQ(tab->MenuCommands[i]->isEnabled(), c.expected[i].enabled);
            EXPECT_EQ(tab->MenuCommands[i]->isChecked(), c.expected[i].checked);
        }
    }
}

// Replaces the desktop integration with functions that record the call and hold back the answer.
// This way the test sees the path check, the request, the wait and the final status line as
// separate steps.
TEST_F(TabHeaderTest, RevealAsksTheFileManagerThroughTheGuard)
{
    namespace Platform = Demo::Platform;
    struct Case
    {
        const char* name;
        std::optional<QString> path;
        bool installed;
        // The reveal's outcome, delivered after the command has started waiting for it.
        std::optional<Platform::Error> failure;
        // The expected requests, each written as the path, a bar and whether the file is to be
        // selected. Empty where the command must stop before asking.
        QStringList calls;
        std::optional<QString> status; // none: the status line is left as it was
    };
    const Platform::Error noAnswer(Platform::ErrorKind::InputOutput,
                                   QStringLiteral("Не удалось показать файл в файловом менеджере: нет ответа"));
    const std::vector<Case> cases = {
        {"a file is shown selected", QStringLiteral("/w/a b.txt"), true, std::nullopt,
         {QStringLiteral("/w/a b.txt|true")}, std::nullopt},
        {"a shell failure becomes the status line", QStringLiteral("/w/a.txt"), true, noAnswer,
         {QStringLiteral("/w/a.txt|true")}, noAnswer.Message()},
        {"a blank path fails the check before anything is asked", QStringLiteral("  "), true, std::nullopt, {},
         QStringLiteral("The path must not be empty.")},
        {"a tab without a file does nothing", std::nullopt, true, std::nullopt, {}, std::nullopt},
        {"without the desktop integration the command says so", QStringLiteral("/w/a.txt"), false, std::nullopt, {},
         QStringLiteral("Показ файла в файловом менеджере недоступен.")},
    };
    MainWindow* window = MakeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList calls;
        // QPromise can only be moved, while a std::function needs a copyable lambda, so the two
        // share it through a pointer. Each case needs a new one, because a promise can finish only
        // once.
        auto promise = std::make_shared<QPromise<void>>();
        // Stays without functions when `installed` is false, which is how the command sees that
        // there is no integration.
        MainWindow::FileManagerReveal reveal;
        if (c.installed) {
            // Throws for a blank path. `calls` must then stay empty, which proves that the check
            // runs before the request.
            reveal.ValidateCall = [](const QString& path) {
                if (path.trimmed().isEmpty())
                    Platform::ThrowArgument(Platform::ErrorKind::Argument, QStringLiteral("path"),
                                            QStringLiteral("The path must not be empty."));
            };
            reveal.RunOnSta = [&calls, promise](const QString& path, bool select) {
                calls.append(path + (select ? QStringLiteral("|true") : QStringLiteral("|false")));
                // Started but not finished, so the returned future stays open until the test
                // decides on the outcome.
                promise->start();
                return promise->future();
            };
        }
        MainWindow::SetFileManagerReveal(reveal);
        WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, true);
        tab->Path = c.path;
        window->RefreshTabMenu(tab);
        // A known text, so that a status line left alone can be told from one that was set.
        window->SetStatus(QStringLiteral("before"));
        QAction* command = nullptr;
        // Finds the command by its label, so the test does not depend on its place in the menu.
        for (QAction* action : tab->MenuCommands)
            if (action->text() == QStringLiteral("Показать в файловом менеджере"))
                command = action;
        ASSERT_NE(command, nullptr);
        command->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, c.calls);
        // Only a case that made a request has a started promise to finish; the others must already
        // show their final status.
        if (!c.calls.isEmpty()) {
            // The command waits for the file manager's answer.
            EXPECT_EQ(window->StatusText(), QStringLiteral("before"));
            // The exception has to be stored before finish(), because a finished promise takes no
            // more results.
            if (c.failure)
                promise->setException(std::make_exception_ptr(*c.failure));
            promise->finish();
            // For a success the expected text is still "before", so this wait may end at once; the
            // check after it then confirms that nothing was written.
            ProcessEventsUntil([&] { return window->StatusText() == c.status.value_or(QStringLiteral("before")); });
        }
        EXPECT_EQ(window->StatusText(), c.status.value_or(QStringLiteral("before")));
    }
    // The setting is static and outlives the window, and the last functions refer to a `calls`
    // that is gone by now, so it is cleared for the tests that follow.
    MainWindow::SetFileManagerReveal({});
}

// A document header's size comes from what it shows, not from its parts, so building them
// when it comes into view never moves it: the measure equals the layout of the built parts,
// as the program's style polishes them (the close button is a "focus-icon" button).
TEST(DocumentTabItemTest, SizeBeforeBuildingEqualsTheBuiltLayout)
{
    // The style belongs to the whole application and may already be there from another test, so it
    // is installed only once.
    if (!Demo::ApplicationStyleSheet::IsInstalled())
        Demo::ApplicationStyleSheet::Install(*qApp);
    struct Case
    {
        QString title;
        bool pinned;
        QString lineCount;
    };
    const Case cases[] = {
        {QStringLiteral("a.txt"), false, QString()},
        {QString(), false, QString()},
        {QString(80, u'W'), false, QString()}, // the title is cut at its limit
        {QStringLiteral("Заметки"), true, QString()},
        {QStringLiteral("Без имени 2"), false, QStringLiteral("1.204 стр.")},
        {QString(60, u'x'), true, QStringLiteral("12 стр.")},
    };
    for (const Case& c : cases) {
        Demo::DocumentTabItem header(MainWindow::CloseTabText, {});
        header.SetTitle(c.title, c.title);
        header.SetPinned(c.pinned);
        header.SetLineCount(c.lineCount, !c.lineCount.isEmpty());
        // Measured while the header has no parts. The assertion that follows makes sure that
        // asking for the size did not build them.
        const QSize measured = header.sizeHint();
        ASSERT_FALSE(header.IsBuilt());
        // CloseButton() builds the parts as a side effect. Polishing applies the style sheet to
        // the button right away, which would otherwise wait until it is shown.
        header.CloseButton()->ensurePolished();
        ASSERT_TRUE(header.IsBuilt());
        // Drops any sizes the layout kept from before the polishing, so the next line measures the
        // styled parts.
        header.layout()->invalidate();
        EXPECT_EQ(header.layout()->totalSizeHint(), measured) << c.title.toStdString();
        EXPECT_EQ(header.sizeHint(), measured) << c.title.toStdString();
        // Given its measured size, the header shows a title within the limit whole.
        header.resize(measured);
        // The header is never shown, so the layout has to be run by hand before the title's width
        // can be read.
        header.layout()->activate();
        const int titleWidth = QFontMetrics(header.font()).horizontalAdvance(c.title);
        // Leaves out titles beyond the limit, such as the one of eighty letters, which are meant
        // to be cut.
        if (titleWidth + 2 <= Demo::DocumentTabItem::TitleMaxWidth) {
            EXPECT_GE(header.TitleLabel()->width(), titleWidth) << c.title.toStdString();
        }
    }
}

// The header keeps its size between layout passes; every change of what it shows or of its
// font is measured again, built or not.
TEST(DocumentTabItemTest, KeptSizeFollowsEveryChange)
{
    struct Case
    {
        const char* name;
        std::function<void(Demo::DocumentTabItem&)> change;
    };
    const Case cases[] = {
        {"longer title", [](auto& h) { h.SetTitle(QStringLiteral("a much longer title.txt"), QString()); }},
        {"pinned", [](auto& h) { h.SetPinned(true); }},
        {"line count shown", [](auto& h) { h.SetLineCount(QStringLiteral("1.204 стр."), true); }},
        {"larger font",
         [](auto& h) {
             QFont font = h.font();
             // pixelSize() is -1 for a font set in points, and doubling that would be invalid, so
             // 30 is used instead. A 12 pixel font becomes 24.
             font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() * 2 : 30);
             h.setFont(font);
         }},
    };
    // Covers both ways a header can stand: unbuilt, where the size can only come from the measure,
    // and built, where the real layout has to agree as well.
    for (bool built : {false, true}) {
        for (const Case& c : cases) {
            Demo::DocumentTabItem header(MainWindow::CloseTabText, {});
            header.SetTitle(QStringLiteral("a.txt"), QString());
            // Called only to build the parts; the returned button is not needed.
            if (built)
                header.CloseButton();
            // Also makes the header keep a size, which the change below must then outdate.
            const QSize before = header.sizeHint();
            c.change(header);
            EXPECT_NE(header.sizeHint(), before) << c.name << (built ? " built" : "");
            // MeasureSizeHint() works the size out anew, so this catches a kept size that changed
            // but is still not the right one.
            EXPECT_EQ(header.sizeHint(), header.MeasureSizeHint()) << c.name << (built ? " built" : "");
            if (built) {
                EXPECT_EQ(header.layout()->totalSizeHint(), header.sizeHint()) << c.name;
            }
        }
    }
}

// Tab walks header, its close button, the next header: a close button built when its header
// gets focus still comes right after it, and Shift+Tab reaches it before its header.
TEST(DocumentTabItemTest, TabReachesCloseButtonsBuiltOnFocus)
{
    QWidget host;
    auto* row = new QHBoxLayout(&host);
    row->addWidget(new QPushButton(QStringLiteral("start"), &host)); // takes the window's first focus
    // Owned by `host`, which stands on the stack and deletes its children at the end of the test.
    auto* first = new Demo::DocumentTabItem(MainWindow::CloseTabText, {}, &host);
    auto* second = new Demo::DocumentTabItem(MainWindow::CloseTabText, {}, &host);
    first->SetTitle(QStringLiteral("a.txt"), QString());
    second->SetTitle(QStringLiteral("b.txt"), QString());
    row->addWidget(first);
    row->addWidget(second);
    host.move(600, 600); // away from the pointer, whose enter would build a header
    host.show();
    host.activateWindow();
    // Keyboard focus moves only in an active window.
    ASSERT_TRUE(ProcessEventsUntil([&] { return host.isActiveWindow(); }));
    // If the button already existed, walking to it would say nothing about buttons built on focus.
    ASSERT_FALSE(first->IsBuilt());
    ASSERT_FALSE(second->IsBuilt());
    // Sends the key to whichever widget has the focus and returns the one that has it afterwards,
    // so that calls can be chained into a walk. Shift+Tab arrives in Qt as Key_Backtab with the
    // Shift modifier.
    const auto press = [](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::processEvents();
        return QApplication::focusWidget();
    };
    second->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(ProcessEventsUntil([&] { return second->hasFocus(); }));
    EXPECT_TRUE(second->IsBuilt());
    // Focus builds the parts of the focused header only.
    EXPECT_FALSE(first->IsBuilt());
    // The hard step: going back from `second`, the first header's close button does not exist yet.
    // The focus must still end on that button and not on the header that builds it.
    QWidget* reached = press(Qt::Key_Backtab);
    // BuiltCloseButton() is asked, not CloseButton(), because the latter would build the button
    // itself and hide a failure.
    ASSERT_NE(first->BuiltCloseButton(), nullptr);
    EXPECT_EQ(reached, first->BuiltCloseButton());
    // From here the walk goes back to the first header, then forward over its button, the second
    // header and that header's button, which shows that both directions use the same order.
    EXPECT_EQ(press(Qt::Key_Backtab), first);
    EXPECT_EQ(press(Qt::Key_Tab), first->BuiltCloseButton());
    EXPECT_EQ(press(Qt::Key_Tab), second);
    EXPECT_EQ(press(Qt::Key_Tab), second->BuiltCloseButton());
    EXPECT_EQ(first->BuiltCloseButton()->accessibleName(), QStringLiteral("Закрыть вкладку"));
}

// The editor's bar and the tab strip's bars are drawn by the application style, not the
// base style: the editor's is 13 wide on the editor's colour with no arrow buttons, the
// strip's are thin lines; a click on the rail still pages and the keys still step.
TEST(ProgramScrollBarsTest, EditorAndStripBarsTakeTheApplicationLook)
{
    if (!Demo::ApplicationStyleSheet::IsInstalled())
        Demo::ApplicationStyleSheet::Install(*qApp);
    Demo::TabHeaderLayout strip;
    Demo::Editor::ViewportScrollBar editorBar;
    struct Case
    {
        const char* name;
        QScrollBar* bar;
        int extent;
    };
    const Case cases[] = {
        {"editor", &editorBar, 13},
        {"strip, one row", strip.Viewport()->horizontalScrollBar(), 2},
        {"strip, rows", strip.Viewport()->verticalScrollBar(), 12},
    };
    for (const Case& c : cases) {
        const QSize hint = c.bar->sizeHint();
        // A bar's thickness is its width when it is vertical and its height when it is horizontal.
        EXPECT_EQ(c.bar->orientation() == Qt::Vertical ? hint.width() : hint.height(), c.extent) << c.name;
        // Filled in by hand because the bars are not shown. The range of 0 to 100 with a page of
        // 10 describes a bar that can scroll, the state in which arrows would matter.
        QStyleOptionSlider option;
        option.initFrom(c.bar);
        option.orientation = c.bar->orientation();
        option.minimum = 0;
        option.maximum = 100;
        option.pageStep = 10;
        // An empty rectangle means that the style gives the arrow no room, so there is none to
        // click.
        for (const QStyle::SubControl arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
            EXPECT_TRUE(c.bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, c.bar).isEmpty()) << c.name;
    }

    editorBar.resize(13, 200);
    editorBar.setRange(0, 1000);
    editorBar.setPageStep(100);
    editorBar.setSingleStep(20);
    const QImage look = editorBar.grab().toImage();
    // At value 0 the thumb lies at the top, about 200 * 100 / 1100 = 18 pixels long by proportion.
    // The point at y 100 is therefore bare rail in the editor's colour, and the one at y 10 is on
    // the thumb.
    EXPECT_EQ(QColor(look.pixel(0, 100)), Demo::FocusTheme::State().Editor.Color());
    EXPECT_NE(QColor(look.pixel(6, 10)), Demo::FocusTheme::State().Editor.Color()); // the thumb
    QTest::mouseClick(&editorBar, Qt::LeftButton, {}, QPoint(6, 190));
    // The click at y 190 is below the thumb and moves the value by one page, from 0 to 100, not to
    // the place clicked.
    EXPECT_EQ(editorBar.value(), 100);
    editorBar.setFocus();
    QTest::keyClick(&editorBar, Qt::Key_Down);
    // One single step of 20 on top of the 100 left by the click.
    EXPECT_EQ(editorBar.value(), 120);
}

} // namespace
} // namespace Velkaris::Testing
