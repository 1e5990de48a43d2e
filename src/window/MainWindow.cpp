#include "window/MainWindow.h"

#include "platform/LaunchRequest.h"
#include "platform/MeasurementLine.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPaintEvent>
#include <QShowEvent>
#include <QVBoxLayout>

namespace Velkaris::Demo {

namespace {

const QString DefaultWorkspaceId = QStringLiteral("default");
const QString PrimaryWindowKey = QStringLiteral("primary");

// The window's content; its first paint is the moment a start-up measurement ends.
class WindowContent : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        Program::MarkFirstWindowFrame();
    }
};

} // namespace

MainWindow::MainWindow(const QStringList& launchPaths, std::shared_ptr<WorkspaceSession> session,
                       std::optional<QString> workspaceId, std::optional<QString> windowKey, bool emptyWindow,
                       bool restoreOnOpen)
    : m_session(session ? std::move(session) : std::make_shared<WorkspaceSession>())
    , m_workspaceId(workspaceId.value_or(DefaultWorkspaceId))
    , m_windowKey(windowKey.value_or(PrimaryWindowKey))
{
    Q_UNUSED(emptyWindow);
    Q_UNUSED(restoreOnOpen);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Velkaris"));
    resize(1080, 700);

    auto* content = new WindowContent(this);
    content->setObjectName(QStringLiteral("MainWindowContent"));
    auto* layout = new QVBoxLayout(content);
    auto* heading = new QLabel(QStringLiteral("Открытые файлы"), content);
    heading->setObjectName(QStringLiteral("OpenedFilesHeading"));
    m_paths = new QListWidget(content);
    m_paths->setObjectName(QStringLiteral("OpenedFiles"));
    layout->addWidget(heading);
    layout->addWidget(m_paths, 1);
    setCentralWidget(content);

    m_session->Windows.append(this);
    if (!launchPaths.isEmpty())
        OpenPaths(LaunchRequest(QDir::currentPath(), launchPaths, true).AbsolutePaths());
}

MainWindow::~MainWindow()
{
    m_session->Windows.removeAll(QPointer<MainWindow>(this));
    m_session->Windows.removeAll(QPointer<MainWindow>());
}

QCoro::Task<> MainWindow::ReceivePathsAsync(QStringList absolutePaths, bool activate)
{
    if (activate && !m_closing && isVisible()) {
        if (isMinimized())
            setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        raise();
        activateWindow();
        if (!isActiveWindow())
            QApplication::alert(this);
    }
    OpenPaths(absolutePaths);
    co_return;
}

MainWindow* MainWindow::FindOtherWindow() const
{
    for (qsizetype i = m_session->Windows.size() - 1; i >= 0; --i) {
        MainWindow* window = m_session->Windows[i];
        if (window && window != this && window->IsOpenWindow())
            return window;
    }
    return nullptr;
}

QStringList MainWindow::OpenedPaths() const
{
    QStringList paths;
    for (int row = 0; row < m_paths->count(); ++row)
        paths.append(m_paths->item(row)->text());
    return paths;
}

void MainWindow::OpenPaths(const QStringList& absolutePaths)
{
    for (const QString& path : absolutePaths)
        m_paths->addItem(path);
    if (!absolutePaths.isEmpty())
        m_paths->setCurrentRow(m_paths->count() - 1);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_opened) {
        m_opened = true;
        Q_EMIT Opened();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    m_closing = true;
    Q_EMIT Closed();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Q_EMIT Activated();
}

} // namespace Velkaris::Demo
