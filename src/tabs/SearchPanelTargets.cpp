/*
 * Works out what a tab offers to the search: an editor with its document and revision, or a log
 * view. A tab's own editor or log view wins, and a console's content is asked only when there is
 * none. Those console lookups also renew the callback that reports a switch of content, which
 * drops the kept log view and what was found in the old one.
 */
#include "tabs/SearchPanel.h"

#include "logs/LogView.h"
#include "tabs/DocumentContent.h"
#include "tabs/PagedLogView.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/TabSearchContent.h"
#include "window/WindowWidgets.h"

namespace Velkaris::Demo {

namespace {

TabSearchContent* SearchTargetsContentOf(const MainWindow::WorkTab& tab)
{
    // Only a console carries its own searchable content; document tabs never do.
    if (!SwitchesOwnLogMode(tab) || !tab.Item)
        return nullptr;
    return dynamic_cast<TabSearchContent*>(tab.Item->Content());
}

} // namespace

TabSearchContent* SearchPanel::ConsoleContentOf(MainWindow::WorkTab& tab)
{
    TabSearchContent* content = SearchTargetsContentOf(tab);
    if (!content)
        return nullptr;
    // Whoever asks last hears of a switch: the tab is this window's now.
    const std::weak_ptr<int> alive = m_lifetime;
    const std::int64_t id = tab.Id;
    // The content may call this after the panel is gone, so the weak pointer is checked before
    // `this` is touched. The tab is captured by id and looked up again, since it may have closed
    // meanwhile.
    content->SetSearchContentChanged([this, alive, id] {
        if (!alive.expired())
            ConsoleContentChanged(id);
    });
    return content;
}

void SearchPanel::ConsoleContentChanged(std::int64_t id)
{
    MainWindow::WorkTab* tab = TabById(id);
    if (!tab)
        return;
    // What was found in the view the tab no longer shows is forgotten, then searched again.
    m_consoleLogs.erase(id);
    ForgetSearchTab(tab);
    if (IsOpen())
        ScheduleSearch();
    else
        RefreshSearchHighlights();
}

SearchPanel::EditorTarget SearchPanel::EditorTargetOf(MainWindow::WorkTab* tab)
{
    EditorTarget target;
    if (!tab)
        return target;
    // Returning here leaves ShowsEndOnly and IsConsole false. A target with a null Editor means
    // there is no editor to search.
    if (tab->Editor) {
        target.Editor = tab->Editor;
        target.Document = tab->Document;
        target.Revision = TabRevision(*tab);
        return target;
    }
    TabSearchContent* content = ConsoleContentOf(*tab);
    if (!content)
        return target;
    TextEdit::TextEditor* editor = content->SearchEditor();
    if (!editor)
        return target;
    target.Editor = editor;
    target.Document = content->SearchDocument();
    target.Revision = content->SearchRevision();
    target.ShowsEndOnly = content->SearchShowsEndOnly();
    target.IsConsole = true;
    return target;
}

// The first source present decides the size; with none, it stays 0 and the search is allowed. An
// editor of 536,870,912 characters counts as 1,073,741,824 bytes, which is not below the limit, so
// it is refused.
bool SearchPanel::IsAutomaticSearchSize(const MainWindow::WorkTab& tab)
{
    std::int64_t size = 0;
    if (const std::shared_ptr<LogView> log = tab.IsLog() ? TabLogView(tab) : nullptr) {
        size = log->FileLength().Value;
    } else if (const std::optional<FileStamp>& stamp = TabFile(tab).Stamp) {
        size = stamp->Length;
    } else if (tab.Editor && tab.Editor->Document()) {
        size = 2 * static_cast<std::int64_t>(tab.Editor->Document()->TextLength());
    } else if (const TabSearchContent* content = SearchTargetsContentOf(tab)) {
        // A console: the capture file its log view follows, else the text its editor keeps.
        if (const auto* view = qobject_cast<const Logs::LogView*>(content->SearchLogView()))
            size = view->FileLength().Value;
        else if (const TextEdit::TextEditor* editor = content->SearchEditor(); editor && editor->Document())
            size = 2 * static_cast<std::int64_t>(editor->Document()->TextLength());
    }
    return size < AutomaticSizeLimit;
}

std::shared_ptr<LogView> SearchPanel::LogViewOf(MainWindow::WorkTab* tab)
{
    if (!tab)
        return nullptr;
    if (std::shared_ptr<LogView> view = TabLogView(*tab))
        return view;
    TabSearchContent* content = ConsoleContentOf(*tab);
    if (!content) {
        m_consoleLogs.erase(tab->Id);
        return nullptr;
    }
    auto* view = qobject_cast<Logs::LogView*>(content->SearchLogView());
    // A missing view and one of another type both arrive as null. Erasing the entry keeps a closed
    // view's wrapper from being returned later.
    if (!view || view->IsClosed()) {
        m_consoleLogs.erase(tab->Id);
        return nullptr;
    }
    std::shared_ptr<LogView>& kept = m_consoleLogs[tab->Id];
    // A new map entry starts null and is filled through the reference. The wrapper is replaced
    // only when the widget differs, so callers can compare pointers to notice a switch.
    if (!kept || kept->Widget() != view)
        kept = MakeBorrowedLogView(view);
    return kept;
}

} // namespace Velkaris::Demo
