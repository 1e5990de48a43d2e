/*
 * Drives a LogView and its level filter over files in which ERROR and INFO lines alternate, and
 * checks the filtered rows, their line numbers, the status and the buttons. Each message ends in
 * the number of its line, so a filtered row can be traced back to its place in the file. Reads run
 * asynchronously: the helpers act, then wait in Settle until view, filter and refresh tick are
 * idle, and only then may a test look at the result. A second fixture shows the view in a window
 * and scrolls beyond the loaded page.
 */
#include "LogViewTestSupport.h"

#include "common/TestSupport.h"
#include "logs/LogLevelFilterPanel.h"
#include "logs/LogScrollAnchors.h"
#include "logs/LogView.h"
#include "logs/engine/LogLevelFilter.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QWheelEvent>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace Velkaris::Testing {
namespace {

using Demo::Logs::LogLevel;
using Demo::Logs::LogTabState;
using Demo::Logs::LogView;

// The filtered gutter's line numbers as plain numbers, to compare with the lines written.
std::vector<std::optional<std::int64_t>> Plain(const std::vector<std::optional<Demo::Logs::LineNumber>>& lines)
{
    // Empty entries are kept as empty, so an index still means the same row as in the gutter.
    std::vector<std::optional<std::int64_t>> plain;
    for (const std::optional<Demo::Logs::LineNumber>& line : lines)
        plain.push_back(line ? std::optional<std::int64_t>(line->Value) : std::nullopt);
    return plain;
}

// Line n (1-based) of the mixed log: every odd line an error, every even one an info line.
QByteArray MixedLevelLines(int count, int first = 1)
{
    // Numbering begins at first, so appended lines can carry on a file: 6 lines from 300 are 300
    // to 305, with errors at 301, 303 and 305. Parity follows the line number, not the position in
    // the returned bytes.
    QByteArray bytes;
    for (int i = first; i < first + count; ++i)
        bytes += QByteArray(i % 2 == 1 ? "2026-01-01 10:00:00 ERROR e" : "2026-01-01 10:00:00 INFO i") + QByteArray::number(i)
            + '\n';
    return bytes;
}

class LogViewLevelFilterTest : public ::testing::Test
{
public:
    LogView& Open(const QByteArray& bytes, std::optional<LogTabState> state = std::nullopt,
                  std::optional<QString> draftTitle = std::nullopt, const QString& name = QStringLiteral("app.log"))
    {
        m_path = m_folder.File(name);
        WriteFileBytes(m_path, bytes);
        m_view.reset();
        m_view = std::make_unique<LogView>(m_path, std::nullopt, state, draftTitle, std::nullopt, nullptr);
        m_view->FirstFrameShown = [] {};
        // With the timer stopped, a refresh happens only where a test calls Tick.
        m_view->TailTimer()->stop();
        Settle();
        return *m_view;
    }

    void Settle()
    {
        // The view's own busy state doesn't cover everything a test waits for, so the filter's
        // reading and a running tick are asked for separately. On a timeout the ASSERT leaves only
        // this function and the caller carries on.
        ASSERT_TRUE(ProcessLogEventsUntil([this] {
            return m_view->FirstLoadFinished() && !m_view->IsBusy() && !m_view->LevelFilter().Reading() && !m_view->TickRunning();
        }));
        QCoreApplication::processEvents();
    }

    void Click(QPushButton* button)
    {
        // Leaves before a missing button is dereferenced. Qt ignores click() on a disabled button,
        // so a test that relies on the click must check the result or Enabled.
        ASSERT_NE(button, nullptr);
        button->click();
        Settle();
    }
    void Click(const char* name) { Click(m_view->findChild<QPushButton*>(QLatin1String(name))); }

    // Opens the filter and leaves only the given levels ticked.
    void ShowOnly(LogLevel levels)
    {
        m_view->OpenInlineLevelFilter();
        m_view->LevelFilter().Panel()->SetLevels(levels);
        Settle();
    }

    void Tick()
    {
        // The view is passed as a parameter, not captured: the lambda object is gone at the end of
        // this statement, while the parameter lives on in the coroutine. The task isn't kept;
        // Settle learns of its end through TickRunning.
        [](LogView& view) -> QCoro::Task<> { co_await view.OnRefreshTimerTick(); }(*m_view);
        Settle();
    }

    // Looks the button up by object name and expects it to exist, unlike Click, which checks
    // first.
    bool Enabled(const char* name) const { return m_view->findChild<QPushButton*>(QLatin1String(name))->isEnabled(); }
    QString FilteredText() const { return m_view->LevelFilter().Text()->Document()->Text(); }
    // Gives 0 both without a page and for a page without matches; a test that must tell them apart
    // asks Page() itself.
    std::size_t Rows() const { return m_view->LevelFilter().Page() ? m_view->LevelFilter().Page()->Rows.size() : 0; }

    TempFolder m_folder;
    QString m_path;
    std::unique_ptr<LogView> m_view;
};

TEST_F(LogViewLevelFilterTest, WhatTheFilteredTextShowsForEachMask)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        LogLevel levels;
        QString status;
        std::size_t rows;
        bool next;
    };
    // Ten lines hold five errors and five infos. 300 lines hold 150 errors, of which a filtered
    // page takes 100, so only the last case has a next page. The status names the file line of the
    // first match, which is 2 for infos.
    const std::vector<Case> cases = {
        {"every level unticked", MixedLevelLines(10), LogLevel{}, "Выберите уровень", 0, false},
        {"no line matches", MixedLevelLines(10), LogLevel::Fatal, "Совпадений нет", 0, false},
        {"errors of a short log", MixedLevelLines(10), LogLevel::Error, "От строки 1", 5, false},
        {"infos start on line two", MixedLevelLines(10), LogLevel::Info, "От строки 2", 5, false},
        {"more matches than a page", MixedLevelLines(300), LogLevel::Error, "От строки 1", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.bytes);
        ShowOnly(c.levels);
        EXPECT_TRUE(m_view->LevelFilter().Shown());
        EXPECT_EQ(m_view->VisibleLogText(), m_view->LevelFilter().Text());
        EXPECT_EQ(m_view->LevelFilter().StatusText(), c.status);
        EXPECT_EQ(Rows(), c.rows);
        // A mask without matches, such as Fatal here, still yields a page, only an empty one; with
        // no level ticked there is no page at all.
        EXPECT_EQ(m_view->LevelFilter().Page() == nullptr, c.levels == LogLevel{}) << "a mask of nothing reads nothing";
        EXPECT_EQ(Enabled("LogNext"), c.next);
        // Nothing before the first page: there is no earlier match to go back to.
        EXPECT_FALSE(Enabled("LogBack"));
        if (c.rows > 0) {
            EXPECT_TRUE(FilteredText().startsWith(c.levels == LogLevel::Info ? "2026-01-01 10:00:00 INFO i2"
                                                                               : "2026-01-01 10:00:00 ERROR e1"));
        }
    }
}

TEST_F(LogViewLevelFilterTest, PagesForwardAndBackThroughTheHistoryWithTheFilesLineNumbers)
{
    // 300 lines: the 150 errors are the odd lines.
    Open(MixedLevelLines(300));
    ShowOnly(LogLevel::Error);
    ASSERT_EQ(Rows(), 100u);
    const QString firstPage = FilteredText();
    std::vector<std::optional<std::int64_t>> lines = Plain(m_view->LevelFilter().GutterLines());
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), 1);
    EXPECT_EQ(lines[1], 3);
    EXPECT_EQ(lines.back(), 199);

    Click("LogNext");
    EXPECT_EQ(Rows(), 50u);
    // Going forward puts one entry on the history, and going back takes it off again, so the depth
    // is 0 on the first page.
    EXPECT_EQ(m_view->LevelFilter().HistoryDepth(), 1u);
    lines = Plain(m_view->LevelFilter().GutterLines());
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines.front(), 201);
    EXPECT_EQ(lines.back(), 299);
    EXPECT_EQ(m_view->LevelFilter().StatusText(), QStringLiteral("От строки 201"));
    EXPECT_FALSE(Enabled("LogNext"));
    EXPECT_TRUE(Enabled("LogBack"));

    Click("LogBack");
    EXPECT_EQ(Rows(), 100u);
    // The whole text is compared, so going back must give the same rows as before, not merely a
    // page that starts at the same line.
    EXPECT_EQ(FilteredText(), firstPage);
    EXPECT_EQ(m_view->LevelFilter().HistoryDepth(), 0u);
    EXPECT_EQ(Plain(m_view->LevelFilter().GutterLines()).front(), 1);
}

TEST_F(LogViewLevelFilterTest, TheStatusLineGivesTheFiguresOfThePageOnScreen)
{
    // 300 lines: the 150 errors are the odd lines, 100 on the first filtered page.
    Open(MixedLevelLines(300));
    // The steps build on each other: each acts on the view as the previous one left it, so their
    // order is part of the test.
    struct Step
    {
        const char* name;
        std::function<void()> act;
        QString rows;
        QString lines;
    };
    const std::vector<Step> steps = {
        {"the page", [] {}, "Строк на странице · 80", "Строки 1–80"},
        {"the first filtered page", [this] { ShowOnly(LogLevel::Error); }, "Строк на странице · 100", "Строки 1–199"},
        {"the next filtered page", [this] { Click("LogNext"); }, "Строк на странице · 50", "Строки 201–299"},
        {"every level again: the page",
         [this] {
             m_view->LevelFilter().Panel()->SetLevels(LogLevel::All);
             Settle();
         },
         "Строк на странице · 80", "Строки 1–80"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(m_view->findChild<QLabel*>(QStringLiteral("LogPageRows"))->text(), step.rows);
        EXPECT_EQ(m_view->findChild<QLabel*>(QStringLiteral("LogPageLines"))->text(), step.lines);
        // The jumps and the hidden beginning's commands wait while the filtered page is shown.
        const bool filtered = m_view->LevelFilter().Shown();
        // The last step ticks every level again, which hides the filtered text although the filter
        // wasn't closed, so the commands must come back then too.
        EXPECT_EQ(Enabled("LogTime"), !filtered);
        EXPECT_EQ(m_view->findChild<QAction*>(QStringLiteral("LogHideBeginning"))->isEnabled(), !filtered);
    }
}

TEST_F(LogViewLevelFilterTest, AppendedMatchesJoinOnlyTheLastFilteredPage)
{
    struct Case
    {
        const char* name;
        bool onLastPage;
        std::size_t rowsAfter;
    };
    // 299 lines hold 150 errors, so the last page has 50 rows. The six appended lines add three
    // errors, which makes 53; the earlier page is already full with 100.
    const std::vector<Case> cases = {{"last page shown", true, 53}, {"earlier page shown", false, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file ends in a matching line: the read that extends the page starts again at it.
        Open(MixedLevelLines(299));
        m_view->SetAutoRefresh(true);
        // Stopped once more after the switch, so the tick run by hand below is the only one.
        m_view->TailTimer()->stop();
        ShowOnly(LogLevel::Error);
        if (c.onLastPage)
            Click("LogNext");
        const QString before = FilteredText();
        {
            // The block closes the file, which flushes the new lines to disk before the tick reads
            // it.
            QFile file(m_path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(MixedLevelLines(6, 300));
        }
        Tick();
        EXPECT_EQ(Rows(), c.rowsAfter);
        // Rows that were already on screen must keep their text and order; new ones may only
        // follow them.
        EXPECT_TRUE(FilteredText().startsWith(before)) << "earlier rows stay as they were";
        if (!c.onLastPage)
            EXPECT_EQ(FilteredText(), before);
        else
            EXPECT_EQ(Plain(m_view->LevelFilter().GutterLines()).back(), 305);
    }
}

TEST_F(LogViewLevelFilterTest, AReadAfterTheFileShrankSaysTheFileChanged)
{
    Open(MixedLevelLines(300));
    m_view->SetAutoRefresh(false);
    ShowOnly(LogLevel::Error);
    ASSERT_EQ(Rows(), 100u);
    WriteFileBytes(m_path, MixedLevelLines(20));
    Click("LogNext");
    EXPECT_EQ(m_view->LevelFilter().StatusText(),
              QStringLiteral("Не удалось прочитать лог. Файл изменился. Закройте фильтр и повторите попытку."));
    // The old rows go as well; none stay on screen beside the message.
    EXPECT_EQ(Rows(), 0u);
}

TEST_F(LogViewLevelFilterTest, ClosingTheFilterGivesThePageTextBackWithItsCaretAndSelection)
{
    Open(MixedLevelLines(40));
    TextEdit::TextArea* area = m_view->LogText()->TextArea();
    // The caret is set to 25, the end of the selection, and both are checked again after the
    // filter is closed.
    area->SetSelection(TextEdit::Selection::Create(*area, 5, 25));
    area->Caret().SetOffset(25);
    ShowOnly(LogLevel::Error);
    ASSERT_TRUE(m_view->LevelFilter().Shown());
    // The hidden page text loses its caret meanwhile.
    area->ClearSelection();
    // The page text now differs from its state before filtering, so the values below can't be mere
    // leftovers: they have to be restored from what was remembered when the filtered text took
    // over.
    area->Caret().SetOffset(0);

    m_view->LevelFilter().Panel()->CloseButton()->click();
    Settle();
    EXPECT_FALSE(m_view->LevelFilter().IsOpen());
    EXPECT_FALSE(m_view->LevelFilter().Shown());
    EXPECT_EQ(m_view->VisibleLogText(), m_view->LogText());
    // Closing also resets the mask to every level and empties the filtered text, so nothing of the
    // last filter is left behind.
    EXPECT_EQ(m_view->LevelFilter().Panel()->Levels(), LogLevel::All);
    EXPECT_EQ(FilteredText(), QString());
    EXPECT_EQ(area->Caret().Offset(), 25);
    ASSERT_NE(area->Selection(), nullptr);
    const auto segment = area->Selection()->SurroundingSegment();
    ASSERT_TRUE(segment.has_value());
    EXPECT_EQ(segment->StartOffset, 5);
    EXPECT_EQ(segment->EndOffset, 25);
    EXPECT_EQ(m_view->findChild<QPushButton*>(QStringLiteral("LogLevels"))->text(), QStringLiteral("Уровни…"));
}

TEST_F(LogViewLevelFilterTest, OnlyViewsOfTheirOwnUneditedLogMayFilter)
{
    struct Case
    {
        const char* name;
        QString file;
        bool editPages;
        std::optional<QString> draftTitle;
        bool pendingEdit;
        bool allowed;
    };
    // Paged editing alone doesn't rule the filter out: with it, app.log may be filtered and
    // notes.txt may not, though the same notes.txt may be when it is only viewed. A draft copy and
    // unsaved page text rule it out even for app.log.
    const std::vector<Case> cases = {
        {"a log", "app.log", false, std::nullopt, false, true},
        {"a text file shown as a log", "notes.txt", false, std::nullopt, false, true},
        {"a draft copy", "app.log", false, QStringLiteral("Копия"), false, false},
        {"paged editor of a text file", "notes.txt", true, std::nullopt, false, false},
        {"paged editor of a log", "app.log", true, std::nullopt, false, true},
        {"a page edit with unsaved text", "app.log", false, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogTabState state;
        state.EditPages = c.editPages;
        Open(MixedLevelLines(10), state, c.draftTitle, c.file);
        // Switching to page editing isn't enough for this case; the inserted character is what
        // makes the text unsaved.
        if (c.pendingEdit) {
            RunLogTask(m_view->TogglePageEditAsync());
            m_view->PageEditor()->Document()->Insert(0, QStringLiteral("x"));
        }
        EXPECT_EQ(m_view->CanFilterLevels(), c.allowed);
        // Called in the refused cases too, because opening has to check the permission itself and
        // not rely on the caller.
        m_view->OpenInlineLevelFilter();
        EXPECT_EQ(m_view->LevelFilter().IsOpen(), c.allowed);
    }
}

// The filtered text scrolls on past its page as the page text does: shown in a window, with
// its file line read from the first visible row ("… ERROR e<line>").
class LogViewFilteredScrollTest : public LogViewLevelFilterTest
{
public:
    // A fixed window size keeps the view lower than a page of 100 rows, so there is something to
    // scroll. The layout is brought up to date at the end because offsets and scroll limits are
    // read straight afterwards.
    void Show(const QByteArray& bytes)
    {
        Open(bytes);
        m_view->resize(520, 420);
        m_view->show();
        ShowOnly(LogLevel::Error);
        QCoreApplication::processEvents();
        m_view->LevelFilter().Text()->UpdateLayout();
    }
    TextEdit::ScrollViewer* Viewer() const { return m_view->LevelFilter().Text()->ScrollViewer(); }
    // Reads the file line of the top visible row from its text, or -1 if there is none. From the
    // row's first character it takes 40 characters: the date and "ERROR e" use 27 of them, which
    // leaves 13 for the number, read up to the carriage return. ASSERT can't be used in a function
    // that returns a value, hence EXPECT and the early return.
    int TopLine() const
    {
        TextEdit::TextEditor& text = *m_view->LevelFilter().Text();
        const std::optional<Demo::Logs::TextScrollAnchor> anchor = Demo::Logs::GetTextScrollAnchor(text, 0);
        EXPECT_TRUE(anchor.has_value());
        if (!anchor)
            return -1;
        const QString rest = FilteredText().mid(anchor->First, 40);
        const qsizetype at = rest.indexOf(QStringLiteral("ERROR e"));
        return at < 0 ? -1 : rest.mid(at + 7).section(QLatin1Char('\r'), 0, 0).toInt();
    }
    // One pixel of tolerance, since offsets are fractional.
    bool AtBottom() const { return Viewer()->Offset().y() >= Viewer()->ScrollBarMaximum().y() - 1; }
    // Sends one wheel event to the middle of the content; 120 is one notch, and a negative value
    // scrolls towards the end. It then waits for a read the scroll may have started and lays the
    // text out again, so TopLine sees the new state.
    void Wheel(int dy)
    {
        QWidget* target = Viewer()->ContentPresenter();
        const QPointF local(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        Settle();
        m_view->LevelFilter().Text()->UpdateLayout();
    }
};

TEST_F(LogViewFilteredScrollTest, WheelStepsRunOnPastTheFilteredPageBothWaysOneStepAtATime)
{
    // 1,000 errors on the odd lines: ten pages of filtered rows.
    Show(MixedLevelLines(2000));
    ASSERT_EQ(Rows(), 100u);
    // The rows moved per notch are a system setting, so the limit is asked for and not written as
    // a number.
    const int notch = QApplication::wheelScrollLines();
    EXPECT_EQ(TopLine(), 1);
    for (const int direction : {1, -1}) {
        int at = TopLine();
        int furthest = at;
        // Back up takes more steps: every boundary on the way costs one of them.
        for (int step = 0; step < (direction > 0 ? 200 : 300); ++step) {
            SCOPED_TRACE(testing::Message() << "direction " << direction << ", step " << step << ", line " << at);
            Wheel(-120 * direction);
            const int now = TopLine();
            // Two file lines a filtered row: a notch moves the top by one to `notch` rows.
            const int moved = (now - at) / 2 * direction;
            // At the first match there is nowhere left to go, so the surplus steps upwards must
            // leave the view in place.
            if (direction < 0 && at == 1) {
                EXPECT_EQ(now, 1);
            } else {
                EXPECT_GE(moved, 1);
                EXPECT_LE(moved, notch);
            }
            at = now;
            // Keeps the extreme in the current direction: the highest line on the way down, the
            // lowest on the way up.
            furthest = direction > 0 ? std::max(furthest, now) : std::min(furthest, now);
        }
        if (direction > 0)
            EXPECT_GT(furthest, 500) << "the wheel read on well past the first page";
        else
            EXPECT_EQ(furthest, 1) << "and back to the first match";
        EXPECT_LE(Rows(), 200u) << "only the kept rows and one more read are held";
    }
    EXPECT_EQ(Plain(m_view->LevelFilter().GutterLines()).front(), 1);
    EXPECT_FALSE(Enabled("LogBack")) << "nothing before the first match";
}

TEST_F(LogViewFilteredScrollTest, ADragAtTheEdgeReadsOnOnlyWhileItStillPressesThatEdge)
{
    for (const bool stillAtEdge : {true, false}) {
        SCOPED_TRACE(stillAtEdge ? "the drag stays at the edge" : "the drag left the edge");
        // 150 errors: a page of 100 and 50 more after it.
        Show(MixedLevelLines(300));
        // The view is put at the very bottom first, because scrolling on past the page starts from
        // its edge.
        Viewer()->SetOffset(QPointF(0, Viewer()->ScrollBarMaximum().y()));
        QCoreApplication::processEvents();
        // The call is accepted in both cases. An answer of false from the function doesn't refuse
        // it but shows in the result: the page stays as it was.
        ASSERT_TRUE(m_view->LevelFilter().TryContinueScroll(-1, [stillAtEdge] { return stillAtEdge; }));
        Settle();
        const std::vector<std::optional<std::int64_t>> lines = Plain(m_view->LevelFilter().GutterLines());
        ASSERT_FALSE(lines.empty());
        if (stillAtEdge) {
            // The rows from the top of the view on are kept, the 50 after the page joined them.
            EXPECT_EQ(lines.back(), 299);
            // How many old rows stay depends on the height of the view and the font, so the first
            // line is only bounded, not fixed.
            EXPECT_GT(lines.front(), 1);
            EXPECT_LT(lines.front(), 199);
            EXPECT_EQ(Rows(), std::size_t((299 - *lines.front()) / 2 + 1));
            EXPECT_TRUE(AtBottom() || Viewer()->Offset().y() > 0);
            EXPECT_FALSE(m_view->LevelFilter().TryContinueScroll(-1)) << "nothing after the last match";
        } else {
            EXPECT_EQ(lines.front(), 1);
            EXPECT_EQ(lines.back(), 199);
            EXPECT_EQ(Rows(), 100u);
        }
        // The status follows the first row held, also after rows at the top were dropped.
        EXPECT_EQ(m_view->LevelFilter().StatusText(), QStringLiteral("От строки ") + QString::number(*lines.front()));
    }
}

} // namespace
} // namespace Velkaris::Testing
