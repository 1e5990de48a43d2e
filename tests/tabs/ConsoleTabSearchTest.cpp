/*
 * Checks that the window's search panel works on a console tab, whose content swaps between a text
 * view and a log view while the tab stays. A fake content widget answers the panel through
 * TabSearchContent: which document or log view to search, how often old output was cut and whether
 * just the end is shown. The fixture puts that widget in a real window, sets the query with
 * signals blocked, and then either awaits FindAsync or sends keys to the panel. Key steps finish
 * later, so the tests poll the selection or the log view's state.
 */
#include "common/ScopedBudget.h"
#include "ConsoleLikeContent.h"
#include "TabsTestSupport.h"

#include "editor/MultiCaretEditing.h"
#include "editor/SearchHighlights.h"
#include "logs/LogView.h"
#include "tabs/SearchPanel.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "window/TabSearchContent.h"
#include "window/WindowWidgets.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::SearchPanel;

// A console tab's content as the window's search sees it: a read-only editor over its own
// document (with the search highlights a console text view carries), or a log view of a file.
class FakeConsoleContent : public QWidget, public Demo::TabSearchContent
{
public:
    FakeConsoleContent()
    {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
    }
    // The editor is given a bare pointer to m_document. Left to QWidget's destructor, the child
    // editor would be deleted after the members, with its document already gone, so the views are
    // dropped here first.
    ~FakeConsoleContent() override { DropViews(); }

    void ShowText(const QString& text, bool endOnly = false)
    {
        const bool switched = DropViews();
        m_document = std::make_shared<TextEdit::TextDocument>();
        m_document->Insert(0, text);
        m_editor = new TextEdit::TextEditor();
        m_editor->SetIsReadOnly(true);
        m_editor->SetDocument(m_document.get());
        m_highlights = std::make_shared<Demo::Editor::SearchHighlights>(*m_editor);
        m_editor->TextArea()->TextView()->BackgroundRenderers().Add(m_highlights);
        m_layout->addWidget(m_editor);
        m_endOnly = endOnly;
        Switched(switched);
    }
    void ShowLog(const QString& path)
    {
        const bool switched = DropViews();
        Demo::Logs::LogTabState state;
        m_log = new Demo::Logs::LogView(path, Demo::TextEncodingKind::Utf8, state, std::nullopt, std::nullopt, nullptr);
        m_layout->addWidget(m_log);
        Switched(switched);
    }
    void Append(const QString& text) { m_document->Insert(m_document->TextLength(), text); }
    // What the console text view does when it drops the oldest output.
    void Cut(int length)
    {
        m_document->Remove(0, length);
        // Removing text from the front shifts the offsets of what is left, so hits found earlier
        // no longer point at their words; the counter makes that visible as a new SearchRevision.
        // Append leaves it alone, as text added at the end moves nothing.
        ++m_cuts;
    }

    TextEdit::TextEditor* Editor() const { return m_editor; }
    Demo::Logs::LogView* Log() const { return m_log; }
    const std::shared_ptr<Demo::Editor::SearchHighlights>& Highlights() const { return m_highlights; }

    TextEdit::TextEditor* SearchEditor() const override { return m_editor; }
    // m_document outlives the editor when a log is shown, so the editor decides: in log mode there
    // is no document to search even though the old text is still held.
    std::shared_ptr<TextEdit::TextDocument> SearchDocument() const override { return m_editor ? m_document : nullptr; }
    std::int64_t SearchRevision() const override { return m_cuts; }
    bool SearchShowsEndOnly() const override { return m_editor && m_endOnly; }
    QWidget* SearchLogView() const override { return m_log; }
    void SetSearchContentChanged(std::function<void()> handler) override { m_changed = std::move(handler); }

private:
    // Deletes whichever view is up and reports whether there was one. m_document is kept, for
    // ShowText to replace.
    bool DropViews()
    {
        const bool had = m_editor || m_log;
        if (m_log) {
            m_log->Close();
            delete m_log;
            m_log = nullptr;
        }
        delete m_editor;
        m_editor = nullptr;
        m_highlights.reset();
        return had;
    }
    // Reports a replaced view, and stays silent for the first one, since nothing could have been
    // searched before it. The callers put the new view in place beforehand, so the handler finds
    // the new editor or log when it asks.
    void Switched(bool switched)
    {
        if (switched && m_changed) {
            // Called through a copy, so a handler that installs another one with
            // SetSearchContentChanged does not destroy the function that is running.
            const std::function<void()> changed = m_changed;
            changed();
        }
    }

    QVBoxLayout* m_layout = nullptr;
    TextEdit::TextEditor* m_editor = nullptr;
    std::shared_ptr<TextEdit::TextDocument> m_document;
    std::shared_ptr<Demo::Editor::SearchHighlights> m_highlights;
    Demo::Logs::LogView* m_log = nullptr;
    std::function<void()> m_changed;
    std::int64_t m_cuts = 0;
    bool m_endOnly = false;
};

class ConsoleTabSearchTest : public TabsTest
{
protected:
    // A busy machine can hold a search's thread past the text operations' time budget, and the
    // panel then rightly says its results are incomplete: these tests check full results.
    const ScopedBudget m_unhurried;

    struct Console
    {
        MainWindow* Window;
        SearchPanel* Search;
        MainWindow::WorkTab* Tab;
        FakeConsoleContent* Content;
    };

    // A shown window with an untitled tab "foo beside" and, selected, a console tab showing
    // the text.
    Console OpenConsole(const QString& text, bool endOnly = false)
    {
        MainWindow* window = MakeWindow();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        // The "foo" in this text is a hit too when every tab is searched, which the log test
        // counts on.
        window->AddUntitledTab(QStringLiteral("foo beside"), true);
        auto* content = new FakeConsoleContent();
        content->ShowText(text, endOnly);
        MainWindow::WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
        tab->IsSpecial = true;
        tab->Content = std::make_unique<ConsoleLikeContent>();
        tab->CustomTitle = QStringLiteral("sh (42)");
        tab->Item->SetContent(content);
        window->UpdateTab(tab);
        window->Select(tab);
        return {window, &TabsOf(window).Search(), tab, content};
    }
    static void Query(SearchPanel& search, const QString& pattern, bool regex = false)
    {
        // With signals blocked, slots on the two boxes do not react to the new values. The search
        // starts where the test asks for it, and not once with the new text and the old regex
        // setting.
        const QSignalBlocker quietBox(search.FindBox);
        const QSignalBlocker quietRegex(search.RegexToggle);
        search.FindBox->setText(pattern);
        search.RegexToggle->setChecked(regex);
    }
    static void KeyTo(SearchPanel& search, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        search.KeyPressed(&press);
    }
    static QString Selected(TextEdit::TextEditor* editor)
    {
        const Demo::Editor::CaretRange range = Demo::Editor::MultiCaretEditing::Primary(*editor->TextArea());
        return editor->Document()->GetText(range.Start(), range.Length());
    }
    static int SelectionStart(TextEdit::TextEditor* editor)
    {
        return Demo::Editor::MultiCaretEditing::Primary(*editor->TextArea()).Start();
    }
    // Runs F3 (or Shift+F3) through the window's keys and waits for the match selected at that start
    // (each step of a test lands somewhere else than the one before).
    void Step(Console& console, bool backward, int expectedStart)
    {
        TextEdit::TextEditor* editor = console.Content->Editor();
        KeyTo(*console.Search, Qt::Key_F3, backward ? Qt::ShiftModifier : Qt::NoModifier);
        // An empty selection does not count as arrived. With the caret still at 0 before the first
        // F3, a wait for start 0 would otherwise end before the match is found.
        EXPECT_TRUE(ProcessEventsUntil(
            [&] { return SelectionStart(editor) == expectedStart && !Selected(editor).isEmpty(); }, 10000))
            << "selection at " << SelectionStart(editor) << ", expected " << expectedStart;
    }
};

// Line starts are 0, 10, 23 and 29, the length is 42, and "error" stands at 17 and 36; the tests
// below rely on these places.
const QString ConsoleText = QStringLiteral("tick 1 ok\ntick 2 error\nplain\ntick 3 error\n");

TEST_F(ConsoleTabSearchTest, TheTextViewIsSearchedAsAReadOnlyEditorAndAShownEndIsIncomplete)
{
    struct Case
    {
        bool EndOnly;
        bool AllTabs;
        QString Status;
        int Entries;
    };
    // A console showing just the end of its output still lists both hits; the status alone
    // changes, with the note that the results are incomplete.
    const Case cases[] = {
        {false, false, QStringLiteral("Найдено 2"), 2},
        {true, false, QStringLiteral("Найдено 2 · результаты неполные"), 2},
        // Every tab: the editor tab beside it has none of the word.
        {false, true, QStringLiteral("Найдено 2"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Status.toStdString() + (c.AllTabs ? " every tab" : ""));
        Console console = OpenConsole(ConsoleText, c.EndOnly);
        SearchPanel& search = *console.Search;
        search.OpenSearchPanel(false);
        EXPECT_TRUE(search.IsOpen()) << "the window's panel searches a console's text view";
        search.AllTabsToggle->setChecked(c.AllTabs);
        Query(search, QStringLiteral("error"));
        Wait(search.FindAsync());
        EXPECT_EQ(search.SearchStatus->text(), c.Status);
        ASSERT_EQ(search.SearchResults->count(), c.Entries);
        EXPECT_EQ(search.SearchResults->item(0)->text(), QStringLiteral("sh (42) · 2: tick 2 error"));
        EXPECT_EQ(search.SearchResults->item(1)->text(), QStringLiteral("sh (42) · 4: tick 3 error"));
        // The open panel paints the console's matches; "Найти все" has no carets to place.
        EXPECT_TRUE(console.Content->Highlights()->Expression());
        EXPECT_FALSE(search.FindAllButton->isEnabled());
        delete console.Window;
    }
}

TEST_F(ConsoleTabSearchTest, F3StepsThroughTheConsoleTextAndWrapsBothWays)
{
    Console console = OpenConsole(ConsoleText);
    SearchPanel& search = *console.Search;
    search.OpenSearchPanel(false);
    Query(search, QStringLiteral("tick \\d"), true);
    const int second = int(ConsoleText.indexOf(QStringLiteral("tick 2")));
    const int third = int(ConsoleText.indexOf(QStringLiteral("tick 3")));
    // The starts run 0, 10, 29, then past the last match back to 0, and Shift+F3 from 0 wraps to
    // 29.
    Step(console, false, 0);
    EXPECT_EQ(Selected(console.Content->Editor()), QStringLiteral("tick 1"));
    Step(console, false, second);
    Step(console, false, third);
    Step(console, false, 0);
    Step(console, true, third);
    EXPECT_EQ(Selected(console.Content->Editor()), QStringLiteral("tick 3"));
    // New output does not stop the steps; they go on into it.
    console.Content->Append(QStringLiteral("tick 4 late\n"));
    // The appended line begins at the old length, 42. The selection was at 29, so the next match
    // is the new one and not a wrap to 0.
    Step(console, false, int(ConsoleText.size()));
    EXPECT_EQ(Selected(console.Content->Editor()), QStringLiteral("tick 4"));
}

TEST_F(ConsoleTabSearchTest, AListedMatchOpensAfterNewOutputButNotAfterOlderOutputWasDropped)
{
    struct Case
    {
        const char* What;
        bool Cut;
        QString Selection;
        QString Status;
    };
    const Case cases[] = {
        {"output appended", false, QStringLiteral("error"), QStringLiteral("Найдено 2")},
        {"oldest output dropped", true, QString(), SearchPanel::ChangedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Console console = OpenConsole(ConsoleText);
        SearchPanel& search = *console.Search;
        search.OpenSearchPanel(false);
        Query(search, QStringLiteral("error"));
        Wait(search.FindAsync());
        ASSERT_EQ(search.SearchResults->count(), 2);
        console.Content->Append(QStringLiteral("more error\n"));
        // Ten characters are exactly the first line with its line feed. An offset of 36 kept from
        // the search would now be ten too far, as its word has moved to 26; the panel has to
        // refuse the hit and say that the text changed.
        if (c.Cut)
            console.Content->Cut(10);
        console.Content->Editor()->Select(0, 0);
        // The checks follow without processing events, so opening a hit in a text view has to be
        // finished when the row change returns.
        search.SearchResults->setCurrentRow(1);
        EXPECT_EQ(Selected(console.Content->Editor()), c.Selection);
        EXPECT_EQ(search.SearchStatus->text(), c.Status);
        if (!c.Cut) {
            EXPECT_EQ(SelectionStart(console.Content->Editor()), ConsoleText.lastIndexOf(QStringLiteral("error")));
        }
        delete console.Window;
    }
}

TEST_F(ConsoleTabSearchTest, InLogModeTheKeysReachTheLogViewAndEveryTabSearchListsItsHits)
{
    QByteArray bytes;
    for (int i = 1; i <= 300; ++i)
        bytes += "line " + QByteArray::number(i).rightJustified(5, '0') + (i % 120 == 0 ? " foo  \n" : " plain\n");
    const QString path = WriteText(QStringLiteral("velkaris-console-test.log"), bytes);
    Console console = OpenConsole(ConsoleText);
    SearchPanel& search = *console.Search;

    // A search of the text view lists its hits; switching to the log view forgets them.
    search.OpenSearchPanel(false);
    search.AllTabsToggle->setChecked(true);
    Query(search, QStringLiteral("error"));
    Wait(search.FindAsync());
    ASSERT_EQ(search.SearchResults->count(), 2);
    console.Content->ShowLog(path);
    Demo::Logs::LogView* view = console.Content->Log();
    ASSERT_TRUE(ProcessEventsUntil([&] { return view->FirstLoadFinished() && !view->IsBusy(); }, 20000));
    view->TailTimer()->stop();
    EXPECT_EQ(search.SearchResults->count(), 0) << "the text view's hits are forgotten with it";
    EXPECT_TRUE(search.Entries().empty());

    // Every tab: the console's log is searched through its view, and a hit opens there.
    Query(search, QStringLiteral("foo"));
    Wait(search.FindAsync());
    EXPECT_EQ(search.SearchStatus->text(), QStringLiteral("Найдено 3"));
    ASSERT_EQ(search.SearchResults->count(), 3);
    EXPECT_EQ(search.SearchResults->item(2)->text(), QStringLiteral("sh (42) · 240: line 00240 foo  "));
    search.SearchResults->setCurrentRow(2);
    ASSERT_TRUE(ProcessEventsUntil([&] { return view->CurrentOffset() == Demo::Logs::FileOffset(239 * 17) && !view->IsBusy(); }, 10000));
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return view->LogText()->TextArea()->Selection()->GetText() == QStringLiteral("foo"); }, 10000));

    // Ctrl+F opens the log view's own search bar; F3 and Shift+F3 step through its hits;
    // Escape closes that bar first.
    KeyTo(search, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(view->SearchVisible());
    EXPECT_FALSE(search.IsOpen());
    view->findChild<QLineEdit*>(QStringLiteral("LogSearchText"))->setText(QStringLiteral("foo"));
    KeyTo(search, Qt::Key_F3);
    ASSERT_TRUE(ProcessEventsUntil([&] { return view->SelectedHit() == 0 && !view->IsBusy(); }, 10000));
    EXPECT_EQ(view->CurrentOffset(), Demo::Logs::FileOffset(119 * 17));
    KeyTo(search, Qt::Key_F3);
    ASSERT_TRUE(ProcessEventsUntil([&] { return view->SelectedHit() == 1 && !view->IsBusy(); }, 10000));
    KeyTo(search, Qt::Key_F3, Qt::ShiftModifier);
    ASSERT_TRUE(ProcessEventsUntil([&] { return view->SelectedHit() == 0 && !view->IsBusy(); }, 10000));
    KeyTo(search, Qt::Key_Escape);
    EXPECT_FALSE(view->SearchVisible());
}

} // namespace
} // namespace Velkaris::Testing
