/*
 * Closes a tab in two layers and gives the keyboard focus back afterwards. TryCloseTabAsync
 * refuses a close that cannot start, marks the tab busy and blocks its input; CloseCoreAsync then
 * resolves a pending page, asks about unsaved text, records the tab and removes it. Other code
 * runs during the waits, so the tab is looked up again through its TabRef before it is used, and a
 * null result ends the close. Focus requests are queued on the window's event loop and dropped
 * when the focus has moved elsewhere meanwhile.
 */
#include "tabs/TabClosing.h"

#include "editor/DocumentAddOns.h"
#include "editor/JsonFolding.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "ui/StyleClasses.h"
#include "window/DocumentTabItem.h"
#include "window/WindowWidgets.h"

#include <QApplication>
#include <QCoroSignal>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Velkaris::Demo {

namespace {

// isAncestorOf is false for the widget itself, so equality is tested separately. A null on either
// side gives false.
bool Within(const QWidget* widget, const QWidget* container)
{
    return widget && container && (widget == container || container->isAncestorOf(widget));
}

// The unsaved-text question. Cancel comes first and is the default button, so neither
// Escape nor Enter closes the tab.
QDialog* BuildCloseQuestion(MainWindow& window, const QString& fileName, QPushButton*& cancel)
{
    auto* text = new QLabel(QStringLiteral("Вкладка «") + fileName + QStringLiteral("» содержит несохранённый текст."));
    text->setObjectName(QStringLiteral("CloseUnsavedText"));
    text->setWordWrap(true);
    // Handed out through the reference so that the caller can focus it once the dialog is shown.
    cancel = MainWindow::Button(QStringLiteral("Отмена"), nullptr);
    cancel->setObjectName(QStringLiteral("CloseUnsavedCancel"));
    StyleClasses::Add(cancel, StyleClass::FocusQuiet);
    QPushButton* close = MainWindow::Button(QStringLiteral("Закрыть"), nullptr);
    close->setObjectName(QStringLiteral("CloseUnsavedConfirm"));
    StyleClasses::Add(close, StyleClass::FocusDanger);
    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({text});
    panel->addWidget(MainWindow::Row({cancel, close}));
    content->setLayout(panel);
    QDialog* dialog = MainWindow::Dialog(QStringLiteral("Закрыть без сохранения?"), content, 430, false, &window);
    dialog->setObjectName(QStringLiteral("CloseUnsavedDialog"));
    cancel->setAutoDefault(true);
    cancel->setDefault(true);
    // Without auto-default this button does not become the dialog's default on taking the focus,
    // so Cancel keeps that role.
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    return dialog;
}

} // namespace

// Reads the window through m_tabs, so after a wait a caller tests its own QPointer to the window
// first.
MainWindow::WorkTab* TabClosing::StillOpen(const TabRef& ref) const
{
    const MainWindow& window = m_tabs.Window();
    return !window.IsClosing() && !window.IsClosed() ? m_tabs.CurrentTab(ref) : nullptr;
}

// True only when the tab was removed. A refusal, a declined question and a tab that vanished
// meanwhile give false; a failure is rethrown once the tab has been made usable again.
QCoro::Task<bool> TabClosing::TryCloseTabAsync(TabRef ref)
{
    MainWindow& window = m_tabs.Window();
    MainWindow::WorkTab* tab = m_tabs.CurrentTab(ref);
    // These cases refuse without a status text. An open question blocks closing for the whole
    // window, not just for the tab it asks about.
    if (window.IsClosing() || window.IsClosed() || window.IsSwitchingWorkspace() || !tab ||
        window.IsCloseQuestionOpen() || tab->IsBusy || tab->IsMounting())
        co_return false;
    // A recovered page being written as a draft exists nowhere else yet.
    if ((tab->IsLoading() && tab->DeferredTab && tab->DeferredTab->DraftRef) || m_tabs.Recovery().IsPersistingPage(tab)) {
        window.SetStatus(DraftLoadingRefusal);
        co_return false;
    }
    auto view = TabLogView(*tab);
    // Unsaved page edits are asked about below; only a page save being written refuses.
    if (tab->IsSaving() || (view && view->PageSaveRunning())) {
        // The tab is brought forward before the refusal, so the window's status line speaks of the
        // tab on screen.
        window.Select(tab);
        window.SetStatus(SavingRefusal);
        co_return false;
    }

    // Becomes null if the window is destroyed during the wait, when the window reference and the
    // raw tab pointer must not be touched.
    QPointer<MainWindow> self(&window);
    // No wait lies between the checks above and this mark, so a second close of the same tab is
    // refused there. Saving, reloading and queued focus requests test the same mark.
    tab->IsBusy = true;
    FocusRequest focus;
    QPointer<QWidget> focused = QApplication::focusWidget();
    // Determined before the editor is disabled, because that moves the focus away. Unless the user
    // was typing in this tab while it was on screen, focus stays empty and CloseCoreAsync moves no
    // focus.
    const bool typing = tab->Editor && Within(focused, tab->Editor->TextArea()) && !window.HomeShown() &&
                        window.SelectedIn(window.ActiveGroup()) == tab;
    if (typing)
        focus = CaptureEditorFocusRequest();
    // The editor takes no input while the close is decided.
    QPointer<TextEdit::TextEditor> editor = tab->Editor;
    // Kept so that an editor which was already disabled before the close is not enabled by a
    // declined one.
    const bool wasEnabled = editor && editor->isEnabled();
    if (editor)
        editor->setEnabled(false);
    if (view)
        view->SetWindowCloseInputBlocked(true);

    bool closed = false;
    // Held back until the tab is restored below, then rethrown for the caller.
    std::exception_ptr failure;
    try {
        closed = co_await CloseCoreAsync(ref, focus);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever the outcome, a tab that is still there is usable again.
    tab = self && !closed ? m_tabs.CurrentTab(ref) : nullptr;
    if (tab) {
        {
            tab->IsBusy = false;
            // While the window itself is closing, the input stays blocked and only the busy mark
            // is lifted.
            if (!window.IsClosing()) {
                if (auto current = TabLogView(*tab))
                    current->SetWindowCloseInputBlocked(false);
                // The tab may have got another editor during the wait; only the one disabled above
                // is enabled again.
                if (editor && tab->Editor == editor) {
                    editor->setEnabled(wasEnabled);
                    // Disabling the editor moved the focus away; a kept tab gets it back.
                    if (typing && focused && wasEnabled)
                        focused->setFocus(Qt::OtherFocusReason);
                }
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return closed;
}

// Runs in a fixed order: pending page, question, closed-tab history, recent files, removal. Up to
// the removal the tab is checked again after each wait, and false means this call did not remove
// it. The focus reference points at a local of TryCloseTabAsync, which lives on because that
// coroutine awaits this one.
QCoro::Task<bool> TabClosing::CloseCoreAsync(TabRef ref, FocusRequest& focus)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    if (!co_await m_tabs.ResolvePendingPageAsync(ref))
        co_return false;
    MainWindow::WorkTab* tab = self ? StillOpen(ref) : nullptr;
    if (!tab)
        co_return false;
    // Untitled texts and paged drafts go to the closed-tab history instead.
    if (tab->Dirty && tab->Path && !TabPagedDraft(*tab)) {
        const QString fileName = QFileInfo(*tab->Path).fileName();
        // Makes TryCloseTabAsync refuse other tabs of this window until the answer is in. The flag
        // is cleared after a failure too, before the rethrow; otherwise no tab here could be
        // closed any more.
        window.SetCloseQuestionOpen(true);
        bool answer = false;
        std::exception_ptr failure;
        try {
            answer = co_await AskCloseUnsavedAsync(fileName);
        } catch (...) {
            failure = std::current_exception();
        }
        // Without the window there is no flag left to clear, so this test comes before the
        // reference is used.
        if (!self)
            co_return false;
        window.SetCloseQuestionOpen(false);
        if (failure)
            std::rethrow_exception(failure);
        if (!answer)
            co_return false;
    }
    if (!StillOpen(ref))
        co_return false;
    // Recorded before the removal, while ref still finds the tab.
    co_await m_tabs.RememberClosedAsync(ref, false, false);
    if (!self || !StillOpen(ref))
        co_return false;
    // A message from here does not stop the close. It is kept and shown at the very end, if the
    // window is still open.
    const std::optional<QString> message = co_await m_tabs.Open().RecordRecentAsync(ref);
    tab = self ? StillOpen(ref) : nullptr;
    if (!tab)
        co_return false;

    // Taken before the strip's selection moves, after which the tab would no longer be the
    // selected one.
    const bool wasActive = !window.HomeShown() && window.SelectedIn(window.ActiveGroup()) == tab;
    if (WorkspaceTabs* strip = tab->Item ? tab->Item->Strip() : nullptr;
        strip && strip->SelectedItem() == tab->Item && strip->Count() > 1) {
        // The neighbour on the left takes over; the first tab hands over to the second.
        const int index = strip->IndexOf(tab->Item);
        // With the closing tab at index 2 the item at 1 is chosen; at index 0 it is also the item
        // at 1, which exists because Count() is above 1.
        strip->SetSelectedItem(strip->ItemAt(index > 0 ? index - 1 : 1));
    }
    window.RemoveTab(tab);
    // The tab pointer is not used past the removal; the focus goes to whichever tab is selected
    // now.
    if (wasActive && focus && !window.HomeShown())
        if (MainWindow::WorkTab* next = window.SelectedIn(window.ActiveGroup()))
            focus(next);
    if (window.TabsById().empty())
        co_await window.ShowHomeAsync();
    if (self && message && !window.IsClosed())
        window.SetStatus(*message);
    co_return true;
}

// CloseQuestion, when set, answers in place of the dialog. Otherwise the code passed to done()
// decides, and only Accepted closes the tab.
QCoro::Task<bool> TabClosing::AskCloseUnsavedAsync(QString fileName)
{
    if (CloseQuestion)
        co_return co_await CloseQuestion(fileName);
    QPushButton* cancel = nullptr;
    QPointer<QDialog> dialog = BuildCloseQuestion(m_tabs.Window(), fileName, cancel);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    cancel->setFocus(Qt::OtherFocusReason);
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    // The coroutine can resume from inside the dialog's own signal, so the deletion is left to the
    // event loop.
    if (dialog)
        dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

// The focused widget is held weakly and turns null if it is destroyed before the request is used.
// The returned function also holds this object by pointer, so it must not outlive it.
TabClosing::FocusRequest TabClosing::CaptureEditorFocusRequest()
{
    QPointer<QWidget> previous = QApplication::focusWidget();
    return [this, previous](MainWindow::WorkTab* tab) { QueueEditorFocus(tab, previous.data()); };
}

// Aims at the editor the tab has now. If that editor is replaced before the request runs, the
// chooser returns null and nothing is focused.
void TabClosing::QueueEditorFocus(MainWindow::WorkTab* tab, QWidget* previous)
{
    if (!tab->Editor)
        return;
    QPointer<TextEdit::TextEditor> editor = tab->Editor;
    QueueTabFocus(tab, previous, [editor](MainWindow::WorkTab* target) -> QWidget* {
        return editor && target->Editor == editor ? editor->TextArea() : nullptr;
    });
}

// The conditions are tested when the request runs, not when it is queued, so the window, the tab
// and the remembered widget are held in forms that can turn out empty by then.
void TabClosing::QueueTabFocus(MainWindow::WorkTab* tab, QWidget* previous,
                               std::function<QWidget*(MainWindow::WorkTab*)> chooser)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> owner(&window);
    QPointer<QWidget> remembered(previous);
    // Runs after pending layout, before further input: the request sees where the user
    // put the focus meanwhile and never takes it from there.
    QMetaObject::invokeMethod(
        &window,
        [owner, remembered, ref = TabRef(tab), chooser = std::move(chooser)] {
            if (!owner || owner->IsClosing() || owner->IsClosed())
                return;
            // A tab that belongs to another window by now, or is busy with a close, gets no focus
            // from here.
            MainWindow::WorkTab* focusing = ref.Get();
            if (!focusing || !owner->Owns(*focusing) || focusing->IsBusy)
                return;
            if (owner->HomeShown() || owner->SelectedIn(owner->ActiveGroup()) != focusing)
                return;
            // A window not active yet (a new one the window manager has still to activate)
            // keeps the request as its focus widget, which takes the focus on activation.
            QWidget* now = owner->isActiveWindow() ? QApplication::focusWidget() : owner->focusWidget();
            // The focus counts as untouched when it is nowhere, on the window itself, where it was
            // when remembered, or within the tab's own item. If the user has clicked into a search
            // field meanwhile, none of these holds and the request is dropped.
            const bool untouched = !now || now == owner.data() || (remembered && now == remembered.data()) ||
                                   Within(now, focusing->Item);
            if (!untouched)
                return;
            QWidget* target = chooser ? chooser(focusing) : nullptr;
            // Qt would keep a focus request for a hidden widget until it is shown, which could
            // then pull the focus away late.
            if (target && target->isVisible())
                target->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void TabClosing::SelectText(MainWindow::WorkTab* tab, int start, int length, bool focus, TextEdit::TextEditor* editor)
{
    if (focus)
        m_tabs.Window().Select(tab);
    if (!editor)
        editor = tab->Editor;
    if (!editor || !editor->Document())
        return;
    const int textLength = editor->Document()->TextLength();
    // Start is clamped first because the room left for length depends on it, and this keeps the
    // second upper bound from going negative. In a text of 10, start 8 with length 5 becomes 8 and
    // 2; start 12 becomes 10 with length 0.
    start = std::clamp(start, 0, textLength);
    length = std::clamp(length, 0, textLength - start);
    // A selection is never left hidden in a collapsed fold.
    if (const std::shared_ptr<Editor::DocumentAddOns> addOns = Editor::DocumentAddOns::For(*editor))
        addOns->Folding().Reveal(start);
    editor->Select(start, length);
    if (focus)
        editor->setFocus(Qt::OtherFocusReason);
}

} // namespace Velkaris::Demo
