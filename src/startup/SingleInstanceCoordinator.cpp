#include "startup/SingleInstanceCoordinator.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace Velkaris::Demo {

using Platform::ErrorKind;
using Clock = std::chrono::steady_clock;

namespace {

// A listener that cannot create or serve its socket tries again after these pauses,
// doubling from the first to the last.
constexpr auto FirstListenerBackoff = std::chrono::milliseconds(50);
constexpr auto LastListenerBackoff = std::chrono::milliseconds(2000);

bool IsBlank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Waits for the duration unless the token fires first; returns false when it did.
bool SleepFor(std::chrono::milliseconds duration, const std::stop_token& token)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, token, duration, [] { return false; }) && !token.stop_requested();
}

} // namespace

struct SingleInstanceCoordinator::State
{
    QString socketFolder;
    QString socketPath;
    QString lockPath;
    std::optional<Platform::ByteRangeLock> lock;
    RequestCallback onRequest;
    LaunchPipe::Timings timings;

    // Used by the listener thread while it runs, by Dispose after it ended.
    std::optional<LaunchPipe::Server> server;

    std::mutex failureMutex;
    std::exception_ptr listenerFailure; // set while the listener cannot serve the pipe

    std::atomic<bool> disposed = false;
    std::jthread listener;

    void SetFailure(std::exception_ptr failure)
    {
        std::lock_guard guard(failureMutex);
        listenerFailure = std::move(failure);
    }

    // The socket is made only in the user's private folder: no one else can take its name.
    void StartListening()
    {
        LaunchPipe::MakePrivateFolder(socketFolder);
        server->Listen();
    }

    // The server loop: one connection at a time until the stop signal. A socket that cannot
    // be created or that fails is made anew after a pause that grows while it keeps failing.
    void Listen(const std::stop_token& stop)
    {
        auto backoff = FirstListenerBackoff;
        while (!stop.stop_requested()) {
            try {
                if (!server->IsListening()) {
                    StartListening();
                    SetFailure(nullptr);
                }
                if (!server->ServeOne(onRequest, stop, timings))
                    break;
                backoff = FirstListenerBackoff;
            } catch (...) {
                SetFailure(std::current_exception());
                server->StopListening();
                if (!SleepFor(backoff, stop))
                    break;
                backoff = std::min(backoff * 2, LastListenerBackoff);
            }
        }
    }
};

SingleInstanceCoordinator::SingleInstanceCoordinator(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
    State& self = *m_state;
    // The pipe exists when the constructor returns, unless it cannot be made now; then the
    // listener keeps trying.
    self.server.emplace(self.socketPath);
    try {
        self.StartListening();
    } catch (...) {
        self.SetFailure(std::current_exception());
    }
    self.listener = std::jthread([&self](std::stop_token stop) {
        if (!self.server->IsListening() && !SleepFor(FirstListenerBackoff, stop))
            return;
        self.Listen(stop);
    });
}

SingleInstanceCoordinator::~SingleInstanceCoordinator()
{
    try {
        Dispose();
    } catch (...) {
        // Disposal at destruction has no one to report to; DisposeAtExit does.
    }
}

std::unique_ptr<SingleInstanceCoordinator> SingleInstanceCoordinator::Start(const QString& profileDirectory,
                                                                            const LaunchRequest& initialRequest,
                                                                            RequestCallback onRequest,
                                                                            std::stop_token token)
{
    return Start(profileDirectory, initialRequest, std::move(onRequest), &AllowSetForegroundWindow,
                 std::move(token));
}

std::unique_ptr<SingleInstanceCoordinator> SingleInstanceCoordinator::Start(const QString& profileDirectory,
                                                                            const LaunchRequest& initialRequest,
                                                                            RequestCallback onRequest,
                                                                            ForegroundGrant allowForeground,
                                                                            std::stop_token token,
                                                                            const LaunchPipe::Timings& timings)
{
    if (IsBlank(profileDirectory))
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("profileDirectory"),
                                QStringLiteral("The profile directory must not be blank."));
    if (!onRequest)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("onRequest"),
                                QStringLiteral("The request callback is missing."));
    initialRequest.Validate();

    const QString fullPath = QDir::cleanPath(QDir::current().absoluteFilePath(profileDirectory));
    Platform::CreateFolders(fullPath, 0700);
    // Every spelling of the folder (links, "..", a trailing slash) must meet the same socket,
    // as it meets the same lock file.
    QString root = QFileInfo(fullPath).canonicalFilePath();
    if (root.isEmpty())
        root = fullPath;

    auto state = std::make_unique<State>();
    state->socketFolder = LaunchPipe::SocketFolder(root);
    state->socketPath = LaunchPipe::SocketAddress(root);
    state->lockPath = fullPath + QStringLiteral("/instance.lock");
    state->onRequest = std::move(onRequest);
    state->timings = timings;

    const auto deadline = Clock::now() + timings.Deadline;
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        if (auto lock = Platform::ByteRangeLock::TryAcquire(state->lockPath)) {
            state->lock = std::move(lock);
            return std::unique_ptr<SingleInstanceCoordinator>(new SingleInstanceCoordinator(std::move(state)));
        }
        try {
            LaunchPipe::Forward(state->socketPath, initialRequest, allowForeground, token, timings);
            return nullptr;
        } catch (const Platform::Error& error) {
            const bool retryable = error.IsInputOutput() || error.Kind() == ErrorKind::TimeOut;
            if (!retryable || Clock::now() >= deadline)
                throw;
        }
        if (timings.BeforeRetry)
            timings.BeforeRetry();
        if (!SleepFor(timings.Pause, token))
            Platform::ThrowCancelled();
        if (Clock::now() >= deadline)
            Platform::ThrowError(ErrorKind::InputOutput,
                                 QStringLiteral("The existing Velkaris instance did not accept the launch request."));
    }
}

bool SingleInstanceCoordinator::AllowSetForegroundWindow(pid_t) noexcept
{
    return false;
}

void SingleInstanceCoordinator::Dispose()
{
    State& self = *m_state;
    if (self.listener.joinable() && self.listener.get_id() == std::this_thread::get_id())
        Platform::ThrowError(ErrorKind::InvalidOperation,
                             QStringLiteral("The single-instance coordinator cannot be disposed from its own listener."));
    if (self.disposed.exchange(true))
        return;
    self.listener.request_stop();
    if (self.listener.joinable())
        self.listener.join();
    // The socket goes while the lock is still held, so it never removes a successor's.
    self.server.reset();
    self.lock.reset();
    std::exception_ptr failure;
    {
        std::lock_guard guard(self.failureMutex);
        failure = std::exchange(self.listenerFailure, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}

bool SingleInstanceCoordinator::DisposeAtExit(std::FILE* errors) noexcept
{
    try {
        Dispose();
        return true;
    } catch (const Platform::Error& error) {
        WriteErrorLine(errors, error.Message());
    } catch (const std::exception& error) {
        WriteErrorLine(errors, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        WriteErrorLine(errors, QStringLiteral("The launch pipe failed."));
    }
    return false;
}

const QString& SingleInstanceCoordinator::SocketPath() const { return m_state->socketPath; }

void WriteErrorLine(std::FILE* errors, const QString& message) noexcept
{
    if (!errors)
        return;
    try {
        QString line = message;
        line.replace(u'\r', u' ').replace(u'\n', u' ');
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), errors);
        std::fflush(errors);
    } catch (...) {
        // Nothing is left to report a failed report to.
    }
}

SingleInstanceStart StartSingleInstance(const QString& profileRoot, const LaunchRequest& request,
                                        SingleInstanceCoordinator::RequestCallback onRequest, std::FILE* errors,
                                        const LaunchPipe::Timings& timings)
{
    try {
        auto coordinator = SingleInstanceCoordinator::Start(profileRoot, request, std::move(onRequest),
                                                            &SingleInstanceCoordinator::AllowSetForegroundWindow,
                                                            {}, timings);
        if (!coordinator)
            return {nullptr, 0};
        return {std::move(coordinator), std::nullopt};
    } catch (const Platform::Error& error) {
        switch (error.Kind()) {
        case ErrorKind::AccessDenied:
        case ErrorKind::TimeOut:
        case ErrorKind::Argument:
        case ErrorKind::ArgumentNull:
        case ErrorKind::ArgumentOutOfRange:
        case ErrorKind::InvalidOperation:
        case ErrorKind::InvalidData: // a request too large to hand over ends like any other start-up failure
            break;
        default:
            if (!error.IsInputOutput())
                throw;
        }
        WriteErrorLine(errors, error.Message());
        return {nullptr, 1};
    }
}

} // namespace Velkaris::Demo
