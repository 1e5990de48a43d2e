/*
 * Drives the search panel through real windows and documents: finding, stepping, replacing,
 * highlighting and the keys that open and close the panel. A test usually opens a window with
 * OpenWith, sets the pattern through Query so that no automatic search interferes, waits for a
 * panel command and then compares the status line, the result list and the editor's selection.
 * Some tests keep the task a command returns and change the text or the query before waiting for
 * it, which is how they check that a late result is dropped. Automatic searches are judged by
 * whether the window's debounce timer is running, not by their results.
 */
#include "TabsTestSupport.h"

#include "common/ScopedBudget.h"

#include "editor/MultiCaretEditing.h"
#include "editor/SearchHighlights.h"
#include "editor/engine/TextSearch.h"
#include "platform/Errors.h"
#include "tabs/DocumentContent.h"
#include "tabs/SearchPanel.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::SearchPanel;

class SearchPanelTest : public TabsTest
{
protected:
    // A busy machine can hold a search's thread past the text operations' time budget, and the
    // panel then rightly says its results are incomplete: these tests check full results.
    const ScopedBudget m_unhurried;

    // Plain pointers that belong to one window. The tests that go through a table delete Window at
    // the end of each round and must not use the other two after that.
    struct Opened
    {
        MainWindow* Window;
        SearchPanel* Search;
        MainWindow::WorkTab* Tab;
    };

    // A shown, active window with one untitled tab holding the text.
    Opened OpenWith(const QString& text)
    {
        MainWindow* window = MakeWindow();
        // Activation is awaited because keyboard focus, which several tests check, goes only to
        // widgets of the active window.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        MainWindow::WorkTab* tab = window->AddUntitledTab(text, true);
        // Asking for the panel here is enough to build it, still closed. A test about the time
        // before the panel exists therefore cannot use this helper.
        return {window, &TabsOf(window).Search(), tab};
    }
    // Sets the query without starting the automatic search.
    static void Query(SearchPanel& search, const QString& pattern, bool regex = false)
    {
        // The blockers last to the end of the function, so neither the new text nor the new toggle
        // state is announced to the panel. Tests that want the effect of typing set FindBox
        // directly instead.
        const QSignalBlocker quietBox(search.FindBox);
        const QSignalBlocker quietRegex(search.RegexToggle);
        search.FindBox->setText(pattern);
        search.RegexToggle->setChecked(regex);
    }
    static QString Selected(MainWindow::WorkTab* tab)
    {
        // Reads the primary caret only. A caret without a selection gives an empty text, which the
        // tests use to tell that nothing was selected.
        const Demo::Editor::CaretRange range = Demo::Editor::MultiCaretEditing::Primary(*tab->Editor->TextArea());
        return tab->Editor->Document()->GetText(range.Start(), range.Length());
    }
    static int SelectionStart(MainWindow::WorkTab* tab)
    {
        return Demo::Editor::MultiCaretEditing::Primary(*tab->Editor->TextArea()).Start();
    }
    static QString StatusOf(SearchPanel& search) { return search.SearchStatus->text(); }
    static QString Repeat(const QString& piece, int times)
    {
        QString text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    }
    // The message a guarded command failed with (empty: it succeeded).
    static QString FailureOf(QCoro::Task<> task)
    {
        // The task is moved into Wait, which lets the command's exception out. Only the platform
        // error is turned into text; another kind of exception goes on to the test and fails it.
        try {
            Wait(std::move(task));
        } catch (const Demo::Platform::Error& failure) {
            return failure.Message();
        }
        return QString();
    }
};

TEST_F(SearchPanelTest, AnExplicitSearchListsAtMostOneHundredAndReportsTheTotal)
{
    struct Case
    {
        const char* Name;
        QString Text;
        QString Pattern;
        bool Regex;
        QString Status;
        int Listed;
        QString ToolTip;
    };
    // In the first row 120 matches are counted but only 100 listed, and that row alone gets a tool
    // tip. The expression row finds a1 and a3, because ^ and $ match at the ends of each line and
    // not only at those of the whole text.
    const std::vector<Case> cases{
        {"120 matches", Repeat(QStringLiteral("foo\n"), 120), QStringLiteral("foo"), false, QStringLiteral("Найдено 120"),
         100, QStringLiteral("В списке первые 100 совпадений")},
        {"all listed", QStringLiteral("foo bar foo"), QStringLiteral("foo"), false, QStringLiteral("Найдено 2"), 2, QString()},
        {"no match", QStringLiteral("bar"), QStringLiteral("foo"), false, QStringLiteral("Найдено 0"), 0, QString()},
        {"empty pattern", QStringLiteral("bar"), QString(), false, QStringLiteral("Введите текст для поиска"), 0, QString()},
        {"an expression per line", QStringLiteral("a1\nb2\na3"), QStringLiteral("^a\\d$"), true,
         QStringLiteral("Найдено 2"), 2, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Opened o = OpenWith(c.Text);
        o.Search->OpenSearchPanel(false);
        Query(*o.Search, c.Pattern, c.Regex);
        Wait(o.Search->FindAsync());
        EXPECT_EQ(StatusOf(*o.Search), c.Status);
        EXPECT_EQ(o.Search->SearchResults->count(), c.Listed);
        EXPECT_EQ(o.Search->SearchStatus->toolTip(), c.ToolTip);
        // The stop button belongs to a running search and must be gone once the task has ended.
        EXPECT_FALSE(o.Search->StopSearchButton->isVisible());
        // Each row gets a window of its own, so no status, list or selection carries over into the
        // next.
        delete o.Window;
    }
}

TEST_F(SearchPanelTest, AnInvalidExpressionShowsItsErrorAndListsNothing)
{
    Opened o = OpenWith(QStringLiteral("(a)"));
    o.Search->OpenSearchPanel(false);
    Query(*o.Search, QStringLiteral("("), true);
    Wait(o.Search->FindAsync());
    // The exact wording of the error is left open; it only has to be present and must not read
    // like a result count.
    EXPECT_FALSE(StatusOf(*o.Search).isEmpty());
    EXPECT_FALSE(StatusOf(*o.Search).startsWith(QStringLiteral("Найдено")));
    EXPECT_EQ(o.Search->SearchResults->count(), 0);
    EXPECT_FALSE(o.Search->Expression());
}

TEST_F(SearchPanelTest, AllTabsListsTheMatchesOfEveryTabInOrderAndSkipsDeferredOnesWhenAutomatic)
{
    // One match here and two in the second tab make 3. The list follows the order of the tabs, so
    // the entry at index 2 belongs to the second tab.
    Opened o = OpenWith(QStringLiteral("foo one"));
    MainWindow::WorkTab* second = o.Window->AddUntitledTab(QStringLiteral("two foo foo"), true);
    o.Search->OpenSearchPanel(false);
    o.Search->AllTabsToggle->setChecked(true);
    Query(*o.Search, QStringLiteral("foo"));
    Wait(o.Search->FindAsync());
    EXPECT_EQ(StatusOf(*o.Search), QStringLiteral("Найдено 3"));
    ASSERT_EQ(o.Search->SearchResults->count(), 3);
    EXPECT_EQ(o.Search->SearchResults->item(0)->text(), o.Tab->Title() + QStringLiteral(" · 1: foo one"));
    EXPECT_EQ(o.Search->Entries()[2].TabId, second->Id);

    // A tab whose content is not loaded yet is left alone by a search while typing.
    MainWindow::WorkTab* deferred = o.Window->AddTabTo(o.Window->ActiveGroup(), std::nullopt, false);
    deferred->DeferredTab = Demo::SessionTab{};
    // The second argument marks the search as automatic. The deferred tab is skipped instead of
    // loaded, so the count stays 3 and the status says that the results are incomplete.
    Wait(o.Search->FindMatchesAsync(false, true));
    EXPECT_EQ(StatusOf(*o.Search), QStringLiteral("Найдено 3 · результаты неполные"));

    // Removing a tab removes its entries.
    o.Window->RemoveTab(second);
    // Three entries less the two of the removed tab leave one. The widget and the entries behind
    // it are both checked, as they have to stay in step.
    ASSERT_EQ(o.Search->SearchResults->count(), 1);
    EXPECT_EQ(o.Search->Entries().size(), 1u);
}

TEST_F(SearchPanelTest, TypingStartsASearchOnlyForContentsBelowOneGibibyte)
{
    struct Case
    {
        const char* Name;
        std::optional<std::int64_t> StampLength;
        bool AllTabs;
        QString Pattern;
        bool Scheduled;
    };
    // The limit is exclusive: one byte less still schedules a search, the limit itself does not.
    // When every tab is searched, the size of the active one no longer holds the search back. An
    // empty pattern schedules nothing.
    const std::vector<Case> cases{
        {"a small untitled text", std::nullopt, false, QStringLiteral("a"), true},
        {"a file just below the limit", SearchPanel::AutomaticSizeLimit - 1, false, QStringLiteral("a"), true},
        {"a file of 1 GiB", SearchPanel::AutomaticSizeLimit, false, QStringLiteral("a"), false},
        {"a file of 1 GiB with every tab searched", SearchPanel::AutomaticSizeLimit, true, QStringLiteral("a"), true},
        {"an empty pattern", std::nullopt, false, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Opened o = OpenWith(QStringLiteral("abc"));
        // Only the recorded length is changed, so the size rule can be tested without a file of
        // that size on disk.
        if (c.StampLength)
            DocumentContentFor(*o.Tab).File.Stamp = Demo::FileStamp{*c.StampLength, 0, QString()};
        o.Search->OpenSearchPanel(false);
        {
            const QSignalBlocker quiet(o.Search->AllTabsToggle);
            o.Search->AllTabsToggle->setChecked(c.AllTabs);
        }
        o.Search->FindBox->setText(c.Pattern);
        o.Search->ScheduleSearch();
        EXPECT_EQ(o.Window->SearchDebounceTimer()->isActive(), c.Scheduled);
        // Scheduling only starts the timer; the status stays empty until a search really runs.
        EXPECT_EQ(StatusOf(*o.Search), QString());
        delete o.Window;
    }
}

TEST_F(SearchPanelTest, WhatHappensDuringASearchDropsItsResults)
{
    struct Case
    {
        const char* Name;
        bool Open;
        // Runs after the search has started and before its result is delivered.
        std::function<void(Opened&)> Meanwhile;
        QString Status;
        bool SchedulesSuccessor = false;
    };
    const auto edit = [](Opened& o) { o.Tab->Editor->Document()->Insert(0, QStringLiteral("x")); };
    // Each row disturbs the first search in another way. With the panel open, an edit or a new
    // query leaves the status empty for the search that follows. With the panel closed no search
    // follows, so the tab's matches are reported as incomplete instead. Closing the panel adds no
    // message, so the text set when the search began stays.
    const std::vector<Case> cases{
        {"an edit with the panel open schedules a new search", true, edit, QString(), true},
        {"an edit the panel does not follow marks the tab's matches incomplete", false, edit,
         QStringLiteral("Найдено 0 · результаты неполные")},
        {"a new query supersedes it and leaves the status to its successor", true,
         [](Opened& o) { o.Search->FindBox->setText(QStringLiteral("fo")); }, QString(), true},
        {"the stop button stops it", true, [](Opened& o) { o.Search->StopSearchButton->click(); }, SearchPanel::StoppedText},
        {"closing the panel ends it quietly", true, [](Opened& o) { o.Search->CloseSearchPanel(); },
         QStringLiteral("Поиск…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Opened o = OpenWith(QStringLiteral("foo foo foo"));
        if (c.Open)
            o.Search->OpenSearchPanel(false);
        Query(*o.Search, QStringLiteral("foo"));
        // The pool's result comes back through the event loop, so this runs before it.
        QCoro::Task<> running = o.Search->FindAsync();
        // A task runs up to its first suspension as soon as it is called, so the search is already
        // under way here although no events have been processed.
        ASSERT_TRUE(o.Search->IsSearching());
        c.Meanwhile(o);
        // The successor is held back, so what is seen below is how the first search ended: on a
        // slow machine the pause before a scheduled search can end before the first one does.
        EXPECT_EQ(o.Window->SearchDebounceTimer()->isActive(), c.SchedulesSuccessor);
        o.Window->SearchDebounceTimer()->stop();
        Wait(std::move(running));
        EXPECT_EQ(StatusOf(*o.Search), c.Status);
        // The text holds three matches, but none of them may be listed, whichever way the search
        // was disturbed.
        EXPECT_EQ(o.Search->SearchResults->count(), 0);
        EXPECT_FALSE(o.Search->StopSearchButton->isVisible());
        delete o.Window;
    }
}

TEST_F(SearchPanelTest, AListedMatchOpensOnlyWhileItsTextIsUnchanged)
{
    Opened o = OpenWith(QStringLiteral("abc foo\nfoo"));
    o.Search->OpenSearchPanel(false);
    Query(*o.Search, QStringLiteral("foo"));
    Wait(o.Search->FindAsync());
    ASSERT_EQ(o.Search->SearchResults->count(), 2);
    // Choosing a row selects its match in the editor. "abc foo" is 7 characters and the line break
    // 1 more, so the second match starts at 8.
    o.Search->SearchResults->setCurrentRow(1);
    EXPECT_EQ(SelectionStart(o.Tab), 8);
    EXPECT_EQ(Selected(o.Tab), QStringLiteral("foo"));
    ASSERT_TRUE(o.Search->WorkspaceMatch());
    EXPECT_EQ(o.Search->WorkspaceMatch()->Hit.Offset, 8);

    // An edit the panel does not follow (it is closed) leaves the list as it was.
    o.Search->CloseSearchPanel();
    // Clears the selection first; otherwise the foo selected above could be mistaken for the
    // effect of choosing a row.
    o.Tab->Editor->Select(0, 0);
    // Moves the first match from 4 to 5 while its entry still holds 4. Selecting there would cover
    // " fo", so the panel reports the change and selects nothing.
    o.Tab->Editor->Document()->Insert(0, QStringLiteral("x"));
    o.Search->SearchResults->setCurrentRow(0);
    EXPECT_EQ(StatusOf(*o.Search), SearchPanel::ChangedText);
    EXPECT_EQ(Selected(o.Tab), QString());
}

TEST_F(SearchPanelTest, NavigationStepsAndWrapsWithinTheActiveTab)
{
    struct Case
    {
        const char* Name;
        QString Text;
        QString Pattern;
        bool Regex;
        int SelectStart;
        int SelectLength;
        std::vector<bool> Steps; // true: backward
        std::vector<int> Starts; // the selection start after each step
    };
    // The matches of foo start at 0, 6 and 12. Forward from caret 1 gives 6, then 12, then wraps
    // to 0; backward from the selection at 6 gives 0, then wraps to 12. The expression x* matches
    // the empty text at 0, 1 and 2 of "ab", so a step has to move past its own empty match, or it
    // would stay at 0 for good.
    const std::vector<Case> cases{
        {"forward from the caret, then on to the next", QStringLiteral("foo x foo y foo"), QStringLiteral("foo"), false, 1, 0,
         {false, false, false}, {6, 12, 0}},
        {"backward starts before the selection and wraps", QStringLiteral("foo x foo y foo"), QStringLiteral("foo"), false,
         6, 3, {true, true}, {0, 12}},
        {"an empty-matching expression still advances and wraps", QStringLiteral("ab"), QStringLiteral("x*"), true, 0, 0,
         {false, false, false, false}, {0, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Opened o = OpenWith(c.Text);
        Query(*o.Search, c.Pattern, c.Regex);
        o.Tab->Editor->Select(c.SelectStart, c.SelectLength);
        std::vector<int> starts;
        for (const bool backward : c.Steps) {
            // Each step is awaited before the next, since it starts from the selection that the
            // previous one left.
            Wait(o.Search->NavigateSearchAsync(backward));
            starts.push_back(SelectionStart(o.Tab));
        }
        EXPECT_EQ(starts, c.Starts);
        delete o.Window;
    }
}

TEST_F(SearchPanelTest, F3AfterFindMovesOnAndWithoutAPatternOpensThePanel)
{
    Opened o = OpenWith(QStringLiteral("foo foo"));
    EXPECT_FALSE(o.Search->IsOpen());
    // Without a pattern there is nothing to step to, so the command opens the panel and puts the
    // focus in the box instead.
    Wait(o.Search->NavigateSearchAsync(false));
    EXPECT_TRUE(o.Search->IsOpen());
    EXPECT_TRUE(o.Search->FindBox->hasFocus());

    o.Search->FindBox->setText(QStringLiteral("foo"));
    Wait(o.Search->FindAsync());
    // Typing selected the first match with the focus left in the box.
    EXPECT_EQ(SelectionStart(o.Tab), 0);
    EXPECT_TRUE(o.Search->FindBox->hasFocus());
    // The match at 0 is already selected, so this step has to go on to 4 and not find the same one
    // again.
    Wait(o.Search->NavigateSearchAsync(false));
    EXPECT_EQ(SelectionStart(o.Tab), 4);
    EXPECT_EQ(o.Search->WorkspaceMatch()->Hit.Offset, 4);
}

TEST_F(SearchPanelTest, TypingDuringANavigationDropsItsResult)
{
    Opened o = OpenWith(QStringLiteral("foo foo"));
    Query(*o.Search, QStringLiteral("foo"));
    o.Tab->Editor->Select(1, 0);
    // Not awaited yet: from caret 1 this step would select the match at 4. The new query arrives
    // before the result does, so the caret has to stay at 1 with nothing selected.
    QCoro::Task<> step = o.Search->NavigateSearchAsync(false);
    o.Search->FindBox->setText(QStringLiteral("fo"));
    Wait(std::move(step));
    EXPECT_EQ(Selected(o.Tab), QString());
    EXPECT_EQ(SelectionStart(o.Tab), 1);
}

TEST_F(SearchPanelTest, ReplaceSelectsFirstThenReplacesTheSelectedMatch)
{
    struct Case
    {
        const char* Name;
        QString Text;
        QString Pattern;
        bool Regex;
        QString Replacement;
        int Presses;
        QString After;
        QString SelectedAfter;
    };
    // For a non-empty match the first press selects and the second replaces, then selects the next
    // match if there is one. $1 stands for the group only with expressions; in a literal search it
    // is inserted as typed. In the last row both presses insert, because the empty selection at 0
    // already is the first match of ^ and needs no press to select it.
    const std::vector<Case> cases{
        {"the first press only selects", QStringLiteral("a foo b foo"), QStringLiteral("foo"), false, QStringLiteral("X"), 1,
         QStringLiteral("a foo b foo"), QStringLiteral("foo")},
        {"the second press replaces and selects the next", QStringLiteral("a foo b foo"), QStringLiteral("foo"), false,
         QStringLiteral("X"), 2, QStringLiteral("a X b foo"), QStringLiteral("foo")},
        {"a group reference with expressions", QStringLiteral("k=1; k=2"), QStringLiteral("k=(\\d)"), true,
         QStringLiteral("v$1"), 2, QStringLiteral("v1; k=2"), QStringLiteral("k=2")},
        {"the same characters literally without", QStringLiteral("k=1; k=2"), QStringLiteral("k=1"), false,
         QStringLiteral("v$1"), 2, QStringLiteral("v$1; k=2"), QString()},
        {"an empty match inserts and moves on", QStringLiteral("ab\ncd"), QStringLiteral("^"), true, QStringLiteral("-"), 2,
         QStringLiteral("-ab\n-cd"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Opened o = OpenWith(c.Text);
        Query(*o.Search, c.Pattern, c.Regex);
        o.Search->ReplaceBox->setText(c.Replacement);
        o.Tab->Editor->Select(0, 0);
        for (int i = 0; i < c.Presses; ++i)
            Wait(o.Search->ReplaceAsync(false));
        EXPECT_EQ(o.Tab->Editor->Document()->Text(), c.After);
        EXPECT_EQ(Selected(o.Tab), c.SelectedAfter);
        delete o.Window;
    }
}

TEST_F(SearchPanelTest, ReplaceAllIsOneUndoStepAndKeepsEveryLinesEnding)
{
    const QString path = WriteText(QStringLiteral("mixed.txt"), "foo 1\r\nfoo 2\nfoo 3\r\nend\n");
    MainWindow* window = MakeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(tab && tab->Editor);
    // The rest of the test is meaningful only if the file was recognised as having mixed line
    // endings.
    ASSERT_EQ(TabFormat(*tab).Ending, Demo::LineEndingKind::Mixed);
    SearchPanel& search = TabsOf(window).Search();
    TextEdit::TextDocument* document = tab->Editor->Document();
    const QString before = document->Text();

    Query(search, QStringLiteral("foo (\\d)\\n"), true);
    // The replacement holds one break more than the match. The first takes the ending that was
    // matched and the added one becomes a plain \n, so "foo 1\r\n" turns into "bar 1\r\nx\n" while
    // "foo 2\n" turns into "bar 2\nx\n".
    search.ReplaceBox->setText(QStringLiteral("bar $1\nx\n"));
    Wait(search.ReplaceAsync(true));
    EXPECT_EQ(StatusOf(search), QStringLiteral("Заменено 3"));
    Wait(window->SaveAsync(false));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each replaced break takes the ending of the break its match covered.
    EXPECT_EQ(file.readAll(), QByteArray("bar 1\r\nx\nbar 2\nx\nbar 3\r\nx\nend\n"));
    file.close();

    // A single undo has to take back the three replacements together.
    ASSERT_TRUE(document->UndoStack().Undo());
    EXPECT_EQ(document->Text(), before);
    // Saved once more because the line endings are judged by the bytes on disk, which must equal
    // those the test wrote at the start.
    Wait(window->SaveAsync(false));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("foo 1\r\nfoo 2\nfoo 3\r\nend\n"));
}

TEST_F(SearchPanelTest, ReplaceAllRefusesAChangedTextAndLeavesNoMatchAlone)
{
    Opened o = OpenWith(QStringLiteral("abc"));
    TextEdit::TextDocument* document = o.Tab->Editor->Document();
    // The state is remembered instead of assumed, as the check is only that replacing nothing adds
    // no undo step.
    const bool couldUndo = document->UndoStack().CanUndo();
    Query(*o.Search, QStringLiteral("zzz"));
    Wait(o.Search->ReplaceAsync(true));
    EXPECT_EQ(StatusOf(*o.Search), QStringLiteral("Заменено 0"));
    EXPECT_EQ(document->UndoStack().CanUndo(), couldUndo);

    Query(*o.Search, QStringLiteral("b"));
    o.Search->ReplaceBox->setText(QStringLiteral("B"));
    QCoro::Task<> replacing = o.Search->ReplaceAsync(true);
    // Changes the text between the start of the replacement and its result. The b moves from 1 to
    // 2, so the old offset would now hit the a; the command has to fail and replace nothing.
    document->Insert(0, QStringLiteral("x"));
    EXPECT_EQ(FailureOf(std::move(replacing)), SearchPanel::ChangedDuringReplaceText);
    EXPECT_EQ(document->Text(), QStringLiteral("xabc"));

    // A read-only editor is never replaced in.
    o.Tab->Editor->SetIsReadOnly(true);
    // Neither form reports an error for a read-only editor: an exception leaving Wait would fail
    // the test here.
    Wait(o.Search->ReplaceAsync(true));
    Wait(o.Search->ReplaceAsync(false));
    EXPECT_EQ(document->Text(), QStringLiteral("xabc"));
}

TEST_F(SearchPanelTest, ReplacingWithThePanelFollowingEditsKeepsTheCycleAndTheReport)
{
    Opened o = OpenWith(QStringLiteral("foo foo foo"));
    o.Search->OpenSearchPanel(true);
    Query(*o.Search, QStringLiteral("foo"));
    o.Search->ReplaceBox->setText(QStringLiteral("X"));
    o.Search->FindBox->setFocus();
    o.Tab->Editor->Select(0, 0);
    // The first press only selects, so the text is expected unchanged once. Each later press
    // replaces one match and selects the next, which the panel's following of its own edits must
    // not disturb.
    const std::vector<QString> texts{QStringLiteral("foo foo foo"), QStringLiteral("X foo foo"), QStringLiteral("X X foo")};
    for (const QString& expected : texts) {
        Wait(o.Search->ReplaceAsync(false));
        EXPECT_EQ(o.Tab->Editor->Document()->Text(), expected);
        // No automatic search may come back and select the first match again.
        EXPECT_FALSE(o.Window->SearchDebounceTimer()->isActive());
    }
    // Two of the three matches are already replaced, so one is left to be changed and counted.
    Wait(o.Search->ReplaceAsync(true));
    EXPECT_EQ(o.Tab->Editor->Document()->Text(), QStringLiteral("X X X"));
    EXPECT_EQ(StatusOf(*o.Search), QStringLiteral("Заменено 1"));
    EXPECT_FALSE(o.Window->SearchDebounceTimer()->isActive());
}

TEST_F(SearchPanelTest, FindAllTurnsMatchesIntoCaretsUpToTheLimit)
{
    struct Case
    {
        const char* Name;
        int Matches;
        int Carets;
        QString Status;
    };
    // With 10,000 matches each one gets a caret. With one more none is turned into a caret: the
    // single caret stays, and the status gives both the count and the maximum. FormatCount builds
    // the expected numbers, so the test does not depend on how digits are grouped.
    const std::vector<Case> cases{
        {"at the limit", 10'000, 10'000, QStringLiteral("Выделено ") + SearchPanel::FormatCount(10'000)},
        {"one over", 10'001, 1,
         QStringLiteral("Найдено ") + SearchPanel::FormatCount(10'001) + QStringLiteral(" · максимум ") +
             SearchPanel::FormatCount(10'000) + QStringLiteral(" курсоров")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Opened o = OpenWith(Repeat(QStringLiteral("ab\n"), c.Matches));
        o.Search->OpenSearchPanel(false);
        Query(*o.Search, QStringLiteral("ab"));
        // The first argument asks for the matches to become carets; the second says that the
        // search is not an automatic one.
        Wait(o.Search->FindMatchesAsync(true, false));
        EXPECT_EQ(Demo::Editor::MultiCaretEditing::Count(*o.Tab->Editor->TextArea()), c.Carets);
        EXPECT_EQ(StatusOf(*o.Search), c.Status);
        delete o.Window;
    }
}

TEST_F(SearchPanelTest, TheKeysOpenCloseAndTakeTheSelection)
{
    Opened o = OpenWith(QStringLiteral("a.b a.b"));
    // Switched on beforehand to show that taking over a selection switches it off: the dot in
    // "a.b" has to be searched as a dot, not as a wildcard.
    o.Search->RegexToggle->setChecked(true);
    o.Tab->Editor->setFocus();
    o.Tab->Editor->Select(0, 3);
    QKeyEvent find(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
    // The return value tells whether the panel used the key. The event is handed over directly, so
    // no other widget can take it first.
    EXPECT_TRUE(o.Search->KeyPressed(&find));
    EXPECT_TRUE(o.Search->IsOpen());
    EXPECT_EQ(o.Search->FindBox->text(), QStringLiteral("a.b"));
    EXPECT_FALSE(o.Search->RegexToggle->isChecked());
    EXPECT_FALSE(o.Search->ReplaceBox->isVisible());

    // With the focus in the box the selection is not taken again.
    o.Search->FindBox->setText(QStringLiteral("typed"));
    QKeyEvent replace(QEvent::KeyPress, Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(o.Search->KeyPressed(&replace));
    EXPECT_EQ(o.Search->FindBox->text(), QStringLiteral("typed"));
    EXPECT_TRUE(o.Search->ReplaceBox->isVisible());

    // Closing clears the highlights and gives the editor the focus back.
    Query(*o.Search, QStringLiteral("a"));
    Wait(o.Search->FindAsync());
    const auto layer = o.Tab->Editor->TextView()->BackgroundRenderers().FindByType<Demo::Editor::SearchHighlights>();
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->Expression());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Several carets in the focused editor: Escape is the editor's, the panel stays.
    o.Tab->Editor->setFocus();
    const auto carets = o.Tab->Editor->TextView()->BackgroundRenderers().FindByType<Demo::Editor::MultiCaretEditing>();
    ASSERT_TRUE(carets);
    // The ranges cover the letter a of each "a.b", at 0 and at 4.
    const std::vector<Demo::Editor::CaretRange> two{{0, 1}, {4, 5}};
    carets->SelectMatches(two);
    ASSERT_EQ(Demo::Editor::MultiCaretEditing::Count(*o.Tab->Editor->TextArea()), 2);
    EXPECT_FALSE(o.Search->KeyPressed(&escape));
    EXPECT_TRUE(o.Search->IsOpen());
    // With one caret left, the same key belongs to the panel again and closes it.
    Demo::Editor::MultiCaretEditing::CollapseToPrimary(*o.Tab->Editor->TextArea());
    EXPECT_TRUE(o.Search->KeyPressed(&escape));
    EXPECT_FALSE(o.Search->IsOpen());
    EXPECT_FALSE(layer->Expression());
    // The focus may sit on the editor itself or on a widget inside it, and both count as given
    // back.
    EXPECT_TRUE(o.Tab->Editor->hasFocus() || o.Tab->Editor->isAncestorOf(QApplication::focusWidget()));
    // A closed panel leaves Escape to others.
    EXPECT_FALSE(o.Search->KeyPressed(&escape));
}

TEST_F(SearchPanelTest, ThePanelIsBuiltOnFirstUseAndFollowsEditorsAttachedBefore)
{
    // OpenWith would ask for the panel and so build it, which is why this test sets up its window
    // by hand.
    MainWindow* window = MakeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Demo::DocumentTabs& tabs = TabsOf(window);
    MainWindow::WorkTab* first = window->AddUntitledTab(QStringLiteral("abc abc"), true);
    MainWindow::WorkTab* second = window->AddUntitledTab(QString(), true);
    // Switching, closing the panel and closing a tab need no panel.
    window->Select(first);
    window->CloseSearchPanel();
    Wait(window->TryCloseTabAsync(second));
    EXPECT_FALSE(tabs.SearchBuilt());
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("SearchPanel")), nullptr);

    // Ctrl+F builds and opens it; an edit in the editor attached before it existed searches again.
    first->Editor->setFocus();
    QTest::keyClick(first->Editor->TextArea(), Qt::Key_F, Qt::ControlModifier);
    // Checked before Search is called, because that call would build the panel by itself and hide
    // a key press that did nothing.
    ASSERT_TRUE(tabs.SearchBuilt());
    SearchPanel& search = tabs.Search();
    EXPECT_TRUE(search.IsOpen());
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("SearchPanel")), nullptr);
    Query(search, QStringLiteral("abc"));
    Wait(search.FindAsync());
    EXPECT_EQ(search.Entries().size(), 2u);
    // Stopped so that a timer found running below can only have been started by the insertion.
    window->SearchDebounceTimer()->stop();
    first->Editor->Document()->Insert(0, QStringLiteral("abc "));
    EXPECT_TRUE(window->SearchDebounceTimer()->isActive());
    // The old entries go at once and not when the next search ends, as the four inserted
    // characters have made their offsets wrong.
    EXPECT_TRUE(search.Entries().empty());
    delete window;
}

} // namespace
} // namespace Velkaris::Testing
