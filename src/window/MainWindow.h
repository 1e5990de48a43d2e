#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class QListWidget;

namespace Velkaris::Demo {

// One top-level window of the program. Several may be open; they share one
// WorkspaceSession. Until tabs exist, the window lists the paths it was asked to open.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // What all main windows share: for now the list of open windows, in opening order.
    struct WorkspaceSession
    {
        QList<QPointer<MainWindow>> Windows;
    };

    // The first window passes the process's arguments as launch paths (resolved against
    // the current folder) and no session, which creates the shared one. The window is not
    // shown yet.
    explicit MainWindow(const QStringList& launchPaths, std::shared_ptr<WorkspaceSession> session = nullptr,
                        std::optional<QString> workspaceId = std::nullopt, std::optional<QString> windowKey = std::nullopt,
                        bool emptyWindow = false, bool restoreOnOpen = true);
    ~MainWindow() override;

    // Brings the window forward when asked (a minimised window is restored first), then
    // opens the absolute paths. Completes when they have been opened.
    QCoro::Task<> ReceivePathsAsync(QStringList absolutePaths, bool activate);

    // The last window of the session's list, other than this one, that is open and not
    // closing; nothing when there is none.
    MainWindow* FindOtherWindow() const;

    bool IsClosing() const { return m_closing; }
    // Open: shown and not closing. A minimised window counts as open.
    bool IsOpenWindow() const { return isVisible() && !m_closing; }
    const std::shared_ptr<WorkspaceSession>& Session() const { return m_session; }
    const QString& WorkspaceId() const { return m_workspaceId; }
    const QString& WindowKey() const { return m_windowKey; }
    // The paths the window has opened so far, in order.
    QStringList OpenedPaths() const;

Q_SIGNALS:
    // The window was shown for the first time.
    void Opened();
    // The window became the active window.
    void Activated();
    // The window closed (it is no longer open; it is deleted afterwards).
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OpenPaths(const QStringList& absolutePaths);

    std::shared_ptr<WorkspaceSession> m_session;
    QString m_workspaceId;
    QString m_windowKey;
    QListWidget* m_paths = nullptr;
    bool m_opened = false;
    bool m_closing = false;
};

} // namespace Velkaris::Demo
