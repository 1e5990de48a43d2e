// The toolbar: its seventeen buttons, which of them a tab allows, the editing buttons
// following the editor's selection and undo history, clicks that leave the editor's focus and
// selection alone, a cut that needs a selection, and closing from the bar.

#include "FakeTabContent.h"
#include "WindowTestSupport.h"

#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/MainWindowToolbar.h"
#include "window/PathGeometry.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QDialog>
#include <QClipboard>
#include <QPushButton>
#include <QTest>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::ToolbarButtonId;
using B = ToolbarButtonId;

// The helpers reduce the bar to a string of marks and put an editor on screen, so that each test
// can compare states or send real clicks.
class ToolbarTest : public WindowTest
{
protected:
    // The bar is switched on through the shared setting and then applied; changing the setting
    // alone is not relied on to show it.
    MainWindow* ToolbarWindow()
    {
        MainWindow* window = MakeWindow();
        window->Session()->SettingsLoaded = true;
        window->Session()->Settings.ShowToolbar = true;
        window->ApplyToolbarVisibility();
        return window;
    }

    // Gives one character per button, 1 for enabled, in the order of ToolbarEntries. The expected
    // strings and positions below depend on that order: index 4 is Close and index 8 is Undo.
    static QString Enabled(MainWindow& window)
    {
        QString marks;
        for (const Demo::ToolbarEntry& entry : Demo::ToolbarEntries())
            marks += window.ToolbarButton(entry.Id)->isEnabled() ? u'1' : u'0';
        return marks;
    }

    // The focus can be on the editor or on a widget inside it, such as its text area. With no
    // focused widget or no editor the answer is false.
    static bool InEditor(const TextEdit::TextEditor* editor)
    {
        QWidget* focused = QApplication::focusWidget();
        return focused && editor && (focused == editor || editor->isAncestorOf(focused));
    }

    // Waits for the editor to be there and visible before returning, because the tests go on to
    // focus it, select in it and click beside it.
    static MainWindow::WorkTab* EditorTab(MainWindow& window, const QString& text)
    {
        MainWindow::WorkTab* tab = window.AddUntitledTab(text, true);
        ProcessEventsUntil([&] { return tab->Editor && tab->Editor->isVisible(); });
        return tab;
    }
};

TEST_F(ToolbarTest, SeventeenButtonsWithTheirNamesTipsAndIconsThatNeverTakeFocus)
{
    MainWindow* window = ToolbarWindow();
    ASSERT_TRUE(window->ToolbarHost->isVisible());
    QStringList tips;
    for (const Demo::ToolbarEntry& entry : Demo::ToolbarEntries()) {
        QPushButton* button = window->ToolbarButton(entry.Id);
        ASSERT_TRUE(button) << entry.Name.toStdString();
        EXPECT_EQ(button->objectName(), QStringLiteral("Toolbar") + entry.Name);
        EXPECT_EQ(button->accessibleName(), entry.ToolTip);
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(button->size(), QSize(28, 26));
        // The icon is stored as path text; an empty result would mean a button with nothing drawn
        // on it.
        EXPECT_FALSE(Demo::PathGeometry::Parse(entry.Geometry).isEmpty()) << entry.Name.toStdString();
        tips.append(button->toolTip());
    }
    EXPECT_EQ(tips.size(), 17);
    EXPECT_EQ(tips.first(), QStringLiteral("Новая вкладка (Ctrl+N)"));
    // Positions follow the order of the entries: 12 is ZoomIn and 14 is WordWrap.
    EXPECT_EQ(tips[12], QStringLiteral("Увеличить текст (Ctrl++)"));
    EXPECT_EQ(tips[14], QStringLiteral("Перенос строк"));
    EXPECT_EQ(window->findChildren<Demo::ThemedBox*>(QStringLiteral("ToolbarDivider")).size(), 5);

    // Hidden by the setting it is kept, and shown again it is the same bar.
    QPushButton* save = window->ToolbarButton(B::Save);
    window->Session()->Settings.ShowToolbar = false;
    window->ApplyToolbarVisibility();
    EXPECT_FALSE(window->ToolbarHost->isVisible());
    window->Session()->Settings.ShowToolbar = true;
    window->ApplyToolbarVisibility();
    // Comparing the pointer shows that hiding and showing keeps the buttons instead of building
    // new ones.
    EXPECT_EQ(window->ToolbarButton(B::Save), save);
}

TEST_F(ToolbarTest, TheButtonsFollowTheTabAndTheEditor)
{
    // Order of the marks: New Open Save SaveAs Close Cut Copy Paste Undo Redo Find Replace
    // ZoomIn ZoomOut WordWrap SplitAcross SplitBelow.
    MainWindow* window = ToolbarWindow();
    Wait(window->ShowHomeAsync());
    // On the home page only New, Open, Find, the two zoom buttons and WordWrap are enabled.
    EXPECT_EQ(Enabled(*window), QStringLiteral("11000000001011100")) << "home page";

    MainWindow::WorkTab* tab = EditorTab(*window, QStringLiteral("alpha beta"));
    TextEdit::TextEditor* editor = tab->Editor;
    // Without a selection Cut and Copy are off, and a new document has nothing to undo or redo.
    // Paste stays on.
    EXPECT_EQ(Enabled(*window), QStringLiteral("11111001001111111")) << "a clean editor";

    editor->Select(0, 5);
    // The selection changes exactly two marks, Cut and Copy at positions 5 and 6.
    EXPECT_EQ(Enabled(*window), QStringLiteral("11111111001111111")) << "a selection";

    editor->Document()->Insert(0, QStringLiteral("x"));
    // Two characters from position 8 are Undo and Redo. The edit is made on the document directly,
    // so the bar must notice it without an editor command.
    EXPECT_EQ(Enabled(*window).mid(8, 2), QStringLiteral("10")) << "an edit to undo";
    editor->Undo();
    EXPECT_EQ(Enabled(*window).mid(8, 2), QStringLiteral("01")) << "an undone edit to redo";

    editor->Select(0, 5);
    editor->SetIsReadOnly(true);
    // Five characters from position 5 run from Cut to Redo. The undone edit above still leaves
    // something to redo, yet read-only mode has to switch Redo off too.
    EXPECT_EQ(Enabled(*window).mid(5, 5), QStringLiteral("01000")) << "read-only: copy only";
    editor->SetIsReadOnly(false);

    FakeContentOf(*tab).Mounting = true;
    // The flag is a plain field of the fake content, so the bar is told to refresh by hand.
    window->ToolbarRefresh(tab);
    EXPECT_EQ(Enabled(*window)[4], u'0') << "a tab being restored cannot be closed";
    FakeContentOf(*tab).Mounting = false;

    window->ToolbarRefresh(nullptr);
    // This differs from the home page only in the last two marks: with no tab the split buttons
    // are enabled.
    EXPECT_EQ(Enabled(*window), QStringLiteral("11000000001011111")) << "no tab";
}

TEST_F(ToolbarTest, AClickLeavesFocusAndSelectionInTheEditor)
{
    MainWindow* window = ToolbarWindow();
    window->activateWindow();
    // Qt reports a focus widget only for the active window, so without this wait the focus checks
    // below would see none.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isActiveWindow(); }));
    MainWindow::WorkTab* tab = EditorTab(*window, QStringLiteral("copy me please"));
    TextEdit::TextEditor* editor = tab->Editor;
    editor->TextArea()->setFocus();
    editor->Select(0, 7);
    ASSERT_TRUE(ProcessEventsUntil([&] { return InEditor(editor); }));
    // The exact widget is remembered, so that focus moving to another part of the same editor
    // would count as a change.
    QWidget* focused = QApplication::focusWidget();
    // With the clipboard empty, the text found after the click can only have come from that click.
    QApplication::clipboard()->clear();

    QTest::mouseClick(window->ToolbarButton(B::Copy), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), focused);
    EXPECT_EQ(editor->TextArea()->Selection()->Length(), 7);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copy me"));

    QTest::mouseClick(window->ToolbarButton(B::ZoomIn), Qt::LeftButton);
    // One step up from the starting size of 12.
    EXPECT_EQ(window->FontSize(), 13.0);
    EXPECT_EQ(QApplication::focusWidget(), focused);
    EXPECT_EQ(editor->TextArea()->Selection()->Length(), 7);

    const bool wrapped = window->WordWrap();
    QTest::mouseClick(window->ToolbarButton(B::WordWrap), Qt::LeftButton);
    EXPECT_EQ(window->WordWrap(), !wrapped);
    EXPECT_EQ(window->ToolbarButton(B::WordWrap)->isChecked(), window->WordWrap());
    // Toggled here without the button, to check that its pressed state follows the window's wrap
    // mode however that changes.
    window->ToggleWrap();
    EXPECT_EQ(window->ToolbarButton(B::WordWrap)->isChecked(), window->WordWrap());
}

TEST_F(ToolbarTest, CutWithoutASelectionCutsNothing)
{
    MainWindow* window = ToolbarWindow();
    MainWindow::WorkTab* tab = EditorTab(*window, QStringLiteral("first line\nsecond line\n"));
    TextEdit::TextEditor* editor = tab->Editor;
    // A selection of length 0 is just a caret inside the first line. A cut that took the whole
    // line instead, as some editors do, would change both the text and the clipboard.
    editor->Select(3, 0);
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    MainWindow::CutSelection(*editor);
    EXPECT_EQ(editor->Document()->Text(), QStringLiteral("first line\nsecond line\n"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));

    // Six characters take the space after "first" along, so "line" becomes the start of the text.
    editor->Select(0, 6);
    MainWindow::CutSelection(*editor);
    EXPECT_EQ(editor->Document()->Text(), QStringLiteral("line\nsecond line\n"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first "));
}

TEST_F(ToolbarTest, EditingCommandsRefuseAReadOnlyOrLoadingEditor)
{
    MainWindow* window = ToolbarWindow();
    MainWindow::WorkTab* tab = EditorTab(*window, QStringLiteral("text"));
    TextEdit::TextEditor* editor = tab->Editor;
    QApplication::clipboard()->setText(QStringLiteral("pasted "));
    struct Case
    {
        const char* Name;
        bool ReadOnly;
        bool Loading;
        QString Expected;
    };
    // The writable case comes last because it alone changes the text; the two before it must leave
    // "text" for it to start from.
    const Case cases[] = {
        {"read-only", true, false, QStringLiteral("text")},
        {"loading", false, true, QStringLiteral("text")},
        {"writable", false, false, QStringLiteral("pasted text")},
    };
    for (const Case& c : cases) {
        editor->SetIsReadOnly(c.ReadOnly);
        FakeContentOf(*tab).Loading = c.Loading;
        // Puts the caret at the start, so that an accepted paste gives "pasted text" and not the
        // reverse.
        editor->Select(0, 0);
        // The paste is handed to UseEditor, which decides whether it may run. The test therefore
        // covers that decision for a read-only editor and for a loading tab.
        window->UseEditor([](TextEdit::TextEditor& e) { e.Paste(); }, false);
        EXPECT_EQ(editor->Document()->Text(), c.Expected) << c.Name;
    }
}

TEST_F(ToolbarTest, ClosingFromTheBarFocusesTheNextTabsEditor)
{
    MainWindow* window = ToolbarWindow();
    window->activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isActiveWindow(); }));
    MainWindow::WorkTab* first = EditorTab(*window, QString());
    MainWindow::WorkTab* second = EditorTab(*window, QString());
    // The id is copied beforehand because the tab is gone once it is closed, and its pointer must
    // not be followed after that.
    const std::int64_t secondId = second->Id;
    second->Editor->TextArea()->setFocus();
    QTest::mouseClick(window->ToolbarButton(B::Close), Qt::LeftButton);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->TabsById().contains(secondId); }));
    EXPECT_EQ(window->SelectedIn(window->ActiveGroup()), first);
    // Selecting the next tab and focusing its editor are checked separately, as the focus may
    // arrive some events later.
    EXPECT_TRUE(ProcessEventsUntil([&] { return InEditor(first->Editor); }));
}

TEST_F(ToolbarTest, ClosingFromTheBarWaitsOutABatchAndACancelledCloseKeepsTheFocus)
{
    MainWindow* window = ToolbarWindow();
    window->activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isActiveWindow(); }));
    MainWindow::WorkTab* kept = EditorTab(*window, QStringLiteral("kept"));
    MainWindow::WorkTab* changed = EditorTab(*window, QStringLiteral("changed"));
    // An unsaved tab makes closing ask a question, and that question holds the batch open for the
    // checks that follow.
    changed->Dirty = true;
    changed->Editor->TextArea()->setFocus();
    ASSERT_TRUE(ProcessEventsUntil([&] { return InEditor(changed->Editor); }));
    // Looks the dialog up afresh on each call and gives null while none exists, so no pointer to a
    // closed dialog is kept.
    auto question = [&] { return window->findChild<QDialog*>(QStringLiteral("CloseUnsavedDialog")); };

    // A batch close waits on the changed tab's question: the bar's close does nothing meanwhile.
    bool batchDone = false;
    // Started without waiting, since the batch cannot end before its question is answered. Its
    // target is the tabs to the right of "kept", which here means only the changed one.
    window->Run([&]() -> QCoro::Task<> {
        co_await window->CloseTabBatchAsync(kept, MainWindow::TabCloseTarget::Right);
        batchDone = true;
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return question() != nullptr; }));
    ASSERT_TRUE(window->IsBatchClosing());
    // The clean tab, active now, is not closed from the bar while the batch runs.
    window->Select(kept);
    Wait(window->CloseFromToolbarAsync());
    EXPECT_TRUE(window->TabsById().contains(kept->Id));
    // Still one question: the refused close from the bar opened no second dialog.
    EXPECT_EQ(window->findChildren<QDialog*>(QStringLiteral("CloseUnsavedDialog")).size(), 1);
    question()->findChild<QPushButton*>(QStringLiteral("CloseUnsavedCancel"))->click();
    // Waits for the coroutine to end and for the dialog to go, so that the next question found is
    // a new one.
    ASSERT_TRUE(ProcessEventsUntil([&] { return batchDone && !question(); }));
    EXPECT_EQ(window->TabsById().size(), std::size_t(2));

    // The bar's own close of the changed tab, cancelled: the tab stays, and so does the focus.
    window->activateWindow();
    window->Select(changed);
    // The first dialog took the activation and the selection was moved, so the starting focus is
    // set up again before the click.
    changed->Editor->TextArea()->setFocus();
    ASSERT_TRUE(ProcessEventsUntil([&] { return InEditor(changed->Editor); }));
    QTest::mouseClick(window->ToolbarButton(B::Close), Qt::LeftButton);
    ASSERT_TRUE(ProcessEventsUntil([&] { return question() != nullptr; }));
    question()->findChild<QPushButton*>(QStringLiteral("CloseUnsavedCancel"))->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !question(); }));
    EXPECT_TRUE(window->TabsById().contains(changed->Id));
    // The question was the active window; the window manager hands activation back.
    window->activateWindow();
    // Where the focus lands also depends on the window manager, so a failure prints the focused
    // widget's class and whether the window is active.
    EXPECT_TRUE(ProcessEventsUntil([&] { return InEditor(changed->Editor); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus")
        << " active: " << window->isActiveWindow();
}

} // namespace
} // namespace Velkaris::Testing
