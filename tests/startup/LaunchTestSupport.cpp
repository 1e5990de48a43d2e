/*
 * Gives the launch tests both ends of a pipe: a recorder that stores the requests a callback
 * receives, and a hand-driven socket client that can send arbitrary bytes. SocketPathFor turns a
 * profile folder into an address, which IsListening can look up and RawClient can connect to by
 * way of FillAddress. The recorder's list is shared between the calling threads and is touched
 * only under its mutex.
 */
#include "LaunchTestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace Velkaris::Testing {

// The callback captures this, so the recorder must outlive whatever holds the callback.
Demo::LaunchPipe::RequestCallback RequestRecorder::Callback()
{
    return [this](const Demo::LaunchRequest& request, std::stop_token) {
        std::lock_guard guard(m_mutex);
        m_requests.push_back(request);
        m_changed.notify_all();
    };
}

// On time-out the count returned is smaller than the one asked for, so callers have to compare it.
// Requests that came earlier count too, and then there is no wait.
std::size_t RequestRecorder::WaitFor(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
    return m_requests.size();
}

std::vector<Demo::LaunchRequest> RequestRecorder::Requests()
{
    std::lock_guard guard(m_mutex);
    return m_requests;
}

QString SocketPathFor(const QString& profile)
{
    // Resolves symbolic links, so different spellings of one folder give the same address. The
    // result is empty for a folder that does not exist.
    const QString root = QFileInfo(profile).canonicalFilePath();
    if (root.isEmpty())
        throw std::runtime_error("the profile folder must exist");
    return Demo::LaunchPipe::SocketAddress(root);
}

bool IsListening(const QString& address)
{
    if (!address.startsWith(u'@'))
        return QFileInfo::exists(address);
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        throw std::runtime_error("/proc/net/unix cannot be read");
    // "Num RefCount Protocol Flags Type St Inode Path"; a listener has the accepting flag.
    constexpr unsigned AcceptingFlag = 0x10000;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Sockets without a name have no eighth field, hence the size check. The flags are printed
        // in hexadecimal.
        if (fields.size() >= 8 && fields[7] == address.toUtf8() && (fields[3].toUInt(nullptr, 16) & AcceptingFlag) != 0)
            return true;
    }
    return false;
}

// The length must be exact for abstract names, because the kernel counts every byte as part of the
// name. "@ab" becomes a zero byte plus "ab", 3 bytes after the header, while "/ab" takes 4 with
// its terminating zero.
socklen_t FillAddress(const QString& address, sockaddr_un& out)
{
    out = sockaddr_un{};
    out.sun_family = AF_UNIX;
    const bool abstract = address.startsWith(u'@');
    const QByteArray name = abstract ? address.mid(1).toUtf8() : Demo::Platform::PathBytes(address);
    const std::size_t offset = abstract ? 1 : 0;
    if (offset + std::size_t(name.size()) >= sizeof out.sun_path)
        throw std::runtime_error("socket address too long for a test client");
    std::memcpy(out.sun_path + offset, name.constData(), std::size_t(name.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + offset + std::size_t(name.size()) + (abstract ? 0 : 1));
}

QByteArray LengthPrefix(std::uint32_t length)
{
    QByteArray prefix;
    // Each cast keeps the low eight bits, so 258 becomes 0, 0, 1, 2.
    prefix.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    return prefix;
}

QByteArray Frame(const QByteArray& payload)
{
    return LengthPrefix(std::uint32_t(payload.size())) + payload;
}

RawClient::RawClient(const QString& socketPath)
{
    sockaddr_un address{};
    const socklen_t length = FillAddress(socketPath, address);
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    for (;;) {
        // Each attempt takes a new socket, since the state of one whose connect failed is
        // unspecified.
        m_socket = Demo::Platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the raw client could not connect");
        std::this_thread::sleep_for(2ms);
    }
}

void RawClient::Send(const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return; otherwise SIGPIPE would end the test
        // program.
        const ssize_t count = ::send(m_socket.Get(), bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (count <= 0)
            return; // the server may cut a client off while it writes
        sent += count;
    }
}

std::optional<int> RawClient::ReadByte(std::chrono::milliseconds timeout)
{
    pollfd fd{m_socket.Get(), POLLIN, 0};
    if (::poll(&fd, 1, int(timeout.count())) <= 0)
        return std::nullopt;
    unsigned char value = 0;
    const ssize_t count = ::recv(m_socket.Get(), &value, 1, 0);
    // poll also wakes when the peer hangs up, and recv then returns 0, giving -1. Real bytes are 0
    // to 255, so they cannot be mistaken for it.
    return count == 1 ? int(value) : -1;
}

} // namespace Velkaris::Testing
