/*
 * Lends a terminal host's screen to a reader in another process over a Unix stream socket whose
 * name both ends derive from the terminal's device number. The host adds the server's descriptors
 * to its own poll, waits, then passes the result to Handle, which serves known clients before it
 * accepts a new one. Connect gives the reader a source that turns each call into a request and,
 * for info and cells, blocks until the reply is in. Numbers travel as raw memory, so both ends
 * must agree on layout and byte order. Replies carry no tag: they are matched to requests by order
 * alone.
 */
#include "tools/ConsoleScreenSocket.h"

#include "platform/Errors.h"
#include "tools/TerminalScreen.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace Velkaris::Demo::Tools::ConsoleScreenSocket {

namespace {

// Requests: one byte, and for cells three 32-bit numbers (top, count, width).
constexpr char HoldRequest = 'H';
// Hold and release get no reply, so a reader must not wait for one after sending them.
constexpr char ReleaseRequest = 'R';
constexpr char InfoRequest = 'I';
constexpr char CellsRequest = 'C';
// 1 + 3 * 4 = 13 bytes, packed without padding, which is why the numbers are copied in and out
// with memcpy.
constexpr std::size_t CellsRequestSize = 1 + 3 * sizeof(std::int32_t);
// Lies far above the last Unicode code point, 0x10FFFF, so it cannot be mistaken for a character.
constexpr std::uint32_t TrailingHalfCode = 0xFFFFFFFFu;
// A reader asks for at most the reader's chunk; more is refused.
constexpr std::int64_t MaxCellsPerRequest = 65536;

// The info reply, sent as it lies in memory. Six 32-bit fields fill 24 bytes, so the 64-bit ones
// start aligned and the 40 bytes hold no padding. A change here changes the protocol for both
// ends.
struct ScreenInfoMessage
{
    std::int32_t Width;
    std::int32_t Height;
    std::int32_t CursorColumn;
    std::int32_t CursorRow;
    std::int32_t WindowTop;
    std::int32_t WindowBottom;
    // A running count rather than a change since the last request; the reader works out
    // differences itself.
    std::uint64_t RowsLeftTop;
    std::uint64_t Stamp;
};

bool ScreenSocketAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // Equality fails too, because the terminating zero copied below needs a byte of its own.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The kernel supplies these credentials, recorded when the connection was set up; they are not
// something the peer sends.
std::optional<uid_t> ScreenPeerUid(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

// Loops because send may take only part of the data. When it returns false, an unknown part may
// already be out, so the connection is of no further use. MSG_NOSIGNAL turns a vanished peer into
// an error instead of a SIGPIPE that would end the process.
bool ScreenSendAll(int fd, const void* data, std::size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += sent;
        length -= std::size_t(sent);
    }
    return true;
}

// Succeeds only with the full length. A peer that closes halfway gives 0 from recv and counts as a
// failure, as does a receive timeout. A length of 0 succeeds without touching the socket.
bool ScreenReceiveAll(int fd, void* data, std::size_t length)
{
    char* bytes = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t got = ::recv(fd, bytes, length, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        length -= std::size_t(got);
    }
    return true;
}

// The limit applies to each send or recv call, not to a whole message. When it runs out the call
// fails with EAGAIN, which the two loops above report as false.
void SetScreenSocketTimeouts(int fd, int seconds)
{
    timeval limit {};
    limit.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Returns a listening descriptor, or -1 with errno telling the cause; the Server constructor
// depends on that errno to recognise a name already taken.
int BindScreenSocket(const sockaddr_un& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int failure = errno;
        ::close(fd);
        // close may overwrite errno, so the bind error is put back for the caller.
        errno = failure;
        return -1;
    }
    // Only this user may connect; the peer check is the proof, the mode a first wall. The
    // mode is set on the file the bind made, never through the umask: that is the whole
    // process's, and another thread creating a file meanwhile would get it too. Until
    // listen() nobody can connect, so the file's first mode is never open to anyone.
    // Connecting needs write permission on the socket file; a descriptor's fchmod would
    // change the socket's own inode, not that file.
    struct stat made {};
    // lstat examines the name itself, so a symbolic link there is not followed and fails the
    // socket test. The result also decides below whether the file may be removed.
    const bool ours = ::lstat(address.sun_path, &made) == 0 && S_ISSOCK(made.st_mode) && made.st_uid == ::geteuid();
    if (!ours || ::chmod(address.sun_path, 0600) != 0 || ::listen(fd, Server::MaxClients) != 0) {
        const int failure = errno;
        ::close(fd);
        if (ours)
            ::unlink(address.sun_path);
        errno = failure;
        return -1;
    }
    return fd;
}

// A socket file that no host answers any more, owned by this user: an ended host's.
bool IsAbandonedScreenSocket(const sockaddr_un& address)
{
    struct stat info {};
    if (::lstat(address.sun_path, &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    // ECONNREFUSED means the file exists but nobody listens behind it. Any other failure, such as
    // a missing permission, leaves the file alone.
    const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
                         && errno == ECONNREFUSED;
    ::close(probe);
    return refused;
}

// The reader's end, which owns the descriptor. Calls must not overlap, since a reply belongs to
// whichever request was sent first. After an error the position in the stream is unknown, so the
// source should be discarded.
class SocketScreenSource final : public ConsoleScreenSource
{
public:
    explicit SocketScreenSource(int fd) : m_fd(fd) {}
    ~SocketScreenSource() override { ::close(m_fd); }
    SocketScreenSource(const SocketScreenSource&) = delete;
    SocketScreenSource& operator=(const SocketScreenSource&) = delete;

    ConsoleBufferInfo GetBufferInfo() override
    {
        const ScreenInfoMessage message = Info();
        return {message.Width, message.Height, message.CursorColumn, message.CursorRow, message.WindowTop,
                message.WindowBottom};
    }

    // Returns the rectangle the host answered with, in the host's own width. If the terminal went
    // from 80 to 100 columns, a request for 24 rows of 80 comes back as 24 rows of 100; the caller
    // sees the difference and `cells` stays as it was.
    ConsoleRowsRect ReadCells(const ConsoleRowsRect& rect, std::vector<ConsoleCell>& cells) override
    {
        char request[CellsRequestSize];
        request[0] = CellsRequest;
        const std::int32_t numbers[3] = {rect.Top, rect.Count, rect.Width};
        std::memcpy(request + 1, numbers, sizeof numbers);
        Send(request, sizeof request);
        std::int32_t given[3] = {};
        Receive(given, sizeof given);
        const ConsoleRowsRect answered {given[0], given[1], given[2]};
        // Multiplied in 64 bits and checked before the resize, so a bad reply cannot ask for a
        // huge allocation.
        const std::int64_t count = std::int64_t(answered.Count) * answered.Width;
        if (count < 0 || count > MaxCellsPerRequest)
            Broken();
        m_codes.resize(std::size_t(count));
        Receive(m_codes.data(), m_codes.size() * sizeof(std::uint32_t));
        // Compared only after the codes are read: left in the stream, they would be taken for the
        // start of the next reply.
        if (answered != rect)
            return answered;
        cells.resize(std::size_t(count));
        for (std::size_t i = 0; i < m_codes.size(); ++i)
            cells[i] = m_codes[i] == TrailingHalfCode ? ConsoleCell {0, true} : ConsoleCell {char32_t(m_codes[i]), false};
        return answered;
    }

    bool HasTracker() const override { return true; }

    // Builds the batch from the host's running count instead of from single events. With a base of
    // 1000 and a count of 1012 it reports 12 rows and 12 events with delta -1; the same batch
    // grows until ClearEvents moves the base.
    ConsoleEventBatch ReadEvents(int) override
    {
        const ScreenInfoMessage message = Info();
        m_lastLeftTop = message.RowsLeftTop;
        // Rows that left before the first read are no news: it reads the whole ring anyway.
        if (!m_baseKnown) {
            m_baseLeftTop = message.RowsLeftTop;
            m_baseKnown = true;
        }
        const std::uint64_t left = message.RowsLeftTop - m_baseLeftTop;
        ConsoleEventBatch batch;
        // The counter is unsigned 64-bit and the batch fields are signed and, for the events,
        // narrower, so both are capped rather than left to wrap.
        batch.ScrolledRows = std::int64_t(std::min<std::uint64_t>(left, std::uint64_t(std::numeric_limits<std::int64_t>::max())));
        batch.ScrollEvents = std::int32_t(std::min<std::uint64_t>(left, std::uint64_t(std::numeric_limits<std::int32_t>::max())));
        batch.FirstScrollDelta = left > 0 ? -1 : 0;
        batch.EventStamp = message.Stamp;
        return batch;
    }

    // Moves the base to the count ReadEvents last saw, without asking the host again, so rows that
    // left since then are still reported next time.
    void ClearEvents() override { m_baseLeftTop = m_lastLeftTop; }

    // The host limits the hold by its own clock and does not tell the reader when it runs out.
    void BeginRead() override { Send(&HoldRequest, 1); }
    void EndRead() override
    {
        // A broken connection shows at the next request; ending a read never throws.
        ::send(m_fd, &ReleaseRequest, 1, MSG_NOSIGNAL);
    }

private:
    ScreenInfoMessage Info()
    {
        Send(&InfoRequest, 1);
        ScreenInfoMessage message {};
        Receive(&message, sizeof message);
        return message;
    }

    void Send(const void* data, std::size_t length)
    {
        if (!ScreenSendAll(m_fd, data, length))
            Broken();
    }

    void Receive(void* data, std::size_t length)
    {
        if (!ScreenReceiveAll(m_fd, data, length))
            Broken();
    }

    // The one error for a failed send, a closed connection, a timeout and an impossible cell
    // count.
    [[noreturn]] void Broken()
    {
        Platform::ThrowError(Platform::ErrorKind::InputOutput, QStringLiteral("Не удалось прочитать буфер консоли."));
    }

    int m_fd;
    std::uint64_t m_baseLeftTop = 0;
    std::uint64_t m_lastLeftTop = 0;
    bool m_baseKnown = false;
    // Kept between reads so that its memory is reused.
    std::vector<std::uint32_t> m_codes;
};

} // namespace

// Device 136:5 gives a name ending in "velkaris-screen-136.5". Host and reader both call this, so
// a change to the format must reach both.
std::optional<std::string> PathFor(dev_t terminal)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative folder would depend on each process's working directory, and the two ends could
    // look in different places.
    if (!runtime || runtime[0] != '/')
        return std::nullopt;
    const std::string path = std::string(runtime) + "/velkaris-screen-" + std::to_string(major(terminal)) + "."
                             + std::to_string(minor(terminal));
    // Filled only to test that the path fits; callers build their own address.
    sockaddr_un address {};
    if (!ScreenSocketAddress(path, address))
        return std::nullopt;
    return path;
}

// Does not throw when it cannot serve: the listener just stays -1. The screen is kept by reference
// and must outlive the server.
Server::Server(const std::string& terminalPath, const TerminalScreen& screen) : m_screen(screen)
{
    struct stat terminal {};
    if (::stat(terminalPath.c_str(), &terminal) != 0 || !S_ISCHR(terminal.st_mode))
        return;
    const std::optional<std::string> path = PathFor(terminal.st_rdev);
    sockaddr_un address {};
    if (!path || !ScreenSocketAddress(*path, address))
        return;
    m_listener = BindScreenSocket(address);
    // errno is still the one BindScreenSocket left, so nothing may come between. The bind is
    // retried once; if another host takes the name meanwhile, this one does not serve.
    if (m_listener < 0 && errno == EADDRINUSE && IsAbandonedScreenSocket(address)) {
        ::unlink(address.sun_path);
        m_listener = BindScreenSocket(address);
    }
    if (m_listener >= 0)
        m_path = *path;
}

Server::~Server()
{
    Close();
}

// May be called again, as the destructor does. The file is removed only if this server had bound
// it, so a server that failed to start leaves a live host's socket in place.
void Server::Close()
{
    for (const Client& client : m_clients)
        ::close(client.Fd);
    m_clients.clear();
    m_holder = -1;
    if (m_listener >= 0) {
        ::close(m_listener);
        m_listener = -1;
        ::unlink(m_path.c_str());
    }
}

// Adds 1 + MaxClients = 5 entries however many clients there are. poll ignores the entries with
// descriptor -1, and the fixed layout lets Handle find client i at first + 1 + i.
void Server::AddPollFds(std::vector<pollfd>& fds) const
{
    fds.push_back({m_listener, POLLIN, 0});
    for (std::size_t i = 0; i < std::size_t(MaxClients); ++i)
        fds.push_back({i < m_clients.size() ? m_clients[i].Fd : -1, POLLIN, 0});
}

void Server::Handle(const std::vector<pollfd>& fds, std::size_t first)
{
    if (m_listener < 0)
        return;
    // Clients first: the slots follow the order AddPollFds gave them.
    for (std::size_t i = std::min<std::size_t>(m_clients.size(), MaxClients); i-- > 0;) {
        // Going backwards matters: Drop erases from the vector, which shifts only the clients
        // already handled.
        const pollfd& entry = fds[first + 1 + i];
        if (entry.fd == m_clients[i].Fd && (entry.revents & (POLLIN | POLLHUP | POLLERR)) && !Serve(m_clients[i]))
            Drop(i);
    }
    if (fds[first].revents & POLLIN)
        Accept();
    // Forgets a hold whose time has run out.
    if (Holding() == false)
        m_holder = -1;
}

void Server::Accept()
{
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    const std::optional<uid_t> peer = ScreenPeerUid(fd);
    // A reader over the limit is accepted and closed at once; left in the queue, it would keep the
    // listener readable and wake the host's poll again and again.
    if (!peer || *peer != ::geteuid() || int(m_clients.size()) >= MaxClients) {
        ::close(fd);
        return;
    }
    // Answers are written whole; a reader that stops reading is dropped after a second
    // rather than holding the terminal.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SetScreenSocketTimeouts(fd, 1);
    m_clients.push_back({fd, {}});
}

// Takes one read's worth of bytes and answers each complete request in it, in order. False tells
// Handle to drop the client.
bool Server::Serve(Client& client)
{
    char buffer[4096];
    // The client socket is in blocking mode for the sake of the answers, so this read must ask not
    // to wait.
    const ssize_t got = ::recv(client.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    if (got > 0)
        client.Input.append(buffer, std::size_t(got));
    std::size_t at = 0;
    while (at < client.Input.size()) {
        const char request = client.Input[at];
        if (request == HoldRequest) {
            // The latest hold wins, even over another client's, and starts the time anew.
            m_holder = client.Fd;
            m_holdUntil = std::chrono::steady_clock::now() + HoldLimit;
            ++at;
        } else if (request == ReleaseRequest) {
            // A client whose hold was taken over must not end the new holder's.
            if (m_holder == client.Fd)
                m_holder = -1;
            ++at;
        } else if (request == InfoRequest) {
            const TerminalScreen::RingState ring = m_screen.Ring();
            const ScreenInfoMessage message {ring.Info.Width,      ring.Info.Height,    ring.Info.CursorColumn,
                                             ring.Info.CursorRow,  ring.Info.WindowTop, ring.Info.WindowBottom,
                                             ring.RowsLeftTop,     ring.Stamp};
            if (!ScreenSendAll(client.Fd, &message, sizeof message))
                return false;
            ++at;
        } else if (request == CellsRequest) {
            // The rest of the request has not arrived; its first bytes stay in Input for the next
            // call.
            if (client.Input.size() - at < CellsRequestSize)
                break;
            std::int32_t numbers[3];
            std::memcpy(numbers, client.Input.data() + at + 1, sizeof numbers);
            at += CellsRequestSize;
            const int width = m_screen.Columns();
            std::int32_t answer[3] = {numbers[0], numbers[1], width};
            // Subtracting from RingRows avoids the overflow that adding top and count could cause.
            // At 80 columns, 819 rows make 65520 cells and pass, while 820 make 65600 and end the
            // connection. The width asked for is not used.
            if (numbers[0] < 0 || numbers[1] < 0 || numbers[0] > TerminalScreen::RingRows
                || numbers[1] > TerminalScreen::RingRows - numbers[0]
                || std::int64_t(numbers[1]) * width > MaxCellsPerRequest)
                return false;
            m_screen.ReadRing(numbers[0], numbers[1], m_cells);
            std::vector<std::uint32_t> codes(m_cells.size());
            for (std::size_t i = 0; i < m_cells.size(); ++i)
                codes[i] = m_cells[i].TrailingHalf ? TrailingHalfCode : std::uint32_t(m_cells[i].Char);
            if (!ScreenSendAll(client.Fd, answer, sizeof answer)
                || !ScreenSendAll(client.Fd, codes.data(), codes.size() * sizeof(std::uint32_t)))
                return false;
        } else {
            // An unknown byte has no known length, so the start of the next request could not be
            // found.
            return false;
        }
    }
    // What stays is an unfinished cells request, at most 12 of its 13 bytes.
    client.Input.erase(0, at);
    return client.Input.size() < 4096;
}

void Server::Drop(std::size_t index)
{
    // The hold is known by descriptor number, which the system may give to the next client; left
    // set, it would pass to that one.
    if (m_holder == m_clients[index].Fd)
        m_holder = -1;
    ::close(m_clients[index].Fd);
    m_clients.erase(m_clients.begin() + std::ptrdiff_t(index));
}

bool Server::Holding() const
{
    return m_holder >= 0 && std::chrono::steady_clock::now() < m_holdUntil;
}

int Server::HoldRemainingMs() const
{
    if (!Holding())
        return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_holdUntil - std::chrono::steady_clock::now());
    // Rounding down could give 0 with time still left, for instance 0.4 ms, and 0 stands for no
    // hold; hence at least 1.
    return int(std::max<std::int64_t>(left.count(), 1));
}

std::unique_ptr<ConsoleScreenSource> Connect(dev_t terminal)
{
    const QString refused = QStringLiteral("Не удалось подключиться к консоли процесса.");
    const std::optional<std::string> path = PathFor(terminal);
    sockaddr_un address {};
    if (!path || !ScreenSocketAddress(*path, address))
        Platform::ThrowError(Platform::ErrorKind::OperatingSystem, refused);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Platform::ThrowError(Platform::ErrorKind::OperatingSystem, refused);
    // Nothing owns the descriptor until the source is made, so each failure up to there closes it
    // by hand.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        Platform::ThrowError(Platform::ErrorKind::OperatingSystem, refused);
    }
    // Anyone could have bound a name in a shared folder: only this user's host is believed.
    const std::optional<uid_t> peer = ScreenPeerUid(fd);
    if (!peer || *peer != ::geteuid()) {
        ::close(fd);
        Platform::ThrowError(Platform::ErrorKind::OperatingSystem, refused);
    }
    // A host that stays silent for two seconds ends in the source's read error instead of blocking
    // the reader for good.
    SetScreenSocketTimeouts(fd, 2);
    return std::make_unique<SocketScreenSource>(fd);
}

} // namespace Velkaris::Demo::Tools::ConsoleScreenSocket
