#include "platform/Errors.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSystem.h"
#include "startup/FileAssociations.h"
#include "platform/LaunchRequest.h"
#include "startup/NativePayloadBootstrap.h"
#include "platform/MeasurementLine.h"
#include "platform/StartupWork.h"
#include "startup/SessionBusAddress.h"
#include "startup/SingleInstanceCoordinator.h"
#include "app/App.h"
#include "app/WorkerModes.h"
#include "update/UpdateService.h"
#include "storage/StorageService.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <dlfcn.h>
#include <cstddef>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

using namespace Velkaris::Demo;
using Platform::ErrorKind;

namespace {

std::optional<QString> Variable(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

void WriteFailure(const std::exception& error, const QString& prefix = {})
{
    if (const auto* known = dynamic_cast<const Platform::Error*>(&error))
        WriteErrorLine(stderr, prefix + known->Message());
    else
        WriteErrorLine(stderr, prefix + QString::fromLocal8Bit(error.what()));
}

// "--register-file-associations" alone: rewrites the registration.
int RegisterFileAssociations()
{
    try {
        const std::optional<QString> executable = Platform::ExecutablePath();
        if (!executable)
            Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Путь программы недоступен."));
        FileAssociations::RegisterCurrentUser(*executable, std::nullopt, false);
        return 0;
    } catch (const std::exception& error) {
        WriteFailure(error);
        return 1;
    }
}

// The profile root of the default store: the instance lock's folder and the source of the
// launch pipe's name.
QString OpenDefaultProfileRoot()
{
    return StorageService::OpenDefault()->DataRoot();
}

// The platform the toolkit is started with: one of the carried plugins. QT_QPA_PLATFORM
// may name a list ("wayland;xcb"); a name we do not carry falls back to X11 when a display
// exists. Nothing when no usable platform exists.
std::optional<QByteArray> ChoosePlatform()
{
    const QByteArray requested = qgetenv("QT_QPA_PLATFORM");
    for (const QByteArray& entry : requested.split(';')) {
        const QByteArray name = entry.split(':').constFirst().trimmed();
        if (name == "xcb" || name == "offscreen")
            return entry.trimmed();
    }
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return QByteArray("xcb");
    return std::nullopt;
}

// Whether a local X display (":N", ":N.S", "unix:N") accepts connections; displays on other
// hosts are left to the toolkit.
bool LocalDisplayReachable(const QByteArray& display)
{
    QByteArray rest = display;
    if (rest.startsWith("unix:"))
        rest = rest.mid(4);
    if (!rest.startsWith(':'))
        return true;
    const QByteArray number = rest.mid(1).split('.').constFirst();
    bool isNumber = false;
    number.toUInt(&isNumber);
    if (!isNumber)
        return true;
    const QByteArray path = "/tmp/.X11-unix/X" + number;
    for (const bool abstract : {true, false}) {
        Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.IsOpen())
            return true;
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.constData(), std::size_t(path.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + std::size_t(path.size()));
        if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return true;
    }
    return false;
}

// While the toolkit starts, its messages are held back: a start that fails ends with one
// line (the toolkit's own fatal message) and exit code 1 instead of an abort; a start that
// succeeds passes the held messages on.
struct HeldMessage
{
    QtMsgType Type;
    QByteArray Category;
    QString Text;
};
QList<HeldMessage> heldMessages;
QtMessageHandler previousHandler = nullptr;

void HoldToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        WriteErrorLine(stderr, QStringLiteral("Velkaris: ") + text);
        std::_Exit(1);
    }
    heldMessages.append({type, QByteArray(context.category ? context.category : "default"), text});
}

void ReleaseToolkitMessages()
{
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& message : std::exchange(heldMessages, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.Category.constData());
        qt_message_output(message.Type, context, message.Text);
    }
}

// Plugin names the environment may ask for beyond the platform: a name the program carries
// (or the toolkit has built in) is kept; any other would find nothing in the verified cache,
// so it is replaced by what the program carries: the compose input context, the toolkit's
// own platform theme and style.
void UseCarriedToolkitPlugins()
{
    const QByteArray inputMethod = qgetenv("QT_IM_MODULE").trimmed();
    if (!inputMethod.isEmpty() && inputMethod != "compose" && inputMethod != "ibus" && inputMethod != "none")
        qputenv("QT_IM_MODULE", "compose");
    const QByteArray theme = qgetenv("QT_QPA_PLATFORMTHEME").trimmed().toLower();
    if (!theme.isEmpty() && theme != "generic" && theme != "gnome" && theme != "kde")
        qunsetenv("QT_QPA_PLATFORMTHEME");
    const QByteArray style = qgetenv("QT_STYLE_OVERRIDE").trimmed().toLower();
    if (!style.isEmpty() && style != "fusion" && style != "windows")
        qunsetenv("QT_STYLE_OVERRIDE");
}

// Sets the platform the toolkit starts with, or raises the reason why none can start (the
// toolkit itself would abort).
void UseToolkitPlatform()
{
    const QString noDisplay = QStringLiteral("Velkaris: no display is available (set DISPLAY, or QT_QPA_PLATFORM=offscreen).");
    const std::optional<QByteArray> platform = ChoosePlatform();
    if (!platform)
        Platform::ThrowError(ErrorKind::NotSupported, noDisplay);
    qputenv("QT_QPA_PLATFORM", *platform);
    if (!platform->startsWith("xcb"))
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        Platform::ThrowError(ErrorKind::NotSupported, noDisplay);
    if (!LocalDisplayReachable(qgetenv("DISPLAY")))
        Platform::ThrowError(ErrorKind::NotSupported, QStringLiteral("Velkaris: the X display ")
                                                          + qEnvironmentVariable("DISPLAY") + QStringLiteral(" is not reachable."));
}

// SIGTERM and SIGINT end the program without a question: the application captures every
// window into its checkpoint and exits (App::Terminate). The handler only writes to a pipe;
// the request is served by the event loop.
int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void EndOnTermination(App& application)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) {
        }
        application.Terminate();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// The start-up refresh of the file associations. It is decided in its place in the start-up
// order, but its files are written on the pool once the first window is on screen: a user
// opening a file is waiting for the window, not for the registration. When no window ever
// showed, the refresh runs when the user interface has ended; either way it has finished
// before the instance lock is released.
class AssociationRefresh
{
public:
    AssociationRefresh(std::optional<QString> executablePath, std::optional<QString> profileDirectoryVariable)
        : m_executablePath(std::move(executablePath)), m_profileDirectoryVariable(std::move(profileDirectoryVariable))
    {
    }
    AssociationRefresh(const AssociationRefresh&) = delete;
    AssociationRefresh& operator=(const AssociationRefresh&) = delete;
    ~AssociationRefresh()
    {
        if (m_started)
            m_done.waitForFinished();
    }

    void Start()
    {
        if (std::exchange(m_started, true))
            return;
        m_done = QtConcurrent::run([this] {
            try {
                Run();
            } catch (...) {
                m_error = std::current_exception();
            }
        });
    }

    // Waits for the refresh (or runs it now when it never started); an error that the refresh
    // itself does not ignore is raised here.
    void Finish()
    {
        if (!std::exchange(m_started, true))
            Run();
        m_done.waitForFinished();
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
    }

private:
    void Run() const { FileAssociations::TryRegisterOnStartup(m_executablePath, m_profileDirectoryVariable); }

    std::optional<QString> m_executablePath;
    std::optional<QString> m_profileDirectoryVariable;
    bool m_started = false;
    QFuture<void> m_done;
    std::exception_ptr m_error;
};

// The font configuration the toolkit reads on its first font use (the system's font
// configuration and caches, about a third of the work before the first frame) is read on a
// thread of its own while the carried libraries are checked and loaded and the toolkit
// starts, and waited for before the first window is built. Started once the environment is
// final: while it runs, variables may only be replaced or removed, never added (an added one
// may move the environment's list under the thread's reads). The toolkit then finds it read.
// Where the font library is not in the process there is nothing to do.
class FontConfigurationWarmUp
{
public:
    FontConfigurationWarmUp()
    {
        using Initialize = int (*)();
        if (auto initialize = reinterpret_cast<Initialize>(::dlsym(RTLD_DEFAULT, "FcInit")))
            m_thread = std::thread([initialize] { initialize(); });
    }
    FontConfigurationWarmUp(const FontConfigurationWarmUp&) = delete;
    FontConfigurationWarmUp& operator=(const FontConfigurationWarmUp&) = delete;
    ~FontConfigurationWarmUp() { Wait(); }

    void Wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

// Runs the toolkit until the last window closes. The toolkit gets no arguments of its own:
// every argument is a path to open.
int RunUserInterface(char* programName, const QStringList& arguments, AssociationRefresh& refresh,
                     FontConfigurationWarmUp& fonts)
{
    int toolkitArgc = 1;
    char* toolkitArgv[] = {programName, nullptr};
    previousHandler = qInstallMessageHandler(HoldToolkitMessage);
    QApplication toolkit(toolkitArgc, toolkitArgv);
    ReleaseToolkitMessages();
    NativePayloadBootstrap::KeepPluginSearchRestricted();

    App application;
    EndOnTermination(application);
    QObject::connect(&application, &App::FirstFrameShown, &application, [&refresh] {
        // Started once the views the start opened are on screen: neither the libraries' load
        // nor the registration's writes take a processor or a pool thread from them.
        Program::AfterStartupViews([&refresh] {
            refresh.Start();
            QThreadPool::globalInstance()->start([] { NativePayloadBootstrap::LoadDeferred(); });
        });
    });
    application.Initialize();
    fonts.Wait();
    application.OnFrameworkInitializationCompleted(arguments);
    return toolkit.exec();
}

// Steps from the payload to the end of the user interface; the coordinator is held.
int RunPrimaryInstance(char* programName, const QStringList& arguments)
{
    const QString payloadFailed = QStringLiteral("Не удалось подготовить графические библиотеки Velkaris. ");
    // What the first window does not need is verified with the rest and loaded once it is
    // shown; which that is follows the environment as the program was started.
    QStringList deferred;
    try {
        if (const std::optional<QByteArray> platform = ChoosePlatform())
            deferred = NativePayloadBootstrap::NotNeededForFirstWindow(*platform, qgetenv("QT_IM_MODULE"));
    } catch (const std::exception& error) {
        WriteFailure(error, payloadFailed);
        return 1;
    }
    // The toolkit's environment is set first, all of it, so that the font configuration is
    // read while the libraries are checked. A start that cannot have a window still checks
    // them first: a failure of theirs is reported instead of its own reason, as before.
    std::exception_ptr environmentError;
    std::optional<FontConfigurationWarmUp> fonts;
    try {
        NativePayloadBootstrap::PrepareSafeSearch();
        UseToolkitPlatform();
        UseCarriedToolkitPlugins();
        // Before anything can ask for the session bus: the toolkit's accessibility bridge
        // does so as soon as the first widget exists.
        SessionBusAddress::PreventAutolaunch();
        fonts.emplace();
    } catch (...) {
        environmentError = std::current_exception();
    }
    try {
        NativePayloadBootstrap::EnsureLoaded(deferred);
    } catch (const std::exception& error) {
        WriteFailure(error, payloadFailed);
        return 1;
    }
    try {
        AssociationRefresh refresh(Platform::ExecutablePath(), Variable("VELKARIS_PROFILE_DIR"));

        int exitCode = 1;
        std::exception_ptr interfaceError = environmentError;
        if (!interfaceError) {
            try {
                exitCode = RunUserInterface(programName, arguments, refresh, *fonts);
            } catch (...) {
                interfaceError = std::current_exception();
            }
        }
        refresh.Finish();
        if (interfaceError)
            std::rethrow_exception(interfaceError);
        return exitCode;
    } catch (const std::exception& error) {
        WriteFailure(error);
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // Worker modes run before anything else and touch nothing of the editor.
    if (const auto code = WorkerModes::TryRunConsoleInputHost(arguments))
        return *code;
    if (const auto code = WorkerModes::TryRunElevatedCommand(arguments))
        return *code;
    if (const auto code = WorkerModes::TryRunConsoleCapture(arguments))
        return *code;

    Program::TakeStartStampIfMeasuring();
    Program::TakeWindowStampIfMeasuring();

    Update::UpdateService::SetProgramVersion(QStringLiteral(VELKARIS_PROGRAM_VERSION));
    if (const auto code = WorkerModes::TryHandleApplyArguments(arguments))
        return *code;

    if (arguments.size() == 1 && arguments[0] == QLatin1String("--register-file-associations"))
        return RegisterFileAssociations();

    // Code page 1251 is the program's own table: there is nothing to register.

    QString profileRoot;
    try {
        profileRoot = OpenDefaultProfileRoot();
    } catch (const std::exception& error) {
        WriteFailure(error);
        return 1;
    }
    const LaunchRequest request(QDir::currentPath(), arguments, true);
    SingleInstanceStart start;
    try {
        start = StartSingleInstance(profileRoot, request, App::Forward(), stderr);
    } catch (const std::exception& error) {
        WriteFailure(error);
        return 1;
    }
    if (start.ExitCode)
        return *start.ExitCode;

    int exitCode = RunPrimaryInstance(argv[0], arguments);
    // The instance lock is released before the process ends, however the run ended.
    if (!start.Coordinator->DisposeAtExit(stderr) && exitCode == 0)
        exitCode = 1;
    return exitCode;
}
