#pragma once

#include "window/DocumentTabsPort.h"
#include "window/MainWindow.h"
#include "window/SessionsPort.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace Velkaris::Testing {

// The operations the window asked of its fake ports, in order, by name ("SaveAsync", …).
struct PortCalls
{
    QStringList Names;
    bool Reached(const QString& name) const { return Names.contains(name); }
};

// The document tabs as the window's own tests need them: untitled and opened tabs with a
// plain editor, a header title, the caption, and closing without questions. Every other
// operation is only recorded in the calls.
class FakeDocumentTabs : public Demo::DocumentTabsPort
{
public:
    FakeDocumentTabs(Demo::MainWindow& window, std::shared_ptr<PortCalls> calls);

    QCoro::Task<> OpenPathsAsync(QStringList paths, std::optional<bool> asLog,
                                 std::optional<Demo::TextEncodingKind> encoding) override;
    void AttachEditor(Demo::MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document,
                      bool reset) override;
    std::shared_ptr<TextEdit::TextDocument> DetachEditor(Demo::MainWindow::WorkTab* tab) override;
    void ReleaseTab(Demo::MainWindow::WorkTab* tab) override;
    Demo::MainWindow::WorkTab* AddUntitledTab(const QString& text, bool select) override;
    void UpdateTab(Demo::MainWindow::WorkTab* tab) override;
    void UpdateStatus(Demo::MainWindow::WorkTab* tab) override;
    QCoro::Task<bool> TryCloseTabAsync(Demo::TabRef tab) override;
    void QueueTabFocus(Demo::MainWindow::WorkTab* tab, QWidget* previous,
                       std::function<QWidget*(Demo::MainWindow::WorkTab*)> chooser) override;
    QCoro::Task<> RenameTabAsync(Demo::TabRef tab) override;
    QCoro::Task<> SaveAsync(bool saveAs) override;
    QCoro::Task<> OpenDialogAsync(bool asLog, std::optional<Demo::TextEncodingKind> encoding) override;
    void ReloadActive(std::optional<Demo::TextEncodingKind> encoding) override;
    void AutoRefreshChanged(Demo::MainWindow::WorkTab* tab, bool on) override;
    QCoro::Task<> ToggleLogModeAsync(Demo::TabRef tab) override;
    QCoro::Task<> DecryptTabFileAsync() override;
    void OpenSearchPanel(bool replace) override;
    QCoro::Task<> NavigateSearchAsync(bool backward) override;
    bool CloseSearchPanel() override;
    bool CloseLogSearch(Demo::MainWindow::WorkTab* tab) override;
    QCoro::Task<> GoToLineAsync() override;
    QCoro::Task<> FormatJsonAsync() override;
    void RefreshSearchForActiveTab() override;
    void ShowLevelFilter(Demo::MainWindow::WorkTab* tab) override;
    void ApplyTabTextAppearance(Demo::MainWindow::WorkTab* tab, const QString& family, double size, bool wordWrap,
                                bool wrapChanged) override;

private:
    void Record(const QString& name) { m_portCalls->Names.append(name); }

    Demo::MainWindow& m_window;
    std::shared_ptr<PortCalls> m_portCalls;
    int m_untitled = 0;
};

// The sessions work as the window's own tests need it: a close that releases the window's
// contents at once, saves that only pass the session-save gate, and nothing restored or kept.
// Tests override what they watch.
class FakeSessions : public Demo::SessionsPort
{
public:
    FakeSessions(Demo::MainWindow& window, std::shared_ptr<PortCalls> calls = std::make_shared<PortCalls>());

    void InitializeWindowSizeTracking() override;
    QCoro::Task<> SaveSessionAsync() override;
    void OnWindowClosing(QCloseEvent* event) override;
    QStringList CachedTabPaths() const override { return {}; }
    std::vector<Demo::MainWindow::WorkTab*> CachedWorkspaceTabs() const override { return {}; }
    std::vector<const Demo::StorageService*> CachedWorkspaceStorages() const override { return {}; }
    void PopulateWorkspaceMenu() override;
    QCoro::Task<> OpenWorkspaceWindowAsync(QString workspaceId) override;
    QCoro::Task<> RestoreSessionAsync() override;
    QCoro::Task<> ActivateDeferredCoreAsync(Demo::TabRef tab, bool evenDuringSwitch,
                                            bool takeFocus) override;
    void EnsureIdleUnloadTimer() override;
    QCoro::Task<> RememberClosedAsync(Demo::TabRef tab, bool keepUnsaved, bool noTrim) override;
    QCoro::Task<std::optional<QString>> RecordRecentAsync(Demo::TabRef tab) override;
    void RefreshHistoryMenusLocal() override;
    QCoro::Task<> RestoreLastClosedAsync() override;
    QCoro::Task<> PreserveDetachedDraftsOnCloseAsync(std::vector<const Demo::StorageService*> keep) override;
    std::optional<Demo::SessionTab> CaptureTabRecord(const Demo::MainWindow::WorkTab& tab) const override;
    void AttachPagedDraftEditor(Demo::MainWindow::WorkTab* tab, const Demo::SessionTab& entry, const QString& draftPath,
                                std::optional<std::int64_t> caret, bool focus) override;
    QCoro::Task<> FillHomeAsync() override;
    QCoro::Task<> ArchiveClosedDraftsAsync() override;
    QCoro::Task<> ForgetRecentFileAsync(QString path) override;
    QCoro::Task<> EncryptActiveTabAsync() override;
    QCoro::Task<> SaveCurrentDraftCopyAsync(Demo::TabRef tab) override;

protected:
    void Record(const QString& name) const { m_portCalls->Names.append(name); }

    Demo::MainWindow& m_window;
    std::shared_ptr<PortCalls> m_portCalls;
};

// Installs both fakes for every window made from now on; they record into `calls`.
void InstallFakePorts(const std::shared_ptr<PortCalls>& calls);
// Takes every port factory away again.
void RemovePorts();

} // namespace Velkaris::Testing
