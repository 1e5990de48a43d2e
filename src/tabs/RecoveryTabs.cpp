/*
 * Moves unsaved text out of a tab into a new tab beside it and carries the caret, selection and
 * scroll position along. The new tab is made first, then receives the document and the source's
 * format, and is marked unsaved last. Text small enough for an editor is attached directly; a
 * larger page is handed to a task that writes it as a draft.
 */
#include "tabs/RecoveryTabs.h"

#include "platform/Errors.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/OpenPipeline.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <algorithm>

namespace Velkaris::Demo {

std::optional<std::pair<const std::map<std::int64_t, std::unique_ptr<MainWindow::WorkTab>>*, StorageService*>>
RecoveryTabs::FindTabWorkspace(const MainWindow::WorkTab* tab) const
{
    // The closed window is ruled out before it is asked about the tab. The pointers returned refer
    // to the window's own members and must not be kept beyond it.
    MainWindow& window = m_tabs.Window();
    if (window.IsClosed() || !tab || !window.Owns(*tab))
        return std::nullopt;
    return std::make_pair(&window.TabsById(), &window.SessionStorage());
}

MainWindow::WorkTab* RecoveryTabs::AddRecoveryTab(MainWindow::WorkTab* tab)
{
    // Checked before anything is added, so a refusal throws with the window unchanged.
    if (!FindTabWorkspace(tab))
        throw Platform::Error(Platform::ErrorKind::InvalidOperation, WorkspaceClosedMessage);
    MainWindow::WorkTab* made = m_tabs.Window().AddTabTo(tab->Group, std::nullopt, false);
    DocumentContentFor(*made);
    return made;
}

MainWindow::WorkTab* RecoveryTabs::AddExternalDraft(MainWindow::WorkTab* tab,
                                                    std::shared_ptr<TextEdit::TextDocument> document)
{
    MainWindow::WorkTab* draft = AddRecoveryTab(tab);
    DocumentContentFor(*draft).Format = TabFormat(*tab);
    m_tabs.Editors().AttachEditor(draft, std::move(document), false);
    // The text exists nowhere else now.
    draft->Dirty = true;
    DocumentContentFor(*draft).RestoredDirty = true;
    m_tabs.Window().UpdateTab(draft);
    return draft;
}

// A throw while the new tab is made leaves the source's editor attached. When there is no document
// to detach, the new tab is removed again and null is returned, so callers must test the result.
MainWindow::WorkTab* RecoveryTabs::PreserveEditorDraft(MainWindow::WorkTab* tab, const EditorViewState& view)
{
    MainWindow::WorkTab* draft = AddRecoveryTab(tab);
    std::shared_ptr<TextEdit::TextDocument> document = m_tabs.DetachEditor(tab);
    if (!document) {
        m_tabs.Window().RemoveTab(draft);
        return nullptr;
    }
    DocumentContentFor(*draft).Format = TabFormat(*tab);
    m_tabs.Editors().AttachEditor(draft, std::move(document), false);
    draft->Dirty = true;
    DocumentContentFor(*draft).RestoredDirty = true;
    m_tabs.Window().UpdateTab(draft);
    // Comes last because it needs the editor and document attached above.
    RestoreEditorView(draft, view);
    return draft;
}

void RecoveryTabs::PreservePageDraft(MainWindow::WorkTab* tab, const QString& text)
{
    MainWindow& window = m_tabs.Window();
    if (!OpenPipeline::IsOversizedEditorText(text)) {
        AddExternalDraft(tab, std::make_shared<TextEdit::TextDocument>(text));
        window.Run([&window] { return window.SaveSessionAsync(); });
        return;
    }
    MainWindow::WorkTab* draft = AddRecoveryTab(tab);
    const std::int64_t id = draft->Id;
    // The task carries the id rather than the pointer and looks the tab up when it starts, since
    // the tab may have been removed by then.
    window.Run([this, &window, id, text]() -> QCoro::Task<> {
        auto found = window.TabsById().find(id);
        if (found != window.TabsById().end())
            co_await PersistRecoveredPageAsync(found->second.get(), text);
    });
}

EditorViewState RecoveryTabs::CaptureEditorView(const MainWindow::WorkTab* tab)
{
    EditorViewState view;
    // A tab without an editor gives the default view: offsets and lengths of zero.
    if (!tab->Editor)
        return view;
    TextEdit::TextArea* area = tab->Editor->TextArea();
    view.CaretOffset = area->Caret().Offset();
    // A selection of several parts is kept as the one segment around them. With no segment the
    // length stays 0, which sends the restore to the caret.
    if (const auto& selection = area->Selection())
        if (std::optional<TextEdit::SelectionSegment> segment = selection->SurroundingSegment()) {
            view.SelectionStart = segment->StartOffset;
            view.SelectionLength = segment->Length();
        }
    view.ScrollOffset = tab->Editor->ScrollViewer()->Offset();
    return view;
}

void RecoveryTabs::RestoreEditorView(MainWindow::WorkTab* tab, const EditorViewState& view)
{
    if (!tab->Editor || !tab->Editor->Document())
        return;
    // The text may be shorter than when the view was taken. With 100 characters, a selection of 20
    // from 90 would end at 110 and is given up; a caret at 110 is then clamped to 100.
    const int length = tab->Editor->Document()->TextLength();
    if (view.SelectionLength > 0 && view.SelectionStart + view.SelectionLength <= length)
        tab->Editor->Select(view.SelectionStart, view.SelectionLength);
    else
        tab->Editor->TextArea()->Caret().SetOffset(std::clamp(view.CaretOffset, 0, length));
    // Set last, so that selecting or moving the caret cannot scroll the view away afterwards.
    tab->Editor->ScrollViewer()->SetOffset(view.ScrollOffset);
}

} // namespace Velkaris::Demo
