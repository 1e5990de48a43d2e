/*
 * Checks searching in a LogView: stepping through hits, continuing a search, limiting it by level,
 * and noticing that the file changed under the results. Open() writes a file of known lines and
 * Reopen() builds a view on it, stops the timer that watches the file and waits for loading and
 * indexing. Search(), More() and Step() then run the view's coroutines to their end, so results
 * can be read straight afterwards. The later tests work a level lower, with snapshots that fix
 * which file and length a search covers. Expected offsets come from LineOffset(), which holds
 * because NeedleLines() makes lines of equal length.
 */
#include "LogViewTestSupport.h"

#include "common/TestSupport.h"
#include "editor/engine/TextMatcher.h"
#include "logs/LogView.h"
#include "logs/engine/LogLevels.h"
#include "logs/engine/LogSearchSnapshot.h"
#include "platform/Errors.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace Velkaris::Testing {
namespace {

using Demo::Editor::SearchOptions;
using Demo::Logs::FileOffset;
using Demo::Logs::LogSearchCursor;
using Demo::Logs::LogSearchHit;
using Demo::Logs::LogSearchPage;
using Demo::Logs::LogTabState;
using Demo::Logs::LogView;
namespace Snapshots = Demo::Logs::LogSnapshots;

// Status texts compared word for word. The first says that the file changed and the search must be
// repeated, the second says the same of a single line.
const QString SearchChanged = QStringLiteral("Файл изменился. Повторите поиск.");
const QString SearchLineChanged = QStringLiteral("Строка изменилась после поиска. Повторите поиск для этой строки.");

// "line 00001 plain \n" …, every `every`-th line "line 00010 NEEDLE\n": 18 bytes a line.
QByteArray NeedleLines(int count, int every)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += QByteArray("line ") + QByteArray::number(i).rightJustified(5, '0')
            + (i % every == 0 ? QByteArray(" NEEDLE\n") : QByteArray(" plain \n"));
    return bytes;
}

constexpr std::int64_t NeedleLineBytes = 18;

std::int64_t LineOffset(int line)
{
    return (line - 1) * NeedleLineBytes;
}

// As in the other helpers with ASSERT, a failure here returns from the helper alone; the test goes
// on with the failure recorded.
void SearchAppend(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The same file (inode), cut and written again.
void SearchRewrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Another file put in the path's place.
void SearchRenameOver(const QString& path, const QByteArray& bytes)
{
    // Written beside the target, so the rename stays inside one file system and swaps the file in
    // a single step. A view that has the old file open keeps reading the old bytes.
    const QString staged = path + QStringLiteral(".new");
    WriteFileBytes(staged, bytes);
    ASSERT_EQ(std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
}

class LogViewSearchTest : public ::testing::Test
{
public:
    LogView& Open(const QByteArray& bytes, std::optional<LogTabState> state = std::nullopt,
                  std::optional<QString> draftTitle = std::nullopt)
    {
        // The old view goes first, so it does not see its file being rewritten for the next case.
        m_view.reset();
        m_path = m_folder.File(QStringLiteral("app.log"));
        WriteFileBytes(m_path, bytes);
        return Reopen(state, draftTitle);
    }

    // A view of the file as it is on disk now (a big file is made by the test itself).
    LogView& Reopen(std::optional<LogTabState> state = std::nullopt, std::optional<QString> draftTitle = std::nullopt)
    {
        m_view = std::make_unique<LogView>(m_path, std::nullopt, state, draftTitle, std::nullopt, nullptr);
        m_view->FirstFrameShown = [] {};
        // Changes of the file are the test's to make; no tick reopens it meanwhile.
        m_view->TailTimer()->stop();
        // Counts page loads for the tests that must prove none happened. The count is reset after
        // Settle(), so the load of the first page is left out.
        QObject::connect(m_view.get(), &LogView::PageLoadEnded, [this] { ++m_loads; });
        Settle();
        m_loads = 0;
        return *m_view;
    }

    // The index is waited for after the first load. With the index paused by the tab state the
    // second wait is over at once.
    void Settle()
    {
        ASSERT_TRUE(ProcessLogEventsUntil([this] { return m_view->FirstLoadFinished() && !m_view->IsBusy(); }));
        ASSERT_TRUE(ProcessLogEventsUntil([this] { return !m_view->IndexRunning(); }));
        QCoreApplication::processEvents();
    }

    QLineEdit* Box() { return m_view->findChild<QLineEdit*>(QStringLiteral("LogSearchText")); }

    // Starts a new search from the beginning, while More() passes true to continue from where the
    // last one stopped.
    void Search(const QString& text)
    {
        Box()->setText(text);
        RunLogTask(m_view->SearchAsync(false, false));
    }
    void More() { RunLogTask(m_view->SearchAsync(true, false)); }
    void Step(bool backward) { RunLogTask(m_view->NavigateMatchAsync(backward)); }

    std::int64_t Shown() const { return m_view->CurrentOffset().value_or(Demo::Logs::FileOffset(-1)).Value; }
    QString Selected() const { return m_view->LogText()->TextArea()->Selection()->GetText(); }
    // Looked up anew on each call, because searches and removed hits change the list. The tests
    // rely on the entries standing in the order of the hits.
    QList<QPushButton*> Entries() const { return m_view->findChildren<QPushButton*>(QStringLiteral("LogSearchResult")); }

    TempFolder m_folder;
    QString m_path;
    std::unique_ptr<LogView> m_view;
    int m_loads = 0;
};

TEST_F(LogViewSearchTest, AStepFindsThirtyTwoHitsAndMoreContinuesOnlyWithTheSameText)
{
    struct Case
    {
        const char* name;
        QString moreText;
        int hits;
        QString status;
        std::int64_t firstOffset;
    };
    // Of 400 lines each tenth holds NEEDLE, which makes 40 hits and 360 plain lines. A step stops
    // at 32, so both words leave something for "Ещё".
    const std::vector<Case> cases = {
        // Forty hits: the second step adds the last eight after the first 32.
        {"same text", QStringLiteral("NEEDLE"), 40, QStringLiteral("Найдено 40"), LineOffset(10)},
        // A changed text starts again from the beginning: 32 of the 360 plain lines.
        {"changed text", QStringLiteral("plain"), 32, QStringLiteral("Найдено 32 · нажмите «Ещё»"), LineOffset(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(NeedleLines(400, 10));
        Search(QStringLiteral("NEEDLE"));
        ASSERT_EQ(m_view->SearchSession().Hits().size(), 32u);
        EXPECT_EQ(m_view->SearchStatusText(), QStringLiteral("Найдено 32 · нажмите «Ещё»"));
        EXPECT_EQ(m_view->StatusText(), m_view->SearchStatusText());
        EXPECT_TRUE(m_view->SearchSession().HasMore());
        EXPECT_TRUE(m_view->findChild<QPushButton*>(QStringLiteral("LogMore"))->isEnabled());

        Box()->setText(c.moreText);
        More();
        ASSERT_EQ(int(m_view->SearchSession().Hits().size()), c.hits);
        EXPECT_EQ(m_view->SearchStatusText(), c.status);
        EXPECT_EQ(m_view->SearchSession().Hits().front().Offset.Value, c.firstOffset);
        EXPECT_EQ(Entries().size(), c.hits);
        // "Ещё" never opens a hit.
        EXPECT_EQ(m_view->SelectedHit(), -1);
        EXPECT_EQ(Shown(), 0);
    }
    // The entries read the line number and the preview.
    EXPECT_EQ(Entries().front()->accessibleName(), QStringLiteral("1 · line 00001 plain "));
}

// An entry draws its own line of text (its line number and preview): pixels in the text's
// colour, and two entries of different lines look different.
TEST_F(LogViewSearchTest, AnEntryDrawsItsLineNumberAndPreview)
{
    Open(NeedleLines(400, 10));
    Search(QStringLiteral("NEEDLE"));
    const QList<QPushButton*> entries = Entries();
    ASSERT_EQ(entries.size(), 32);
    const auto drawn = [](QPushButton* entry) {
        // One width for both entries, so that a difference between the images comes from what is
        // drawn and not from the layout.
        entry->resize(400, entry->height());
        return entry->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage first = drawn(entries[0]);
    const QColor text = entries[0]->palette().color(QPalette::WindowText);
    const QColor back = entries[0]->palette().color(QPalette::Button);
    // Sums the differences of the three channels. Smoothed glyph edges have mixed colours, so a
    // pixel counts as ink when it is nearer to the text's colour than to the background's.
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    int inked = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const QColor pixel = first.pixelColor(x, y);
            inked += distance(pixel, text) < distance(pixel, back) ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 40);
    EXPECT_NE(first, drawn(entries[1]));
}

TEST_F(LogViewSearchTest, NextAndPreviousWalkTheHitsLoadingMoreForwardAndWrappingAround)
{
    Open(NeedleLines(400, 10));
    Search(QStringLiteral("NEEDLE"));
    struct StepCase
    {
        const char* name;
        bool backward;
        int selected;
        std::size_t loaded;
    };
    // The steps run one after another on the same view, so each starts from the selection the one
    // before left. Going backward from the first hit wraps to index 31, the last one loaded, and
    // leaves the eight unloaded hits alone.
    const std::vector<StepCase> steps = {
        {"from no selection to the first", false, 0, 32},
        {"backward from the first to the last loaded", true, 31, 32},
        {"forward from the last loaded loads more and opens the 33rd", false, 32, 40},
        {"backward from the 33rd", true, 31, 40},
        {"forward again", false, 32, 40},
        {"back to the first", true, 31, 40},
    };
    for (const StepCase& c : steps) {
        SCOPED_TRACE(c.name);
        Step(c.backward);
        EXPECT_EQ(m_view->SelectedHit(), c.selected);
        ASSERT_EQ(m_view->SearchSession().Hits().size(), c.loaded);
        EXPECT_EQ(Shown(), m_view->SearchSession().Hits()[std::size_t(c.selected)].Offset.Value);
        EXPECT_EQ(Selected(), QStringLiteral("NEEDLE"));
    }
    // With nothing more to load, forward from the last hit wraps to the first.
    for (int guard = 0; m_view->SelectedHit() != 39; ++guard) {
        ASSERT_LT(guard, 20);
        Step(false);
    }
    Step(false);
    EXPECT_EQ(m_view->SelectedHit(), 0);
    EXPECT_EQ(Shown(), LineOffset(10));
}

TEST_F(LogViewSearchTest, ALineOverTheSearchLimitIsNamedAfterTheCount)
{
    // The second line, 1,100,000 bytes long, has to stay above the search's limit for a line. The
    // hit before it is still reported, and the notice follows the count.
    Open(QByteArray("a NEEDLE\n") + QByteArray(1100000, 'x') + QByteArray("\n"));
    Search(QStringLiteral("NEEDLE"));
    EXPECT_EQ(m_view->SearchSession().Hits().size(), 1u);
    EXPECT_EQ(m_view->SearchStatusText(), QStringLiteral("Найдено 1 · ") + Demo::Logs::LogSearching::SkippedLineMessage());
}

TEST_F(LogViewSearchTest, AfterTheFileIsReplacedEveryWayOnClearsTheListAndSaysTheFileChanged)
{
    struct Case
    {
        const char* name;
        std::function<void(LogViewSearchTest&)> act;
    };
    // Every way of moving on from an old result list is tried. The first three run their task to
    // the end, while a click only starts the work, so its case waits for the status.
    const std::vector<Case> cases = {
        {"Ещё", [](LogViewSearchTest& t) { t.More(); }},
        {"next", [](LogViewSearchTest& t) { t.Step(false); }},
        {"previous", [](LogViewSearchTest& t) { t.Step(true); }},
        {"an entry",
         [](LogViewSearchTest& t) {
             t.Entries().front()->click();
             ASSERT_TRUE(ProcessLogEventsUntil([&] { return t.m_view->SearchStatusText() == SearchChanged; }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(NeedleLines(400, 10));
        Search(QStringLiteral("NEEDLE"));
        ASSERT_EQ(m_view->SearchSession().Hits().size(), 32u);
        // The new file has the same 7200 bytes but 80 hits, so neither an equal length nor
        // matching text may pass for the old file.
        SearchRenameOver(m_path, NeedleLines(400, 5));
        c.act(*this);
        EXPECT_EQ(m_view->SearchStatusText(), SearchChanged);
        EXPECT_TRUE(m_view->SearchSession().Hits().empty());
        EXPECT_TRUE(Entries().isEmpty());
        EXPECT_EQ(Shown(), 0);
    }
}

TEST_F(LogViewSearchTest, HitsNumberAPageTheIndexHasNotReached)
{
    // No index, and line 8,000 lies far past where the index could count on its own: only
    // the search, counting from the start, knows its number.
    LogTabState paused;
    // The state goes into the view's constructor, so the index is paused from the start and does
    // not count lines before the search does.
    paused.IndexPaused = true;
    Open(NeedleLines(10000, 8000), paused);
    Search(QStringLiteral("NEEDLE"));
    ASSERT_EQ(m_view->SearchSession().Hits().size(), 1u);
    ASSERT_EQ(m_view->SearchSession().Hits().front().LineNumber, Demo::Logs::LineNumber(8000));
    Step(false);
    ASSERT_EQ(Shown(), LineOffset(8000));
    // The page begins with the hit's line, so the 80 numbers follow from that one: 8000 to 8000 +
    // 79 = 8079.
    const std::vector<std::optional<Demo::Logs::LineNumber>>& lines = m_view->PageLineNumbers();
    ASSERT_EQ(lines.size(), 80u);
    EXPECT_EQ(lines.front(), Demo::Logs::LineNumber(8000));
    EXPECT_EQ(lines.back(), Demo::Logs::LineNumber(8079));
    EXPECT_EQ(m_view->findChild<QLabel*>(QStringLiteral("LogPageLines"))->text(), QStringLiteral("Строки 8.000–8.079"));
}

TEST_F(LogViewSearchTest, AHitWhoseLineWasEditedIsRemovedAndNextOpensTheOneAfterIt)
{
    Open(NeedleLines(300, 100));
    Search(QStringLiteral("NEEDLE"));
    ASSERT_EQ(m_view->SearchSession().Hits().size(), 3u);
    Step(false);
    Step(false);
    ASSERT_EQ(m_view->SelectedHit(), 1);
    // Line 200 changes while the file grows: both ends of the searched part stay as they were.
    QByteArray edited = NeedleLines(300, 100);
    edited.replace(LineOffset(200) + 11, 6, "NEEDLX");
    // The five added lines contain no NEEDLE, so growth alone brings no new hit.
    SearchRewrite(m_path, edited + NeedleLines(5, 1000));

    // Opening its entry again drops exactly that entry; the selection moves back with it.
    Entries()[1]->click();
    ASSERT_TRUE(ProcessLogEventsUntil([this] { return m_view->SearchStatusText() == SearchLineChanged; }));
    ASSERT_EQ(m_view->SearchSession().Hits().size(), 2u);
    EXPECT_EQ(m_view->SearchSession().Hits()[0].Offset.Value, LineOffset(100));
    EXPECT_EQ(m_view->SearchSession().Hits()[1].Offset.Value, LineOffset(300));
    EXPECT_EQ(Entries().size(), 2);
    EXPECT_EQ(m_view->SelectedHit(), 0);

    Step(false);
    EXPECT_EQ(m_view->SelectedHit(), 1);
    EXPECT_EQ(Shown(), LineOffset(300));
    EXPECT_EQ(Selected(), QStringLiteral("NEEDLE"));
}

TEST_F(LogViewSearchTest, AHitOnTheLineThatStartsThePageIsSelectedWithoutAReload)
{
    // The new first line is also 18 bytes long, so the following lines keep their offsets.
    Open(NeedleLines(400, 10).replace(0, 18, "line 00001 NEEDLE\n"));
    Search(QStringLiteral("NEEDLE"));
    ASSERT_EQ(m_view->SearchSession().Hits().front().Offset.Value, 0);
    Step(false);
    EXPECT_EQ(m_loads, 0);
    EXPECT_EQ(Selected(), QStringLiteral("NEEDLE"));
    // Any other hit loads the page that begins with its line.
    Step(false);
    EXPECT_EQ(m_loads, 1);
    EXPECT_EQ(Shown(), LineOffset(10));
    EXPECT_EQ(m_view->LogText()->TextArea()->Selection()->SurroundingSegment()->StartOffset, 11);
}

TEST_F(LogViewSearchTest, AMaskOfLevelsLimitsTheHitsAndItsChangeDropsTheOldOnes)
{
    QByteArray bytes;
    // Ten ERROR lines, at 0, 3, 6 and so on, and twenty INFO lines between them.
    for (int i = 0; i < 30; ++i)
        bytes += i % 3 == 0 ? QByteArray("2024-01-01 00:00:00 ERROR NEEDLE failed\n")
                            : QByteArray("2024-01-01 00:00:00 INFO NEEDLE fine\n");
    Open(bytes);
    Search(QStringLiteral("NEEDLE"));
    ASSERT_EQ(m_view->SearchSession().Hits().size(), 30u);

    struct Case
    {
        int mask;
        std::size_t hits;
        QString status;
    };
    // The mask is a set of level bits. An empty mask matches no line, and 127, with its seven
    // lowest bits set, covers both levels used here.
    const std::vector<Case> cases = {
        {int(Demo::Logs::LogLevel::Error), 10, QStringLiteral("Найдено 10")},
        {int(Demo::Logs::LogLevel::Info), 20, QStringLiteral("Найдено 20")},
        {0, 0, QStringLiteral("Совпадений не найдено.")},
        {127, 30, QStringLiteral("Найдено 30")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        m_view->SetSearchLevelMask(c.mask);
        // The old hits must be gone as soon as the mask changes, before a new search runs, since
        // they were found under other levels. The text in the box stays, so the next search needs
        // only the call.
        EXPECT_TRUE(m_view->SearchSession().Hits().empty());
        RunLogTask(m_view->SearchAsync(false, false));
        EXPECT_EQ(m_view->SearchSession().Hits().size(), c.hits);
        EXPECT_EQ(m_view->SearchStatusText(), c.status);
        EXPECT_EQ(m_view->CaptureSearchSnapshot().Levels, c.mask);
    }
    m_view->SetSearchLevelMask(int(Demo::Logs::LogLevel::Error));
    RunLogTask(m_view->SearchAsync(false, false));
    Step(false);
    Step(false);
    // The second ERROR line follows an ERROR line (40 bytes) and two INFO lines (37 each).
    EXPECT_EQ(Shown(), 40 + 2 * 37);
    EXPECT_EQ(Selected(), QStringLiteral("NEEDLE"));
}

TEST_F(LogViewSearchTest, FocusSearchTakesTheSelectionAsPlainText)
{
    Open(NeedleLines(100, 10));
    auto* regex = m_view->findChild<QPushButton*>(QStringLiteral("LogRegex"));
    regex->setChecked(true);
    m_view->LogText()->Select(5, 5);
    ASSERT_FALSE(m_view->SearchVisible());
    m_view->FocusSearch();
    EXPECT_TRUE(m_view->SearchVisible());
    EXPECT_EQ(Box()->text(), QStringLiteral("00001"));
    EXPECT_FALSE(regex->isChecked());
    // The first call closes the panel and returns true; the second finds nothing to close and
    // returns false.
    EXPECT_TRUE(m_view->CloseSearch());
    EXPECT_FALSE(m_view->CloseSearch());
}

TEST_F(LogViewSearchTest, TypingSearchesByItselfOnlyBelowOneGibibyte)
{
    struct Case
    {
        const char* name;
        std::int64_t size;
        bool searches;
    };
    // A size of 0 leaves the file as written. The other case has exactly the limit, which already
    // counts as too large for a search that starts by itself.
    const std::vector<Case> cases = {
        {"small", 0, true},
        {"1 GiB", LogView::AutomaticSearchLimit.Value, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_view.reset();
        m_path = m_folder.File(QStringLiteral("big.log"));
        WriteFileBytes(m_path, NeedleLines(100, 10));
        if (c.size > 0) {
            // Sparse: the size costs no disk.
            QFile file(m_path);
            ASSERT_TRUE(file.resize(c.size));
        }
        // Reopen() and not Open(), because Open() would write the file again and undo its size.
        Reopen();
        Box()->setText(QStringLiteral("NEEDLE"));
        m_view->FocusSearch();
        // A search that runs is waited for as long as a loaded machine needs; one that must not
        // run is given a period to prove its absence in.
        const bool searched = ProcessLogEventsUntil([this] { return !m_view->SearchSession().Hits().empty(); },
                                                    c.searches ? 60000 : 1500);
        EXPECT_EQ(searched, c.searches);
        if (!c.searches) {
            EXPECT_EQ(m_view->SearchStatusText(), QStringLiteral("Нажмите «Найти» для поиска по большому файлу"));
        }
    }
}

// ---- Snapshots ----

SearchOptions NeedleOptions()
{
    return SearchOptions{QStringLiteral("NEEDLE"), false, true, false};
}

TEST_F(LogViewSearchTest, ASnapshotOfAReplacedPathSearchesTheFileTheViewHoldsAndIsStale)
{
    const QByteArray original = NeedleLines(400, 10);
    Open(original);
    // Renamed before the snapshot is taken: the snapshot must still describe the 7200 bytes the
    // view has open, not the six bytes now found at the path.
    SearchRenameOver(m_path, QByteArray("other\n"));
    const LogView::LogSearchSnapshot snapshot = m_view->CaptureSearchSnapshot();
    EXPECT_EQ(snapshot.Length.Value, original.size());
    EXPECT_EQ(snapshot.Stamp, m_view->Stamp());
    // Searches the snapshot directly, without asking whether it is current, and so finds all 40
    // hits. The view's own step below asks first and returns the message in place of hits.
    const LogSearchPage found = Snapshots::SearchFile(snapshot, nullptr, NeedleOptions(), std::nullopt, 256,
                                                      Snapshots::NoScanLimit, {});
    EXPECT_EQ(found.Hits.size(), 40u);
    EXPECT_FALSE(m_view->IsSearchSnapshotCurrent(snapshot));
    const LogSearchPage step =
        RunLogTask(m_view->SearchSnapshotAsync(snapshot, NeedleOptions(), std::nullopt, 32, {}, Snapshots::NoScanLimit));
    EXPECT_TRUE(step.Hits.empty());
    EXPECT_EQ(step.Message, SearchChanged);
}

TEST_F(LogViewSearchTest, AppendsKeepASnapshotCurrentWhileRewritesAndTruncationMakeItStale)
{
    const QByteArray original = NeedleLines(300, 100);
    QByteArray middleEdited = original;
    middleEdited.replace(LineOffset(200) + 11, 6, "NEEDLX");
    QByteArray headEdited = original;
    headEdited[0] = 'L';
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> change;
        bool current;
        bool middleHitCurrent;
    };
    const std::vector<Case> cases = {
        {"append", [](const QString& path) { SearchAppend(path, NeedleLines(3, 1)); }, true, true},
        {"same length, new write time",
         [middleEdited](const QString& path) {
             SearchRewrite(path, middleEdited);
             // Sets a fixed time, so the new write time differs from the snapshot's even where two
             // quick writes would get the same one.
             SetLastWrite(path, 2000000000, 0);
         },
         false, false},
        {"longer, the head rewritten", [headEdited](const QString& path) { SearchRewrite(path, headEdited + "tail\n"); },
         false, true},
        // The witnessed ends are intact: only the hit's own line shows the change.
        {"longer, a middle line rewritten",
         [middleEdited](const QString& path) { SearchRewrite(path, middleEdited + "tail\n"); }, true, false},
        {"truncated", [original](const QString& path) { SearchRewrite(path, original.left(1000)); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(original);
        const LogView::LogSearchSnapshot snapshot = m_view->CaptureSearchSnapshot();
        const LogSearchPage page =
            RunLogTask(m_view->SearchSnapshotAsync(snapshot, NeedleOptions(), std::nullopt, 32, {}, Snapshots::NoScanLimit));
        ASSERT_EQ(page.Hits.size(), 3u);
        ASSERT_TRUE(m_view->IsSearchSnapshotCurrent(snapshot));
        c.change(m_path);
        EXPECT_EQ(m_view->IsSearchSnapshotCurrent(snapshot), c.current);
        EXPECT_EQ(m_view->IsSearchHitCurrent(snapshot, page.Hits[1]), c.middleHitCurrent);
    }
}

TEST_F(LogViewSearchTest, AStepRefusesItsCallersFaultsAndStartsAtTheHiddenOffset)
{
    Open(NeedleLines(400, 10));
    struct Case
    {
        int maxResults;
        std::int64_t maxScanBytes;
    };
    // Each case lies just outside one limit: results run from 1 to 256 and a scan covers at least
    // 4 bytes. The error thrown inside the task comes out of RunLogTask().
    for (const Case& c : std::vector<Case>{{0, 4}, {257, 4}, {32, 3}}) {
        SCOPED_TRACE(testing::Message() << c.maxResults << ", " << c.maxScanBytes);
        try {
            RunLogTask(m_view->SearchSnapshotAsync(m_view->CaptureSearchSnapshot(), NeedleOptions(), std::nullopt,
                                                   c.maxResults, {}, c.maxScanBytes));
            ADD_FAILURE() << "accepted";
        } catch (const Demo::Platform::Error& error) {
            EXPECT_EQ(error.Kind(), Demo::Platform::ErrorKind::ArgumentOutOfRange);
        }
    }
    // The limits themselves are allowed.
    const LogSearchPage small = RunLogTask(
        m_view->SearchSnapshotAsync(m_view->CaptureSearchSnapshot(), NeedleOptions(), std::nullopt, 256, {}, 4));
    EXPECT_LE(small.Hits.size(), 1u);

    // A draft copy keeps its hidden beginning: line 101 on.
    LogTabState state;
    state.HiddenOffset = LineOffset(101);
    Open(NeedleLines(400, 10), state, QStringLiteral("Черновик"));
    ASSERT_EQ(m_view->HiddenOffset().Value, LineOffset(101));
    const LogSearchPage page = RunLogTask(m_view->SearchSnapshotAsync(m_view->CaptureSearchSnapshot(), NeedleOptions(),
                                                                      std::nullopt, 32, {}, Snapshots::NoScanLimit));
    ASSERT_FALSE(page.Hits.empty());
    EXPECT_EQ(page.Hits.front().Offset.Value, LineOffset(110));
}

TEST_F(LogViewSearchTest, AStepOfAViewClosedMeanwhileSaysTheTabIsClosed)
{
    Open(NeedleLines(4000, 10));
    // A QCoro task begins to run when it is called, so the step is under way when Close() comes.
    // The view object itself lives on in m_view; the step has to notice the closing and return a
    // message without hits.
    QCoro::Task<LogSearchPage> step =
        m_view->SearchSnapshotAsync(m_view->CaptureSearchSnapshot(), NeedleOptions(), std::nullopt, 256, {}, Snapshots::NoScanLimit);
    m_view->Close();
    const LogSearchPage page = RunLogTask(std::move(step));
    EXPECT_TRUE(page.Hits.empty());
    EXPECT_EQ(page.Message, QStringLiteral("Вкладка закрыта."));
}

} // namespace
} // namespace Velkaris::Testing
