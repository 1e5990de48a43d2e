// The window's side of the document tabs: every operation on a document tab goes to the
// DocumentTabsPort the program installed (the document tabs library; tests install their own).

#include "window/MainWindow.h"

#include "window/DocumentTabsPort.h"
#include "window/WindowWidgets.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QHash>
#include <QLabel>

namespace Velkaris::Demo {

MainWindow::DocumentTabsFactory& MainWindow::DocumentTabsFactoryOfProcess()
{
    static DocumentTabsFactory factory;
    return factory;
}

void MainWindow::SetDocumentTabsFactory(DocumentTabsFactory factory)
{
    DocumentTabsFactoryOfProcess() = std::move(factory);
}

DocumentTabsPort& MainWindow::DocumentTabs()
{
    if (!m_documentTabs) {
        if (DocumentTabsFactoryOfProcess())
            m_documentTabs = DocumentTabsFactoryOfProcess()(*this);
        if (!m_documentTabs)
            PortMissing("DocumentTabs::Install");
    }
    return *m_documentTabs;
}

MainWindow::WorkTab* MainWindow::AddUntitledTab(const QString& text, bool select)
{
    return DocumentTabs().AddUntitledTab(text, select);
}

void MainWindow::AttachEditor(WorkTab* tab)
{
    if (!tab->Document)
        tab->Document = std::make_shared<TextEdit::TextDocument>();
    DocumentTabs().AttachEditor(tab, tab->Document, true);
}

void MainWindow::DetachEditor(WorkTab* tab)
{
    DocumentTabs().DetachEditor(tab);
}

QCoro::Task<> MainWindow::OpenPathsAsync(QStringList paths, std::optional<FileOpenMode> logMode,
                                         std::optional<TextEncodingKind> encoding)
{
    std::optional<bool> asLog;
    if (logMode)
        asLog = *logMode == FileOpenMode::Log;
    const std::shared_ptr<DocumentTabsPort> keep = KeepDocumentTabs();
    QCoro::Task<> open = keep->OpenPathsAsync(std::move(paths), asLog, encoding);
    co_await std::move(open);
}

void MainWindow::RemoveTab(WorkTab* tab, std::map<std::int64_t, std::unique_ptr<WorkTab>>* map)
{
    const bool ownMap = !map || map == &m_tabsById;
    auto& tabs = map ? *map : m_tabsById;
    std::unique_ptr<WorkTab> owned;
    if (auto found = tabs.find(tab->Id); found != tabs.end() && found->second.get() == tab) {
        owned = std::move(found->second);
        tabs.erase(found);
    }
    tab->Cancellation.request_stop();
    DocumentTabs().ReleaseTab(tab);
    DetachEditor(tab);
    Group* group = tab->Group;
    if (tab->Item && tab->Item->Strip())
        tab->Item->Strip()->Remove(tab->Item);
    owned.reset();
    if (ownMap && group == m_activeGroup && !m_isClosed) {
        if (WorkTab* next = SelectedIn(group)) {
            ActivateTab(next);
        } else if (!m_homeShown) {
            SetCaption(std::nullopt);
            FormatTextLabel->clear();
        }
    }
}

void MainWindow::Select(WorkTab* tab)
{
    if (m_homeShown)
        ShowGroups();
    m_activeGroup = tab->Group;
    if (tab->Group->Tabs->SelectedItem() != tab->Item)
        tab->Group->Tabs->SetSelectedItem(tab->Item); // activates through the selection handler
    else
        ActivateTab(tab);
}

void MainWindow::UpdateTab(WorkTab* tab)
{
    // A colour set by a session restore shows with the header's next refresh.
    if (tab->Item)
        tab->Item->SetTint(tab->Tint.value_or(QColor()));
    // An editor attached or a mode changed: the toolbar follows the active tab.
    if (ToolbarHost && ToolbarHost->isVisible() && tab == ActiveTab())
        ToolbarRefresh(tab);
    DocumentTabs().UpdateTab(tab);
}

void MainWindow::UpdateStatus(WorkTab* tab)
{
    // The toolbar follows the tab the status line shows.
    if (ToolbarHost && ToolbarHost->isVisible() && tab == ActiveTab())
        ToolbarRefresh(tab);
    DocumentTabs().UpdateStatus(tab);
}

QCoro::Task<bool> MainWindow::TryCloseTabAsync(TabRef tab)
{
    const std::shared_ptr<DocumentTabsPort> keep = KeepDocumentTabs();
    QCoro::Task<bool> close = keep->TryCloseTabAsync(tab);
    co_return co_await std::move(close);
}

void MainWindow::QueueEditorFocus(WorkTab* tab, QWidget* focused)
{
    if (!tab->Editor && !(tab->Content && tab->Content->View()))
        return;
    // A log tab's content passes the focus on to the text it shows.
    QueueTabFocus(tab, focused, [](WorkTab* target) -> QWidget* {
        return target->Editor ? static_cast<QWidget*>(target->Editor->TextArea())
                              : target->Content ? target->Content->View()
                                                : nullptr;
    });
}

void MainWindow::QueueTabFocus(WorkTab* tab, QWidget* focused, std::function<QWidget*(WorkTab*)> chooser)
{
    DocumentTabs().QueueTabFocus(tab, focused, std::move(chooser));
}

std::vector<MainWindow::WorkTab*> MainWindow::TabsInVisualOrder() const
{
    // Each header's tab found once through a table, not by a walk over every tab per header:
    // a workspace of a hundred tabs is asked for its order several times a switch.
    QHash<const TabItem*, WorkTab*> byItem;
    byItem.reserve(qsizetype(m_tabsById.size()));
    for (const auto& [id, tab] : m_tabsById)
        if (tab->Item && !byItem.contains(tab->Item.data()))
            byItem.insert(tab->Item.data(), tab.get());
    std::vector<WorkTab*> tabs;
    tabs.reserve(m_tabsById.size());
    for (Group* leaf : Groups())
        for (TabItem* item : leaf->Tabs->Items())
            if (WorkTab* tab = byItem.value(item))
                tabs.push_back(tab);
    return tabs;
}

QCoro::Task<> MainWindow::RenameTabAsync(TabRef tab)
{
    const std::shared_ptr<DocumentTabsPort> keep = KeepDocumentTabs();
    QCoro::Task<> rename = keep->RenameTabAsync(tab);
    co_await std::move(rename);
}

QCoro::Task<> MainWindow::ToggleLogModeAsync(TabRef tab)
{
    const std::shared_ptr<DocumentTabsPort> keep = KeepDocumentTabs();
    QCoro::Task<> toggle = keep->ToggleLogModeAsync(tab);
    co_await std::move(toggle);
}

bool MainWindow::TabAutoRefresh(WorkTab* tab) const
{
    if (tab->DeferredTab && tab->DeferredTab->Log)
        return tab->DeferredTab->Log->AutoRefresh;
    return !tab->Content || tab->Content->FollowsDisk();
}

void MainWindow::SetTabAutoRefresh(WorkTab* tab, bool on)
{
    if (tab->DeferredTab && tab->DeferredTab->Log)
        tab->DeferredTab->Log->AutoRefresh = on;
    tab->RefreshHeaderMark();
    DocumentTabs().AutoRefreshChanged(tab, on);
}

QCoro::Task<> MainWindow::SaveAsync(bool saveAs)
{
    const std::shared_ptr<DocumentTabsPort> keep = KeepDocumentTabs();
    QCoro::Task<> save = keep->SaveAsync(saveAs);
    co_await std::move(save);
}

QCoro::Task<> MainWindow::OpenDialogAsync(bool asLog, std::optional<TextEncodingKind> encoding)
{
    const std::shared_ptr<DocumentTabsPort> keep = KeepDocumentTabs();
    QCoro::Task<> open = keep->OpenDialogAsync(asLog, encoding);
    co_await std::move(open);
}

QCoro::Task<> MainWindow::DecryptTabFileAsync()
{
    const std::shared_ptr<DocumentTabsPort> keep = KeepDocumentTabs();
    QCoro::Task<> decrypt = keep->DecryptTabFileAsync();
    co_await std::move(decrypt);
}

void MainWindow::ReloadActive(std::optional<TextEncodingKind> encoding)
{
    DocumentTabs().ReloadActive(encoding);
}

void MainWindow::CloseSearchPanel()
{
    // Document tabs that give the window no panel of their own leave the host to hide.
    if (!DocumentTabs().CloseSearchPanel())
        PanelHost->hide();
}

void MainWindow::RefreshSearchForActiveTab()
{
    DocumentTabs().RefreshSearchForActiveTab();
}

void MainWindow::ShowEditorLevelFilter(WorkTab* tab)
{
    DocumentTabs().ShowLevelFilter(tab);
}

std::shared_ptr<DocumentTabsPort> MainWindow::KeepDocumentTabs()
{
    // The port outlives the window while one of its operations still runs.
    DocumentTabs();
    return m_documentTabs;
}

} // namespace Velkaris::Demo
