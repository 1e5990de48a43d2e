/*
 * Receives a window's requests about document tabs and passes them to the helper members that do
 * the work, such as opening, saving, closing and reloading. Steps that touch several helpers, such
 * as detaching an editor or releasing a tab, are put together here. The search panel is built on
 * first use, so calls that merely keep it in step check for it first, while opening it or
 * navigating builds it. What is remembered for one tab lives in its DocumentContent.
 */
#include "tabs/DocumentTabs.h"

#include "tabs/DocumentContent.h"
#include "tabs/LogView.h"
#include "textedit/document/TextDocument.h"
#include "window/SessionsPort.h"

#include <algorithm>

namespace Velkaris::Demo {

// Each helper receives *this while the object is still being built, so a helper's constructor must
// not use a helper declared after it. The menu is installed in the body, once these helpers exist.
DocumentTabs::DocumentTabs(MainWindow& window)
    : m_window(window), m_watching(*this), m_editors(*this), m_logs(*this), m_open(*this), m_header(*this),
      m_untitled(*this), m_closing(*this), m_json(*this), m_recovery(*this), m_reload(*this), m_saving(*this), m_tools(*this),
      m_pages(*this), m_encrypted(*this)
{
    InstallEditorToolsMenu(*this);
}

DocumentTabs::~DocumentTabs() = default;

void DocumentTabs::Install()
{
    MainWindow::SetDocumentTabsFactory([](MainWindow& window) { return std::make_shared<DocumentTabs>(window); });
}

DocumentTabs* DocumentTabs::Of(MainWindow& window)
{
    // Casting the address, not the reference, gives null instead of an exception when the window's
    // tabs object is of another class.
    return dynamic_cast<DocumentTabs*>(&window.DocumentTabs());
}

QCoro::Task<> DocumentTabs::OpenPathsAsync(QStringList paths, std::optional<bool> asLog,
                                           std::optional<TextEncodingKind> encoding)
{
    return m_open.OpenPathsAsync(std::move(paths), asLog, encoding);
}

void DocumentTabs::AttachEditor(MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document, bool reset)
{
    m_editors.AttachEditor(tab, std::move(document), reset);
}

std::shared_ptr<TextEdit::TextDocument> DocumentTabs::DetachEditor(MainWindow::WorkTab* tab)
{
    // The detach must come before the watch call, which looks at what the tab now holds. The
    // document is handed back so that the caller can keep it.
    std::shared_ptr<TextEdit::TextDocument> document = m_editors.DetachEditor(tab);
    m_watching.WatchEditorFile(tab); // without an editor: the watch ends
    return document;
}

QCoro::Task<> DocumentTabs::SaveAsync(bool saveAs)
{
    return m_saving.SaveAsync(saveAs);
}

QCoro::Task<> DocumentTabs::DecryptTabFileAsync()
{
    return m_encrypted.DecryptTabFileAsync();
}

QCoro::Task<> DocumentTabs::OpenDialogAsync(bool asLog, std::optional<TextEncodingKind> encoding)
{
    return m_open.OpenDialogAsync(asLog, encoding);
}

void DocumentTabs::ReloadActive(std::optional<TextEncodingKind> encoding)
{
    m_reload.ReloadActive(encoding);
}

// An empty tab gets its content here, so the choice is kept before anything is attached;
// DocumentContentFor is not called for other content, where it would throw. The flag is stored
// before the watch is told, so code called from there reads the new value.
void DocumentTabs::AutoRefreshChanged(MainWindow::WorkTab* tab, bool on)
{
    // Other content (a console) keeps no such choice.
    if (DocumentContent* content = tab->Content ? DocumentContentOf(*tab) : &DocumentContentFor(*tab))
        content->AutoRefresh = on;
    m_watching.AutoRefreshChanged(tab);
    // A log tab follows its file in its view.
    if (auto view = TabLogView(*tab))
        view->SetAutoRefresh(on);
}

SearchPanel& DocumentTabs::Search()
{
    // m_search is set before the loop, so a call to Search() from within EditorAttached gets this
    // panel and does not build a second one.
    if (!m_search) {
        m_search = std::make_unique<SearchPanel>(*this);
        // The editors attached before the panel existed follow it from now on.
        for (const auto& [id, tab] : m_window.TabsById())
            m_search->EditorAttached(tab.get());
    }
    return *m_search;
}

void DocumentTabs::EditorAttached(MainWindow::WorkTab* tab)
{
    // Nothing has to be noted while there is no panel, because Search() goes through all of the
    // window's tabs when it builds one.
    if (m_search)
        m_search->EditorAttached(tab);
}

// Ends what still runs for a tab: search, the JSON check, file watching, loading and the log view.
// The content is looked up anew at each step and may be absent, so a tab without document content
// passes through.
void DocumentTabs::ReleaseTab(MainWindow::WorkTab* tab)
{
    if (m_search)
        m_search->ForgetSearchTab(tab);
    if (DocumentContent* content = DocumentContentOf(*tab); content && content->Json.Run) {
        // This only asks the check to stop; work under way ends when it looks at its token.
        // Dropping the pointer marks that the tab has no current check.
        content->Json.Run->request_stop();
        content->Json.Run.reset();
    }
    m_watching.Release(tab);
    if (DocumentContent* content = DocumentContentOf(*tab); content && content->LoadCancellation)
        content->LoadCancellation->request_stop();
    if (DocumentContent* content = DocumentContentOf(*tab); content && content->Log.View) {
        // Closed explicitly because others may hold the shared pointer that TabLogView hands out,
        // so the reset alone need not destroy the view.
        content->Log.View->Close();
        content->Log.View.reset();
        // With Widget null, HasPendingEdit, EditsPages and CanFilterLevels all answer false,
        // whatever their stored flags say.
        content->Log.Widget = nullptr;
    }
}

void DocumentTabs::OpenSearchPanel(bool replace)
{
    Search().OpenSearchPanel(replace);
}

QCoro::Task<> DocumentTabs::NavigateSearchAsync(bool backward)
{
    QCoro::Task<> step = Search().NavigateSearchAsync(backward);
    co_await std::move(step);
}

bool DocumentTabs::CloseLogSearch(MainWindow::WorkTab* tab)
{
    // True only if the log view itself reports a closed search; a null tab, a tab that is no log
    // or one without a view gives false.
    return tab && tab->IsLog() && TabLogView(*tab) && TabLogView(*tab)->CloseSearch();
}

QCoro::Task<> DocumentTabs::GoToLineAsync()
{
    QCoro::Task<> step = m_tools.GoToLineAsync();
    co_await std::move(step);
}

QCoro::Task<> DocumentTabs::FormatJsonAsync()
{
    QCoro::Task<> step = m_tools.FormatJsonAsync();
    co_await std::move(step);
}

bool DocumentTabs::CloseSearchPanel()
{
    // A panel never built was never open.
    if (m_search)
        m_search->CloseSearchPanel();
    // True in every case, whether or not a panel was there to close.
    return true;
}

void DocumentTabs::RefreshSearchForActiveTab()
{
    // Until the panel is first used there is nothing of it to follow the active tab.
    if (m_search)
        m_search->RefreshSearchForActiveTab();
}

// Acts only on a tab with a log view and does nothing for others. The font is passed on each time,
// the wrapping only when it changed.
void DocumentTabs::ApplyTabTextAppearance(MainWindow::WorkTab* tab, const QString& family, double size, bool wordWrap,
                                          bool wrapChanged)
{
    // The log view keeps its own top line across the size change.
    if (auto view = TabLogView(*tab)) {
        view->SetFont(family, size);
        if (wrapChanged)
            view->SetWordWrap(wordWrap);
    }
}

MainWindow::WorkTab* DocumentTabs::CurrentTab(const TabRef& ref) const
{
    return m_window.Owned(ref);
}

MainWindow::WorkTab* DocumentTabs::AddUntitledTab(const QString& text, bool select)
{
    return m_untitled.AddUntitledTab(text, select);
}

void DocumentTabs::UpdateTab(MainWindow::WorkTab* tab)
{
    m_header.UpdateTab(tab);
}

void DocumentTabs::UpdateStatus(MainWindow::WorkTab* tab)
{
    m_header.UpdateStatus(tab);
}

QCoro::Task<bool> DocumentTabs::TryCloseTabAsync(TabRef tab)
{
    return m_closing.TryCloseTabAsync(tab);
}

void DocumentTabs::QueueTabFocus(MainWindow::WorkTab* tab, QWidget* previous,
                                 std::function<QWidget*(MainWindow::WorkTab*)> chooser)
{
    m_closing.QueueTabFocus(tab, previous, std::move(chooser));
}

QCoro::Task<> DocumentTabs::RenameTabAsync(TabRef tab)
{
    return m_untitled.RenameTabAsync(tab);
}

QCoro::Task<bool> DocumentTabs::ResolvePendingPageAsync(TabRef tab)
{
    return m_pages.ResolvePendingPageAsync(tab);
}

QCoro::Task<> DocumentTabs::ToggleLogModeAsync(TabRef tab)
{
    return m_logs.ToggleLogModeAsync(tab);
}

QCoro::Task<> DocumentTabs::RememberClosedAsync(TabRef tab, bool keepDraft, bool noTrim)
{
    // A ClosedHistory function replaces the window's sessions store entirely and receives only the
    // tab; keepDraft and noTrim then have no effect.
    if (ClosedHistory) {
        // The copy lives in this coroutine's frame, so the function object and its captures
        // survive until the await ends, even if ClosedHistory is replaced or cleared meanwhile.
        const std::function<QCoro::Task<>(TabRef)> remember = ClosedHistory;
        co_await remember(tab);
    } else {
        co_await m_window.Sessions()->RememberClosedAsync(tab, keepDraft, noTrim);
    }
}

QCoro::Task<> DocumentTabs::SaveWorkspaceSessionAsync()
{
    // The window's save goes to the sessions work once the program installed it.
    co_await m_window.SaveSessionAsync();
}

} // namespace Velkaris::Demo
