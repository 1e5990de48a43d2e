#include "startup/LaunchPipe.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "startup/LaunchEnvelope.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace Velkaris::Demo::LaunchPipe {

using Platform::ErrorKind;
using Platform::UniqueFd;
using Clock = std::chrono::steady_clock;

namespace {

// Connections the kernel holds until the listener takes them, one at a time; a client that
// finds the queue full looks again until its connect time-out.
constexpr int ListenBacklog = 4;
// How often a client looks again for a listener that is not there yet or busy.
constexpr auto ConnectRetryInterval = std::chrono::milliseconds(4);

// Wakes a poll() when a stop token is triggered.
class StopWaker
{
public:
    explicit StopWaker(std::stop_token token)
        : m_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , m_callback(std::move(token), Wake{m_event.Get()})
    {
        if (!m_event.IsOpen())
            Platform::ThrowErrno(errno, QStringLiteral("eventfd"));
    }

    int Fd() const { return m_event.Get(); }

private:
    struct Wake
    {
        int fd;
        void operator()() const noexcept
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
        }
    };

    UniqueFd m_event;
    std::stop_callback<Wake> m_callback;
};

enum class WaitResult { Ready, TimedOut, Stopped };

// Waits until the descriptor is ready for the events (or reports a hang-up or an error),
// the deadline passes or the stop token fires. fd -1 waits for the deadline or the stop only.
WaitResult WaitFor(int fd, short events, Clock::time_point deadline, const StopWaker& waker)
{
    for (;;) {
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                timeout = 0;
            else
                timeout = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        std::array<pollfd, 2> fds{{{waker.Fd(), POLLIN, 0}, {fd, events, 0}}};
        const int count = ::poll(fds.data(), fd >= 0 ? 2 : 1, timeout);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            Platform::ThrowErrno(errno, QStringLiteral("poll"));
        }
        if (fds[0].revents != 0)
            return WaitResult::Stopped;
        if (fd >= 0 && fds[1].revents != 0)
            return WaitResult::Ready;
        if (timeout == 0 || Clock::now() >= deadline)
            return WaitResult::TimedOut;
    }
}

// The address of a socket. An abstract name fills sun_path after its leading zero byte. For
// a socket file, sun_path holds 107 bytes; a longer path is reached through the descriptor
// of its folder under /proc/self/fd, which the kernel resolves like the path.
struct Endpoint
{
    bool abstract = false;
    UniqueFd folder;
    QByteArray path; // the path the system calls use (socket files only)
    sockaddr_un address{};
    socklen_t length = 0;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

[[noreturn]] void ThrowNameTooLong(const QString& socketPath)
{
    Platform::ThrowError(ErrorKind::InputOutput,
                         QStringLiteral("Слишком длинный путь канала запуска «") + socketPath
                             + QStringLiteral("». Выберите папку профиля с путём короче."));
}

Endpoint AddressFor(const QString& socketPath)
{
    Endpoint result;
    result.address.sun_family = AF_UNIX;
    if (socketPath.startsWith(u'@')) {
        const QByteArray name = socketPath.mid(1).toUtf8();
        if (name.isEmpty() || std::size_t(name.size()) + 1 > sizeof result.address.sun_path)
            ThrowNameTooLong(socketPath);
        result.abstract = true;
        std::memcpy(result.address.sun_path + 1, name.constData(), std::size_t(name.size()));
        result.length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(name.size()));
        return result;
    }
    result.path = Platform::PathBytes(socketPath);
    if (std::size_t(result.path.size()) >= sizeof result.address.sun_path) {
        const qsizetype slash = result.path.lastIndexOf('/');
        const QByteArray folder = slash <= 0 ? QByteArray("/") : result.path.left(slash);
        result.folder = UniqueFd(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!result.folder.IsOpen())
            Platform::ThrowErrno(errno, QStringLiteral("open the launch pipe folder"), QFile::decodeName(folder));
        result.path = "/proc/self/fd/" + QByteArray::number(result.folder.Get()) + result.path.mid(slash);
        if (std::size_t(result.path.size()) >= sizeof result.address.sun_path)
            ThrowNameTooLong(socketPath);
    }
    std::memcpy(result.address.sun_path, result.path.constData(), std::size_t(result.path.size()));
    result.length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(result.path.size()) + 1);
    return result;
}

UniqueFd NewSocket()
{
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.IsOpen())
        Platform::ThrowErrno(errno, QStringLiteral("create the launch pipe socket"));
    return socket;
}

ucred PeerCredentials(int socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("read the launch pipe peer"));
    return credentials;
}

// A client that gave up (closed its end) while its request waited: serving it would queue a
// request whose sender is about to send it again.
bool PeerHasClosed(int socket)
{
    pollfd fd{socket, 0, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR)) != 0;
}

void ThrowTimeOut(const char* message)
{
    Platform::ThrowError(ErrorKind::TimeOut, QString::fromLatin1(message));
}

void SendAll(int socket, const QByteArray& bytes, Clock::time_point deadline, const StopWaker& waker,
             const char* timeoutMessage)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(socket, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (count >= 0) {
            sent += count;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            Platform::Error failure = Platform::ErrorFromErrno(error, QStringLiteral("write to the launch pipe"));
            throw Platform::Error(ErrorKind::InputOutput, failure.Message()).WithErrno(error);
        }
        switch (WaitFor(socket, POLLOUT, deadline, waker)) {
        case WaitResult::Ready: break;
        case WaitResult::Stopped: Platform::ThrowCancelled();
        case WaitResult::TimedOut: ThrowTimeOut(timeoutMessage);
        }
    }
}

void ReceiveExactly(int socket, char* buffer, std::size_t size, Clock::time_point deadline, const StopWaker& waker,
                    const char* timeoutMessage, const char* endMessage)
{
    std::size_t received = 0;
    while (received < size) {
        const ssize_t count = ::recv(socket, buffer + received, size - received, 0);
        if (count > 0) {
            received += std::size_t(count);
            continue;
        }
        if (count == 0)
            Platform::ThrowError(ErrorKind::EndOfStream, QString::fromLatin1(endMessage));
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            Platform::Error failure = Platform::ErrorFromErrno(error, QStringLiteral("read from the launch pipe"));
            throw Platform::Error(ErrorKind::InputOutput, failure.Message()).WithErrno(error);
        }
        switch (WaitFor(socket, POLLIN, deadline, waker)) {
        case WaitResult::Ready: break;
        case WaitResult::Stopped: Platform::ThrowCancelled();
        case WaitResult::TimedOut: ThrowTimeOut(timeoutMessage);
        }
    }
}

// While one client is served, every other that connects is turned away at once: it finds the
// pipe closed and tries again after its pause, as if no one listened, so its exchange time-out
// never runs out while it waits for another's exchange (a request that arrives once is
// queued once). The listening socket itself stays, and with it the name.
class Bouncer
{
public:
    explicit Bouncer(int listening)
        : m_thread([listening](std::stop_token stop) {
            try {
                const StopWaker waker(stop);
                while (WaitFor(listening, POLLIN, Clock::time_point::max(), waker) == WaitResult::Ready) {
                    const UniqueFd other(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                    if (!other.IsOpen() && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR
                        && errno != ECONNABORTED)
                        return; // the others wait in the queue instead
                }
            } catch (...) {
                // Without the bouncer the others wait in the queue; nothing is lost.
            }
        })
    {
    }

private:
    std::jthread m_thread;
};

// One non-blocking byte; a client that is gone or stuck does not hold the listener up.
void TrySendByte(int socket, char value) noexcept
{
    [[maybe_unused]] const auto sent = ::send(socket, &value, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

LaunchRequest ReceiveRequest(int socket, Clock::time_point deadline, const StopWaker& waker)
{
    constexpr const char* late = "The launch request did not arrive in time.";
    constexpr const char* cut = "The launch pipe closed before the request was complete.";
    unsigned char prefix[4];
    ReceiveExactly(socket, reinterpret_cast<char*>(prefix), sizeof prefix, deadline, waker, late, cut);
    const std::uint32_t length = std::uint32_t(prefix[0]) << 24 | std::uint32_t(prefix[1]) << 16
        | std::uint32_t(prefix[2]) << 8 | std::uint32_t(prefix[3]);
    if (length < 1 || length > MaxPayloadBytes)
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("The launch request size is outside the supported limit."));

    QByteArray payload(qsizetype(length), Qt::Uninitialized);
    ReceiveExactly(socket, payload.data(), length, deadline, waker, late, cut);

    const std::optional<LaunchEnvelope> envelope = LaunchEnvelope::Decode(payload);
    if (!envelope)
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("The launch request was empty."));
    if (envelope->Version != LaunchEnvelope::CurrentVersion || !envelope->Request)
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("The launch request protocol is unsupported."));
    LaunchRequest request(envelope->Request->WorkingDirectory, envelope->Request->Paths, envelope->Request->Activate);
    request.Validate();
    return request;
}

UniqueFd Connect(const QString& socketPath, const Endpoint& address, Clock::time_point deadline,
                 const StopWaker& waker, const std::stop_token& token)
{
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        UniqueFd socket = NewSocket();
        if (::connect(socket.Get(), address.Get(), address.length) == 0)
            return socket;
        const int error = errno;
        if (error == EINPROGRESS) {
            if (WaitFor(socket.Get(), POLLOUT, deadline, waker) == WaitResult::Ready) {
                int status = 0;
                socklen_t size = sizeof status;
                if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &status, &size) == 0 && status == 0)
                    return socket;
            }
        } else if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN && error != EINTR) {
            Platform::ThrowErrno(error, QStringLiteral("connect to the launch pipe"), socketPath);
        }
        // No listener yet (or any more), or it is busy with another client: look again
        // until the connect time-out.
        const auto now = Clock::now();
        if (now >= deadline)
            ThrowTimeOut("The primary instance pipe is not ready yet.");
        if (WaitFor(-1, 0, std::min(deadline, now + ConnectRetryInterval), waker) == WaitResult::Stopped)
            Platform::ThrowCancelled();
    }
}

} // namespace

QString CreatePipeName(const QString& fullProfileRoot)
{
    QString root = fullProfileRoot;
    while (root.endsWith(u'/'))
        root.chop(1);
    const QByteArray digest = Platform::OwnSha256::Hash(root.toUtf8());
    return QStringLiteral("Velkaris-") + Platform::ToHex(digest.left(16), true);
}

QString SocketFolder(const QString& canonicalProfileRoot)
{
    QString root = canonicalProfileRoot;
    while (root.endsWith(u'/'))
        root.chop(1);
    return root + QStringLiteral("/launch");
}

QString SocketAddress(const QString& canonicalProfileRoot)
{
    return SocketFolder(canonicalProfileRoot) + QStringLiteral("/pipe");
}

void MakePrivateFolder(const QString& folder)
{
    const QByteArray path = Platform::PathBytes(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        Platform::ThrowErrno(errno, QStringLiteral("create the launch pipe"), folder);
    // Opened without following a link, then checked and narrowed through the descriptor, so
    // what is checked is what is changed.
    const UniqueFd opened(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.IsOpen())
        Platform::ThrowErrno(errno, QStringLiteral("open the launch pipe folder"), folder);
    struct stat info {};
    if (::fstat(opened.Get(), &info) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("open the launch pipe folder"), folder);
    if (info.st_uid != ::geteuid())
        Platform::ThrowError(ErrorKind::AccessDenied, QStringLiteral("Папка канала запуска «") + folder
                                                          + QStringLiteral("» принадлежит другому пользователю. "
                                                                           "Удалите её, и программа создаст новую."));
    if ((info.st_mode & 07777) != 0700 && ::fchmod(opened.Get(), 0700) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("set the mode of"), folder);
}

void Forward(const QString& socketPath, const LaunchRequest& request, const ForegroundGrant& allowForeground,
             std::stop_token token, const Timings& timings)
{
    const QByteArray payload = LaunchEnvelope(LaunchEnvelope::CurrentVersion, request).Encode();
    if (payload.isEmpty() || std::size_t(payload.size()) > MaxPayloadBytes)
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("The launch request exceeds the supported message size."));

    const StopWaker waker(token);
    const Endpoint address = AddressFor(socketPath);
    const UniqueFd socket = Connect(socketPath, address, Clock::now() + timings.ConnectTimeout, waker, token);

    const ucred server = PeerCredentials(socket.Get());
    if (server.uid != ::geteuid())
        Platform::ThrowError(ErrorKind::AccessDenied,
                             QStringLiteral("Канал запуска занят программой другого пользователя. Файлы не переданы."));
    if (request.Activate && allowForeground && server.pid > 0) {
        try {
            allowForeground(server.pid);
        } catch (...) {
            // The window still opens the files; it may only fail to come forward.
        }
    }

    constexpr const char* late = "The primary instance did not acknowledge the launch request in time.";
    const auto deadline = Clock::now() + timings.ExchangeTimeout;
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    const auto length = std::uint32_t(payload.size());
    frame.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    frame.append(payload);
    SendAll(socket.Get(), frame, deadline, waker, late);
    char acknowledgement = 0;
    ReceiveExactly(socket.Get(), &acknowledgement, 1, deadline, waker, late,
                   "The primary instance closed the launch pipe without an acknowledgement.");
    if (acknowledgement != 1)
        Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("The primary instance rejected the launch request."));
}

LaunchRequest ReadRequest(int socket, Clock::time_point deadline, std::stop_token token)
{
    const StopWaker waker(token);
    return ReceiveRequest(socket, deadline, waker);
}

void Server::Listen()
{
    if (m_socket.IsOpen())
        return;
    UniqueFd socket = NewSocket();
    const Endpoint address = AddressFor(m_path);
    if (address.abstract) {
        // The name is free again as soon as a listener closes; one that is taken belongs to
        // someone else (the clients refuse a listener of another user).
        if (::bind(socket.Get(), address.Get(), address.length) != 0 || ::listen(socket.Get(), ListenBacklog) != 0)
            Platform::ThrowErrno(errno, QStringLiteral("create the launch pipe"), m_path);
        m_socket = std::move(socket);
        return;
    }
    if (::unlink(address.path.constData()) != 0 && errno != ENOENT)
        Platform::ThrowErrno(errno, QStringLiteral("remove the old launch pipe"), m_path);
    if (::bind(socket.Get(), address.Get(), address.length) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("create the launch pipe"), m_path);
    struct stat info {};
    if (::lstat(address.path.constData(), &info) != 0 || ::listen(socket.Get(), ListenBacklog) != 0) {
        const int error = errno;
        ::unlink(address.path.constData());
        Platform::ThrowErrno(error, QStringLiteral("create the launch pipe"), m_path);
    }
    m_socket = std::move(socket);
    m_device = info.st_dev;
    m_inode = info.st_ino;
}

void Server::StopListening() noexcept
{
    if (!m_socket.IsOpen())
        return;
    try {
        const Endpoint address = AddressFor(m_path);
        struct stat info {};
        if (!address.abstract && ::lstat(address.path.constData(), &info) == 0 && info.st_dev == m_device
            && info.st_ino == m_inode)
            ::unlink(address.path.constData());
    } catch (...) {
        // The next listener removes a socket file left behind.
    }
    m_socket = UniqueFd();
}

bool Server::ServeOne(const RequestCallback& onRequest, std::stop_token token, const Timings& timings)
{
    const StopWaker waker(token);
    Listen();
    if (WaitFor(m_socket.Get(), POLLIN, Clock::time_point::max(), waker) == WaitResult::Stopped)
        return false;
    const UniqueFd client(::accept4(m_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.IsOpen()) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return true;
        Platform::ThrowErrno(errno, QStringLiteral("accept on the launch pipe"), m_path);
    }
    // One client at a time: the others are turned away until this exchange is over; the
    // socket keeps its name.
    std::optional<Bouncer> bouncer;
    bouncer.emplace(m_socket.Get());
    bool accepted = false;
    try {
        if (PeerCredentials(client.Get()).uid == ::geteuid()) {
            const LaunchRequest request = ReceiveRequest(client.Get(), Clock::now() + timings.ServerReadTimeout, waker);
            if (!PeerHasClosed(client.Get())) {
                onRequest(request, token);
                accepted = true;
            }
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // A failed exchange is answered with 0; why it failed stays here.
    }
    // The next client may connect as soon as it has its answer, so it is no longer turned
    // away by then.
    bouncer.reset();
    TrySendByte(client.Get(), accepted ? 1 : 0);
    return true;
}

} // namespace Velkaris::Demo::LaunchPipe
