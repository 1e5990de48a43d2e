#include "app/App.h"
#include "app/UpdateCommand.h"

#include "editor/SelectionLayer.h"
#include "logs/LogView.h"
#include "platform/Errors.h"
#include "startup/ExplorerReveal.h"
#include "platform/StartupWork.h"
#include "startup/FileAssociations.h"
#include "textedit/TextArea.h"
#include "ui/AfterPendingPaints.h"
#include "ui/ApplicationStyleSheet.h"
#include "ui/BackingStoreWarmUp.h"
#include "ui/FocusTheme.h"
#include "ui/WindowsMotionSettings.h"
#include "window/FileAssociationsDialog.h"
#include "window/MainWindow.h"

#include "sessions/Termination.h"
#include "sessions/WindowSessions.h"
#include "startup/SingleInstanceCoordinator.h"
#include "tabs/DocumentTabs.h"
#include "storage/RecentFileEntry.h"
#include "tools/ConsoleCapture.h"
#include "tools/ConsoleTab.h"
#include "tools/OpenShell.h"
#include "tools/RecycleCommand.h"
#include "tools/WindowFinder.h"
#include "tools/ProcessFinderView.h"
#include "tools/ProxyCheckerTab.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QExposeEvent>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QThreadPool>
#include <QTranslator>
#include <QMenu>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace Velkaris::Demo {

namespace {

bool IsServable(const MainWindow* window)
{
    return window && window->IsOpenWindow();
}

// The terminal commands: the group "Терминал" of the "Инструменты" menu, and their keys on the
// window's command path.
void AddTerminalCommands(MainWindow* window)
{
    if (window->property("velkarisTerminalCommands").toBool())
        return;
    window->setProperty("velkarisTerminalCommands", true);
    const std::pair<ShellKind, QKeySequence> commands[] = {
        {ShellKind::Cmd, QKeySequence(Qt::CTRL | Qt::Key_QuoteLeft)},
        {ShellKind::PowerShell, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_QuoteLeft)},
    };
    QList<QAction*> group;
    for (const auto& [kind, shortcut] : commands) {
        auto* action = new QAction(Tools::ShellTab::Title(kind), window);
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(action, &QAction::triggered, window, [window, kind = kind] {
            window->Run([window, kind] { return Tools::OpenShellAsync(*window, kind); });
        });
        window->addAction(action);
        group.append(action);
    }
    // Following the output of a program that runs in one of the terminals.
    auto* console = new QAction(QStringLiteral("Подключиться к консоли…"), window);
    console->setObjectName(QStringLiteral("ConnectConsoleCommand"));
    QObject::connect(console, &QAction::triggered, window, [window] {
        window->Run([window] { return Tools::ConnectConsoleAsync(*window); });
    });
    group.append(console);
    QMenu* terminal = MainWindow::MenuGroup(QStringLiteral("Терминал"), group, window);
    terminal->setObjectName(QStringLiteral("TerminalMenu"));
    window->AddToolsMenuEntry(1, terminal->menuAction());
}

// The platform's default font often names a generic family ("Sans Serif"), which is no
// installed family: the font database then asks the font configuration for the families
// that stand in for it, once for every script the program's labels shape (Latin and
// Cyrillic at least), each a sort of every installed font on the way to the first window.
// The font of the family it resolves to is the same font, found at once for any script that
// family covers.
void NameResolvedApplicationFont()
{
    QFont font = QApplication::font();
    const QString resolved = QFontInfo(font).family();
    if (resolved.isEmpty() || font.families() == QStringList{resolved})
        return;
    font.setFamilies({resolved});
    QApplication::setFont(font);
}

// The toolkit's own texts (standard buttons, the file dialogs, a text box's context menu) are
// Russian like the rest of the program: the toolkit's Russian catalogue, whatever the user's
// locale, loaded once before the first window (the file is mapped, not read). Without the
// catalogue those texts stay as the toolkit writes them; that is no reason to refuse a start.
void LoadToolkitTranslations(QCoreApplication& application)
{
    const QString name = QStringLiteral("VelkarisToolkitTranslations");
    if (application.findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* translator = new QTranslator(&application);
    translator->setObjectName(name);
    if (translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace

App::App(LaunchQueue& queue, QObject* parent) : QObject(parent), m_queue(queue)
{
    m_queue.PostDrainsTo(this, [this] { DrainRequests(); });
}

App::~App()
{
    m_queue.PostDrainsTo(nullptr, {});
}

LaunchPipe::RequestCallback App::Forward()
{
    return LaunchQueue::Process().Callback();
}

void App::Initialize()
{
    QApplication::setApplicationName(QStringLiteral("Velkaris"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velkaris"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velkaris"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (QCoreApplication* application = QCoreApplication::instance())
        LoadToolkitTranslations(*application);
    // The look (style, palette from the live theme, fonts, icon) is set once, before the first
    // window; theme switches recolour it in place.
    // The embedded fonts and the window icon wait for the first frame (FirstFrameShown);
    // a text area made before then registers the fonts itself.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
        application && !ApplicationStyleSheet::IsInstalled())
        ApplicationStyleSheet::InstallForFirstWindow(*application);
    MainWindow::SetFileManagerReveal({&ExplorerReveal::ValidateCall, &ExplorerReveal::RunOnSta});
    FileAssociationsDialog::SetRegistration({
        FileAssociations::SupportedExtensions(),
        [] {
            const FileAssociations::Selection selected = FileAssociations::ReadSelectedExtensions();
            return FileAssociationsDialog::ExtensionSet(selected.begin(), selected.end());
        },
        [](const QString& executable, const FileAssociationsDialog::ExtensionSet& chosen) {
            FileAssociations::RegisterAsDefaultApplication(executable,
                                                           FileAssociations::Selection(chosen.begin(), chosen.end()));
        },
    });
    // Every text area of the program (editors, log pages, consoles) draws the program's
    // selection in the theme's colours.
    TextEdit::TextArea::SetCreatedHook([](TextEdit::TextArea& area) {
        FocusTheme::LoadEmbeddedFonts();
        Editor::AttachSelectionStyle(area);
    });
}

MainWindow* App::OnFrameworkInitializationCompleted(const QStringList& arguments)
{
    // Here, not in Initialize: the font configuration has been read by now (the start waits
    // for it before this step), so resolving the font does not read it a second time.
    NameResolvedApplicationFont();
    // The document tabs and the sessions work go in before the first window: a window made
    // without them ends the program (see MainWindow's constructor).
    DocumentTabs::Install();
    // "Режим лога" of a console tab switches the console's own two views.
    LogMode::SetConsoleToggle([](MainWindow&, MainWindow::WorkTab* tab) { return Tools::ToggleConsoleTabLogMode(tab); });
    WindowSessions::Install();
    // A drop goes to the window on top under the pointer, as the window system stacks them.
    MainWindow::SetStackingOrderQuery([](const std::vector<MainWindow*>& windows) {
        const std::vector<std::uint32_t> stack = Tools::WindowFinder::StackingOrder();
        std::vector<std::pair<std::size_t, MainWindow*>> ranked;
        for (MainWindow* window : windows) {
            const auto id = std::uint32_t(window->winId());
            const auto found = std::find(stack.begin(), stack.end(), id);
            if (found != stack.end())
                ranked.emplace_back(std::size_t(found - stack.begin()), window);
        }
        std::sort(ranked.begin(), ranked.end());
        std::vector<MainWindow*> order;
        for (const auto& [rank, window] : ranked)
            order.push_back(window);
        return order;
    });
    // A window opened by another (a tab torn out into a window of its own) is the program's too.
    MainWindow::SetWindowCreatedHandler([this](MainWindow* window) {
        TrackWindow(window);
        Q_EMIT WindowCreated(window);
    });
    return OpenWindow(arguments);
}

MainWindow* App::OpenWindow(const QStringList& arguments)
{
    std::shared_ptr<MainWindow::WorkspaceSession> session;
    for (const QPointer<MainWindow>& tracked : m_tracked)
        if (tracked)
            session = tracked->Session();
    auto* window = new MainWindow(arguments, session);
    m_target = window;
    TrackWindow(window);
    Q_EMIT WindowCreated(window);
    // The first window's start-up work waits until the window has opened what it was started
    // with (its views then hold it back themselves until they are painted).
    if (!m_firstFrameShown && !m_startupHold) {
        m_startupHold = Program::HoldStartupWork();
        ReleaseWhenOpened(window, m_startupHold);
    }
    if (!m_firstFrameShown && !arguments.isEmpty())
        HoldFirstFrame(window);
    window->show();
    if (!m_firstFrameShown)
        ShowRolledBackUpdate(window);
    if (!m_firstFrameShown && window->windowHandle()) {
        window->windowHandle()->installEventFilter(this);
        BackingStoreWarmUp::Start(*window);
    }
    return window;
}

// Drops `hold` once the window has opened what it was started with, or has closed first.
void App::ReleaseWhenOpened(MainWindow* window, Program::StartupHold& hold)
{
    auto release = [&hold] { hold.reset(); };
    connect(window, &MainWindow::Opened, this, release, Qt::SingleShotConnection);
    connect(window, &MainWindow::Closed, this, release, Qt::SingleShotConnection);
}

// A start with files to open shows them in its window's first frame: the frame waits until
// the window has opened them and the views they made have their content (see
// Program::HoldFirstFrame), and at most MaxFrameHoldMs.
void App::HoldFirstFrame(MainWindow* window)
{
    if (m_firstFrameHeld)
        return;
    m_firstFrameHeld = true;
    m_frameHold = Program::HoldFirstFrame();
    ReleaseWhenOpened(window, m_frameHold);
    // While the session is restored (reads on the pool, the window thread mostly waiting),
    // the fonts of the opened views are loaded: the embedded ones, and a log view's.
    QMetaObject::invokeMethod(this, [] { Logs::LogView::LoadFonts(); }, Qt::QueuedConnection);
    Program::WhenFirstFrameReady([this, self = QPointer<App>(this), held = QPointer<MainWindow>(window)] {
        if (!self)
            return;
        m_firstFrameHeld = false;
        m_frameHold.reset();
        if (!std::exchange(m_heldExpose, false) || !held)
            return;
        // The expose kept back, for the whole window: the toolkit paints it now.
        QWindow* handle = held->windowHandle();
        if (handle != nullptr && handle->isExposed()) {
            QExposeEvent expose(QRegion(QRect(QPoint(), handle->size())));
            QCoreApplication::sendEvent(handle, &expose);
        }
    });
}

bool App::eventFilter(QObject* watched, QEvent* event)
{
    // The toolkit paints a window synchronously when it is first exposed, so whatever is
    // queued from here runs after that frame.
    if (event->type() == QEvent::Expose && !m_firstFrameShown) {
        if (auto* shown = qobject_cast<QWindow*>(watched); shown && shown->isExposed()) {
            if (m_firstFrameHeld) {
                // Not painted yet: the window paints once the views it opens are ready.
                m_heldExpose = true;
                return true;
            }
            m_firstFrameShown = true;
            shown->removeEventFilter(this);
            QMetaObject::invokeMethod(this, [this] {
                // The embedded fonts now (a text area registers them itself if it comes first).
                // The window icon waits for the views the start opened and behind the repaints
                // asked for by then: it shows only in the window list, never in a frame.
                FocusTheme::LoadEmbeddedFonts();
                Program::AfterStartupViews([self = QPointer<App>(this)] {
                    if (!self)
                        return;
                    AfterPendingPaints::Post(self, [] {
                        if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
                            ApplicationStyleSheet::CompleteAfterFirstWindow(*application);
                    });
                });
                // The motion settings come from the session bus: asked for now, their answers
                // are in before the caret or the tab strip read them, and the first frame never
                // waited for the bus.
                WindowsMotionSettings::StartWatching();
                // Console captures of a process that crashed leave their files behind.
                Program::AfterStartupViews([] {
                    QThreadPool::globalInstance()->start([] { Tools::ConsoleCapture::RemoveAbandonedFiles(); });
                });
                Q_EMIT FirstFrameShown();
            }, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void App::TrackWindow(MainWindow* window)
{
    if (!window || m_tracked.contains(QPointer<MainWindow>(window)))
        return;
    m_tracked.append(window);
    AddTerminalCommands(window);
    // The document tabs put their "Форматирование и данные" group into the window's menu.
    window->DocumentTabs();
    Tools::RecycleCommand::AddTo(*window);
    Tools::AddProxyCheckerCommand(*window);
    Tools::AddProcessFinderCommand(*window);
    connect(window, &MainWindow::Opened, this, [this, window] {
        m_target = window;
        DrainRequests();
    });
    connect(window, &MainWindow::Activated, this, [this, window] { m_target = window; });
    connect(window, &MainWindow::Closed, this, [this, window] { OnWindowClosed(window); });
    // Opened fires once; a window tracked after it was shown counts as opened now.
    if (window->isVisible()) {
        m_target = window;
        DrainRequests();
    }
}

void App::OnWindowClosed(MainWindow* window)
{
    m_tracked.removeAll(QPointer<MainWindow>(window));
    m_tracked.removeAll(QPointer<MainWindow>());
    if (m_target == window) {
        m_target = window->FindOtherWindow();
        DrainRequests();
    }
    for (const QPointer<MainWindow>& tracked : m_tracked)
        if (IsServable(tracked))
            return;
    // A close that was running when the end was asked for: the end decides.
    if (!m_quitWhenLastWindowCloses || m_terminating)
        return;
    // Requests that wait were acknowledged to their senders: they get a window of their own.
    // Otherwise the queue stops accepting (later starts are refused and take the profile
    // over once this process has released it) and the application ends.
    if (!m_queue.StopAcceptingIfEmpty()) {
        OpenWindow({});
        return;
    }
    QCoreApplication::exit(0);
}

void App::Terminate()
{
    if (std::exchange(m_terminating, true))
        return;
    // A later start waits for the profile instead of handing its paths to a program that ends.
    m_queue.StopAcceptingIfEmpty();
    TerminateAsync();
}

QCoro::Task<> App::TerminateAsync()
{
    std::vector<QPointer<MainWindow>> windows;
    for (const QPointer<MainWindow>& tracked : m_tracked)
        if (tracked)
            windows.push_back(tracked);
    int exitCode = 0;
    std::optional<QString> failure;
    try {
        QCoro::Task<std::optional<QString>> capture = Termination::CaptureWindowsAsync(windows);
        failure = co_await std::move(capture);
    } catch (const std::exception& error) {
        const auto* known = dynamic_cast<const Platform::Error*>(&error);
        failure = known ? known->Message() : QString::fromLocal8Bit(error.what());
    }
    if (failure) {
        WriteErrorLine(stderr, QStringLiteral("Velkaris: не удалось записать сессию при завершении. ") + *failure);
        exitCode = 1;
    }
    // The tabs are released as a close releases them, which cancels what still runs for them
    // (a save that outlasted the wait stops instead of holding up the exit); the windows leave
    // no closed-tab history and keep their places in the catalogue.
    for (const QPointer<MainWindow>& window : windows)
        if (window && !window->IsClosed())
            window->CloseWorkspaceContents();
    QCoreApplication::exit(exitCode);
}

void App::DrainRequests()
{
    if (m_draining || m_terminating || !IsServable(m_target))
        return;
    DrainAsync(m_target);
}

QCoro::Task<> App::DrainAsync(QPointer<MainWindow> window)
{
    m_draining = true;
    QPointer<App> self(this);
    try {
        for (;;) {
            // Each request goes to the window opened or activated last as it is when the
            // request's turn comes, not to the one the drain started with.
            if (IsServable(m_target))
                window = m_target;
            if (!IsServable(window))
                break;
            std::optional<LaunchRequest> request = m_queue.TryDequeue();
            if (!request)
                break;
            co_await window->ReceivePathsAsync(request->AbsolutePaths(), request->Activate);
            if (!self)
                co_return;
        }
    } catch (...) {
        if (self)
            m_draining = false;
        throw;
    }
    m_draining = false;
}

} // namespace Velkaris::Demo
