/*
 * Swaps a tab's editor or earlier log view for a new log view and keeps the tab's copied state in
 * step with it. AttachLog creates the view first, then clears out the old content, stores the new
 * view in the tab's content record and subscribes to its events. Those handlers find the tab again
 * by id and act only while it still shows that same view. The subscriptions end through the tab's
 * clean-up list, which the next AttachLog or CloseLogView empties.
 */
#include "tabs/LogMode.h"

#include "platform/Errors.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "tabs/PagedLogView.h"
#include "textedit/TextEditor.h"
#include "ui/FocusTheme.h"
#include "window/WindowWidgets.h"

#include <QPointer>

namespace Velkaris::Demo {

namespace {

LogView::Factory& Installed()
{
    // One factory for the whole process, created empty on first use; while it is empty, AttachLog
    // falls back to MakePagedLogView.
    static LogView::Factory factory;
    return factory;
}

} // namespace

void LogView::SetFactory(Factory factory)
{
    Installed() = std::move(factory);
}

const LogView::Factory& LogView::CurrentFactory()
{
    // A reference to the shared slot, so a later SetFactory changes what it refers to.
    return Installed();
}

void LogMode::AttachLog(MainWindow::WorkTab* tab, const QString& path, std::optional<TextEncodingKind> encoding,
                        std::optional<Logs::LogTabState> state, std::optional<QString> title,
                        std::optional<std::int64_t> startOffset, bool preserve, QObject* console)
{
    MainWindow& window = m_tabs.Window();
    // Noted before the default state is filled in, because word wrap comes from the window only
    // when the caller gave no state.
    const bool stateGiven = state.has_value();
    if (!state) {
        state.emplace();
        state->AutoRefresh = TabFollowsDisk(*tab);
    }
    // The log viewer's own view unless another factory was installed (tests install fakes).
    const LogView::Factory& factory = LogView::CurrentFactory();
    // Created before the tab is touched: if opening the file throws here, the editor or previous
    // view is still in place.
    std::shared_ptr<LogView> view = factory ? factory(path, encoding, *state, title, startOffset, console)
                                            : MakePagedLogView(path, encoding, *state, title, startOffset, console);
    view->SetWordWrap(stateGiven ? state->WordWrap : window.WordWrap());
    // Local edits move to a recovery tab first: a refusal there leaves them in the editor.
    if (preserve && tab->Editor)
        m_tabs.Recovery().PreserveEditorDraft(tab, RecoveryTabs::CaptureEditorView(tab));
    LogContent& log = DocumentContentFor(*tab).Log;
    if (auto previous = log.View)
        previous->Close();
    log.View.reset();
    m_tabs.DetachEditor(tab);
    // What is left on the clean-up list belonged to the previous view.
    std::vector<std::function<void()>> leftover;
    // The list is swapped out before it runs, so an action that changes the tab's list cannot
    // disturb this loop.
    leftover.swap(DocumentContentFor(*tab).Disposers);
    for (auto& action : leftover)
        if (action)
            action();
    view->SetFont(window.SelectedFont().value_or(FocusTheme::EditorFontFamily()), window.FontSize());
    log.View = view;
    log.Widget = view->Widget();
    ReadViewState(tab, *view);
    // A view attached while the window closes or the tab is busy must start out with its input
    // blocked.
    if (window.IsClosing() || tab->IsBusy)
        view->SetWindowCloseInputBlocked(true);
    // Without a title the view shows a file, so the tab takes over the encoding the view reports;
    // the line ending fields keep their values.
    if (!title) {
        Editor::EditorFileFormat& format = DocumentContentFor(*tab).Format;
        format = Editor::EditorFileFormat::FromShared(view->Encoding(), format.Ending, format.MixedEndings);
        if (encoding)
            DocumentContentFor(*tab).File.EncodingOverride = encoding;
    }
    DocumentContentFor(*tab).IsAttachingLog = !view->FirstLoadFinished();
    tab->RefreshHeaderMark();
    // The handlers keep the id and not the tab pointer: a tab closed in the meantime is then
    // simply not found.
    const std::int64_t id = tab->Id;
    QPointer<MainWindow> owner(&window);
    // Weak, because the view stores callbacks that hold this pointer; a shared one would keep the
    // view alive through itself.
    std::weak_ptr<LogView> weak = view;
    auto findTab = [owner, id]() -> MainWindow::WorkTab* {
        if (!owner)
            return nullptr;
        auto found = owner->TabsById().find(id);
        return found == owner->TabsById().end() ? nullptr : found->second.get();
    };
    // False once the tab has received another view, so late events of a replaced view are ignored.
    auto shows = [weak](MainWindow::WorkTab* current) {
        auto locked = weak.lock();
        return current && locked && TabLogView(*current) == locked;
    };
    // Unsaved page text that a change on disk takes out of the view goes to a recovery tab.
    view->SetPageDraftCallback([this, findTab, shows](const QString& text) {
        if (MainWindow::WorkTab* current = findTab(); shows(current))
            m_tabs.Recovery().PreservePageDraft(current, text);
    });
    if (DocumentContentFor(*tab).IsAttachingLog) {
        window.Run([weak, findTab, shows]() -> QCoro::Task<> {
            // Held strongly across the await, so the view outlives its own first load even if the
            // tab drops it.
            std::shared_ptr<LogView> first = weak.lock();
            if (!first)
                co_return;
            co_await first->FirstLoadAsync();
            if (MainWindow::WorkTab* current = findTab(); shows(current)) {
                DocumentContentFor(*current).IsAttachingLog = false;
                current->RefreshHeaderMark();
            }
        });
    }
    // Shared pointers, because the clean-up action is a std::function and must be copyable.
    auto statusChanged = std::make_shared<TextEdit::EventConnection>(
        view->StatusChanged().Add([owner, findTab, shows](const QString& text) {
            MainWindow::WorkTab* current = findTab();
            // Only the selected tab of the active group may write the status line. A tab that was
            // found also proves that the owner is alive. Empty text falls back to the path.
            if (shows(current) && !owner->HomeShown() && owner->SelectedIn(owner->ActiveGroup()) == current)
                owner->SetStatus(text.isEmpty() ? current->Path.value_or(QString()) : text);
        }));
    auto positionChanged = std::make_shared<TextEdit::EventConnection>(view->TextPositionChanged().Add([owner, findTab, shows] {
        MainWindow::WorkTab* current = findTab();
        if (shows(current) && !owner->HomeShown() && owner->SelectedIn(owner->ActiveGroup()) == current)
            owner->UpdateStatus(current);
    }));
    // The tab menu, the toolbar's save and a drag read the view's page state from the tab.
    auto pageStateChanged = std::make_shared<TextEdit::EventConnection>(view->PageStateChanged().Add([owner, findTab, weak] {
        MainWindow::WorkTab* current = findTab();
        const std::shared_ptr<LogView> locked = weak.lock();
        if (!current || !locked || TabLogView(*current) != locked)
            return;
        // The copy is refreshed for a background tab too; only the toolbar depends on the
        // selection.
        ReadViewState(current, *locked);
        if (!owner->HomeShown() && owner->SelectedIn(owner->ActiveGroup()) == current)
            owner->RefreshToolbar();
    }));
    // The connections live as long as the view is the tab's.
    DocumentContentFor(*tab).Disposers.push_back([statusChanged, positionChanged, pageStateChanged] {
        statusChanged->Disconnect();
        positionChanged->Disconnect();
        pageStateChanged->Disconnect();
    });
    tab->Item->SetContent(view->Widget());
    window.UpdateTab(tab);
}

void LogMode::ReadViewState(MainWindow::WorkTab* tab, const LogView& view)
{
    // These are copies, so they go stale unless this runs again after the view's page state
    // changes.
    LogContent& log = DocumentContentFor(*tab).Log;
    log.EditsPages = view.EditLoadedPages();
    log.HasPendingEdit = view.HasPendingEdit();
    log.CanFilterLevels = view.CanFilterLevels();
}

void LogMode::CloseLogView(MainWindow::WorkTab* tab)
{
    if (DocumentContent* content = DocumentContentOf(*tab)) {
        LogContent& log = content->Log;
        if (auto view = log.View) {
            view->Close();
            log.View.reset();
        }
        log.Widget = nullptr;
        // Reset along with the view, so that readers of the tab do not see the page state of a
        // closed one.
        log.EditsPages = log.HasPendingEdit = log.CanFilterLevels = false;
    }
    std::vector<std::function<void()>> leftover;
    // Runs even if the tab had no view, as the list is kept apart from it.
    leftover.swap(DocumentContentFor(*tab).Disposers);
    for (auto& action : leftover)
        if (action)
            action();
}

} // namespace Velkaris::Demo
