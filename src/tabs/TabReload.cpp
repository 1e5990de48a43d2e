/*
 * Reads a tab's file again and puts the result into the tab. ReloadAsync refuses unsaved work,
 * attaches a log tab anew, and sends an editor tab through a pool read to ApplyEditorReloadAsync
 * and on to ReplaceEditorFromDisk. Path, editor and revision are noted before the read and
 * compared after it, so a result that no longer fits is dropped. When the encoding stays the same,
 * the views of the document, in other windows too, get one new document together.
 */
#include "tabs/TabReload.h"

#include "documents/DocumentFiles.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "tabs/RecoveryTabs.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QPointer>

namespace Velkaris::Demo {

namespace {

// The parameters are values because they must live in the coroutine frame while the pool works;
// the awaiting frame also keeps the result that the lambda fills by reference.
QCoro::Task<LoadedDocument> ReadOnPool(QString path, std::optional<TextEncodingKind> encoding, std::stop_token token)
{
    std::optional<LoadedDocument> loaded;
    auto read = [&loaded, path, encoding, token] { loaded = DocumentFiles::Read(path, encoding, token); };
    co_await Platform::RunOnPool(read);
    // Relies on the wait throwing when the read failed, since an empty optional must not be
    // dereferenced.
    co_return std::move(*loaded);
}

bool IsSelected(MainWindow& window, const MainWindow::WorkTab* tab)
{
    return !window.HomeShown() && window.SelectedIn(window.ActiveGroup()) == tab;
}

} // namespace

void TabReload::ReloadActive(std::optional<TextEncodingKind> encoding)
{
    MainWindow& window = m_tabs.Window();
    if (window.HomeShown())
        return;
    MainWindow::WorkTab* tab = window.SelectedIn(window.ActiveGroup());
    if (!tab)
        return;
    window.Run([this, ref = TabRef(tab), encoding]() -> QCoro::Task<> {
        // Looked up again when the command runs, because the tab may be gone by then.
        if (m_tabs.CurrentTab(ref))
            co_await ReloadAsync(ref, encoding);
    });
}

// An empty encoding asks for detection. A tab without a file, or one being saved or closed, is
// passed over silently, while unsaved text throws so that the caller can report it.
QCoro::Task<> TabReload::ReloadAsync(TabRef ref, std::optional<TextEncodingKind> encoding)
{
    MainWindow& window = m_tabs.Window();
    MainWindow::WorkTab* tab = m_tabs.CurrentTab(ref);
    if (!tab || !tab->Path || tab->IsSaving() || tab->IsBusy)
        co_return;
    if (tab->Dirty)
        throw Platform::Error(Platform::ErrorKind::InvalidOperation, SaveFirstMessage);
    // A log tab has no editor text to replace. A pending page edit throws, a paged draft is left
    // alone without a message, and anything else is attached again with its captured state and the
    // requested encoding.
    if (auto view = TabLogView(*tab)) {
        if (view->HasPendingEdit())
            throw Platform::Error(Platform::ErrorKind::InputOutput, PageEditsMessage);
        if (TabPagedDraft(*tab))
            co_return;
        DocumentContentFor(*tab).File.AutoDetectEncoding = !encoding.has_value();
        Logs::LogTabState state = view->CaptureState();
        state.Encoding = encoding;
        m_tabs.Logs().AttachLog(tab, *tab->Path, encoding, state, std::nullopt, std::nullopt, false, nullptr);
        co_return;
    }
    if (!tab->Editor)
        co_return;
    // A QCoro task starts at once, so the read is already under way when the revision is noted.
    // Both happen without a return to the event loop, so no typing falls in between.
    QCoro::Task<LoadedDocument> read = ReadOnPool(*tab->Path, encoding, window.WindowToken());
    co_await ApplyEditorReloadAsync(ref, tab->Editor.data(), std::move(read), !encoding.has_value());
}

QCoro::Task<> TabReload::ApplyEditorReloadAsync(TabRef ref, TextEdit::TextEditor* editor,
                                                QCoro::Task<LoadedDocument> read, bool autoDetect)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    // The read is awaited in any case: a ref that is empty now stays empty.
    MainWindow::WorkTab* tab = m_tabs.CurrentTab(ref);
    // A revision of 7 noted here and 8 found after the read drops the result, even when the tab is
    // not marked modified at that moment.
    const std::int64_t revision = tab ? TabRevision(*tab) : 0;
    const std::optional<QString> path = tab ? tab->Path : std::nullopt;
    QPointer<TextEdit::TextEditor> guarded(editor);
    LoadedDocument loaded = co_await std::move(read);
    tab = self && !window.IsClosed() ? m_tabs.CurrentTab(ref) : nullptr;
    // These cases end without a message: the tab is gone or busy, or now has another editor or
    // another file.
    if (!tab || tab->IsBusy || !guarded || tab->Editor != guarded || tab->Path != path)
        co_return;
    if (tab->Dirty || TabRevision(*tab) != revision) {
        if (IsSelected(window, tab))
            window.SetStatus(ChangedMessage);
        co_return;
    }
    // Empty when the encoding was detected; for a named encoding it carries the one the file was
    // read in.
    const std::optional<TextEncodingKind> readEncoding =
        autoDetect ? std::nullopt : std::optional<TextEncodingKind>(loaded.Encoding);
    ReplaceEditorFromDisk(tab, editor, loaded, readEncoding, std::nullopt, false);
    // The views are asked for after the replacement, because the tab may have changed to another
    // document in it.
    for (const EditorAttachment::View& view : m_tabs.Editors().DocumentViews(tab))
        DocumentContentFor(*view.second).File.AutoDetectEncoding = autoDetect;
}

void TabReload::ReplaceEditorFromDisk(MainWindow::WorkTab* tab, TextEdit::TextEditor*, const LoadedDocument& loaded,
                                      std::optional<TextEncodingKind> readEncoding, std::optional<QString> diskStatus,
                                      bool preserve, std::shared_ptr<TextEdit::TextDocument> built)
{
    MainWindow& window = m_tabs.Window();
    if (preserve && tab->Document) {
        // The local text goes first, so nothing below can lose it.
        const EditorViewState view = RecoveryTabs::CaptureEditorView(tab);
        MainWindow::WorkTab* draft = m_tabs.Recovery().AddExternalDraft(tab, tab->Document);
        RecoveryTabs::RestoreEditorView(draft, view);
    }
    // When sharing succeeds the tab needs only its disk status, and neither the loaded text nor a
    // prepared document is used.
    if (loaded.Encoding != TabFormat(*tab).Encoding &&
        m_tabs.Editors().TryShareFileEditor(tab, loaded.Encoding, std::nullopt)) {
        DocumentContentFor(*tab).File.DiskStatus = diskStatus;
        FileWatching::ShowTabStatus(window, tab);
        return;
    }
    // One new document for every view when the encoding stays; else this tab alone changes.
    std::vector<EditorAttachment::View> views;
    // Views with the old encoding must not receive a text decoded in another one. In that case the
    // list stays empty and is filled below with this tab alone.
    if (loaded.Encoding == TabFormat(*tab).Encoding)
        views = m_tabs.Editors().DocumentViews(tab);
    if (views.empty())
        views.emplace_back(&window, tab);
    // Made once before the loop and given to each view, so they go on sharing one document.
    std::shared_ptr<TextEdit::TextDocument> document =
        built ? std::move(built) : std::make_shared<TextEdit::TextDocument>(loaded.Text);
    for (const EditorAttachment::View& view : views) {
        MainWindow* owner = view.first;
        MainWindow::WorkTab* shown = view.second;
        // A view may sit in another window, whose own DocumentTabs has to attach the document.
        DocumentTabs* tabs = DocumentTabs::Of(*owner);
        if (!tabs)
            continue;
        // View state and focus are taken before the attachment replaces the content they describe,
        // and put back after it.
        const EditorViewState state = RecoveryTabs::CaptureEditorView(shown);
        const bool hadFocus = shown->Editor && shown->Editor->isAncestorOf(QApplication::focusWidget());
        // Raising the revision also makes a reload still waiting in ApplyEditorReloadAsync drop
        // its older read.
        ++DocumentContentFor(*shown).Revision;
        tabs->Open().AttachDiskSnapshot(shown, loaded, document, readEncoding);
        DocumentContentFor(*shown).File.DiskStatus = diskStatus;
        RecoveryTabs::RestoreEditorView(shown, state);
        if (IsSelected(*owner, shown)) {
            if (hadFocus)
                owner->QueueEditorFocus(shown, nullptr);
            // A disk status takes the place of the plain message about the reload.
            if (diskStatus)
                FileWatching::ShowTabStatus(*owner, shown);
            else
                owner->SetStatus(ReloadedMessage);
        }
    }
}

} // namespace Velkaris::Demo
