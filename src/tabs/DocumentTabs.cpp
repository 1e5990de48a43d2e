#include "tabs/DocumentTabs.h"

#include "tabs/FileMenu.h"
#include "tabs/LogView.h"
#include "textedit/document/TextDocument.h"

namespace Velkaris::Demo {

DocumentTabs::DocumentTabs(MainWindow& window)
    : m_window(window), m_watching(*this), m_editors(*this), m_logs(*this), m_open(*this), m_recovery(*this),
      m_reload(*this), m_saving(*this)
{
    InstallFileMenu(*this);
}

DocumentTabs::~DocumentTabs() = default;

void DocumentTabs::Install()
{
    MainWindow::SetDocumentTabsFactory([](MainWindow& window) { return std::make_shared<DocumentTabs>(window); });
}

DocumentTabs* DocumentTabs::Of(MainWindow& window)
{
    return dynamic_cast<DocumentTabs*>(window.DocumentTabs());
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
    std::shared_ptr<TextEdit::TextDocument> document = m_editors.DetachEditor(tab);
    m_watching.WatchEditorFile(tab); // without an editor: the watch ends
    return document;
}

QCoro::Task<> DocumentTabs::SaveAsync(bool saveAs)
{
    return m_saving.SaveAsync(saveAs);
}

void DocumentTabs::ReloadActive(std::optional<TextEncodingKind> encoding)
{
    m_reload.ReloadActive(encoding);
}

void DocumentTabs::AutoRefreshChanged(MainWindow::WorkTab* tab)
{
    m_watching.AutoRefreshChanged(tab);
}

void DocumentTabs::ReleaseTab(MainWindow::WorkTab* tab)
{
    m_watching.Release(tab);
    if (tab->LoadCancellation)
        tab->LoadCancellation->request_stop();
    if (auto view = std::static_pointer_cast<LogView>(tab->LogView)) {
        view->Close();
        tab->LogView.reset();
        tab->Log = nullptr;
    }
}

bool DocumentTabs::IsCurrentTab(const MainWindow::WorkTab* tab) const
{
    auto found = m_window.TabsById().find(tab->Id);
    return found != m_window.TabsById().end() && found->second.get() == tab;
}

} // namespace Velkaris::Demo
