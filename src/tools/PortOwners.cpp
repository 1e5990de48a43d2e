/*
 * Finds which processes use a local port and ends one of them on request. The kernel's socket
 * tables give address, state and inode, and a scan of process descriptors gives the pids behind
 * each inode; joining the two on the inode yields the bindings. Read does this join, Find adds a
 * description of each owner, and Stop repeats Read so that it acts on the present state and not on
 * an old search result. The plain functions block, and the Async ones run them on the pool.
 */
#include "tools/PortOwners.h"
#include "tools/ProcessDescriptors.h"

#include "platform/Errors.h"
#include "platform/Pool.h"

#include <QByteArrayList>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace Velkaris::Demo::Tools::PortOwners {

namespace {

using Platform::Error;
using Platform::ErrorKind;

// Covers one whole Read. It is compared between steps, so a single slow step is not interrupted
// but is noticed when it ends.
constexpr auto PortTimeLimit = std::chrono::seconds(8);

// Translates the TCP state code of a table's "st" column. Codes outside 1 to 11 give UNKNOWN, so
// the row is still shown.
QString PortStateWord(unsigned state)
{
    switch (state) {
    case 0x01: return QStringLiteral("ESTABLISHED");
    case 0x02: return QStringLiteral("SYN_SENT");
    case 0x03: return QStringLiteral("SYN_RECEIVED");
    case 0x04: return QStringLiteral("FIN_WAIT_1");
    case 0x05: return QStringLiteral("FIN_WAIT_2");
    case 0x06: return QStringLiteral("TIME_WAIT");
    case 0x07: return QStringLiteral("CLOSED");
    case 0x08: return QStringLiteral("CLOSE_WAIT");
    case 0x09: return QStringLiteral("LAST_ACK");
    case 0x0A: return QStringLiteral("LISTENING");
    case 0x0B: return QStringLiteral("CLOSING");
    default: return QStringLiteral("UNKNOWN");
    }
}

// Eight hex digits are the most that fit in 32 bits; longer text is refused before the conversion.
bool PortHexValue(const QByteArray& text, std::uint32_t& value)
{
    if (text.isEmpty() || text.size() > 8)
        return false;
    bool ok = false;
    value = text.toUInt(&ok, 16);
    return ok;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6): each 32-bit word as the kernel
// keeps it in memory, so it is read back in this machine's byte order.
bool PortParseEndpoint(const QByteArray& text, Endpoint& endpoint)
{
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray address = text.left(colon);
    std::uint32_t port = 0;
    if (!PortHexValue(text.mid(colon + 1), port) || port > 65535)
        return false;
    char printed[INET6_ADDRSTRLEN] = {};
    if (address.size() == 8) {
        std::uint32_t word = 0;
        if (!PortHexValue(address, word))
            return false;
        in_addr v4{};
        // Copying the bytes unchanged restores network order. On a little-endian machine
        // "0100007F" becomes the word 0x0100007F, which lies in memory as 7F 00 00 01 and prints
        // as 127.0.0.1.
        std::memcpy(&v4, &word, 4);
        inet_ntop(AF_INET, &v4, printed, sizeof printed);
        endpoint.V6 = false;
    } else if (address.size() == 32) {
        std::uint32_t words[4];
        // Each group of eight digits is converted by itself, because the kernel prints the address
        // as four separate words; reading the 32 digits as one number would put the bytes in the
        // wrong order.
        for (int i = 0; i < 4; ++i)
            if (!PortHexValue(address.mid(i * 8, 8), words[i]))
                return false;
        in6_addr v6{};
        std::memcpy(&v6, words, 16);
        inet_ntop(AF_INET6, &v6, printed, sizeof printed);
        endpoint.V6 = true;
    } else {
        return false;
    }
    endpoint.Address = QString::fromLatin1(printed);
    endpoint.Port = int(port);
    return true;
}

// The second column's port ("0100007F:1F90": after the last ':' of the column) is `port`.
bool PortLocalPortIs(const char* at, const char* end, int port)
{
    while (at < end && *at == ' ')
        ++at;
    while (at < end && *at != ' ')
        ++at; // "sl:"
    while (at < end && *at == ' ')
        ++at;
    const char* columnEnd = at;
    while (columnEnd < end && *columnEnd != ' ')
        ++columnEnd;
    // Walks back from the column's end to just after its last colon. In the table's heading line
    // the second column has no colon, so the walk reaches the column's start and the line is
    // rejected.
    const char* colon = columnEnd;
    while (colon > at && *(colon - 1) != ':')
        --colon;
    if (colon == at || columnEnd - colon != 4)
        return false;
    int value = 0;
    for (const char* digit = colon; digit < columnEnd; ++digit) {
        const char c = *digit;
        const int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                         : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (nibble < 0)
            return false;
        // "1F90" grows as 1, 31, 505, 8080. With exactly four digits the value can't pass 65535.
        value = value * 16 + nibble;
    }
    return value == port;
}

QByteArray PortReadTable(const char* path)
{
    const int handle = open(path, O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        if (errno == ENOENT)
            return {}; // no IPv6 in this kernel
        Platform::ThrowErrno(errno, QStringLiteral("open"), QString::fromLatin1(path));
    }
    // The size of a /proc file isn't known in advance, so it is read in blocks until read returns
    // 0.
    QByteArray text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(handle, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // close may overwrite errno, so the cause is saved first.
            const int err = errno;
            close(handle);
            Platform::ThrowErrno(err, QStringLiteral("read"), QString::fromLatin1(path));
        }
        if (got == 0)
            break;
        text.append(buffer, got);
    }
    close(handle);
    return text;
}

// Cancellation is tested before the time limit, so a cancelled search that has also run too long
// reports the cancellation.
void PortCheckTime(std::chrono::steady_clock::time_point start, const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    if (std::chrono::steady_clock::now() - start > PortTimeLimit)
        throw Error(ErrorKind::TimeOut, TimedOutText);
}

} // namespace

QString Endpoint::ToString() const
{
    return (V6 ? u'[' + Address + u']' : Address) + u':' + QString::number(Port);
}

QString Binding::ToString() const
{
    return QStringLiteral("Binding { Protocol = %1, Local = %2, State = %3, Pid = %4 }")
        .arg(Protocol, Local.ToString(), State, QString::number(Pid));
}

QString Match::ToString() const
{
    return QStringLiteral("Match { Binding = %1, Owner = %2 }").arg(Bound.ToString(), Owner.ToString());
}

// Reads the link behind each descriptor: "socket:[12345]" adds the pid under inode 12345, and
// links to files, pipes and the like are ignored. No process is skipped here, so our own sockets
// are found too.
SocketOwnerMap ScanSocketOwners(std::stop_token token)
{
    SocketOwnerMap owners;
    ForEachProcessDescriptor(token, 0, [&owners](pid_t id, int folder, const char* name) {
        char target[64];
        const ssize_t length = readlinkat(folder, name, target, sizeof target - 1);
        // Nine characters are the prefix and at least one more, so the comparison stays within
        // what readlinkat wrote.
        if (length < 9 || std::memcmp(target, "socket:[", 8) != 0)
            return;
        // readlinkat adds no terminating zero; the buffer keeps one byte free for it. The number
        // then ends at the closing bracket.
        target[length] = 0;
        std::vector<pid_t>& pids = owners[std::strtoull(target + 8, nullptr, 10)];
        // Descriptors arrive process by process, so a process holding the socket twice is
        // recognised by looking at the last pid alone.
        if (pids.empty() || pids.back() != id)
            pids.push_back(id);
    });
    return owners;
}

std::vector<Binding> ParseTable(const QString& protocol, const QByteArray& table, int port, const SocketOwnerMap& owners)
{
    std::vector<Binding> bindings;
    const bool tcp = protocol == QStringLiteral("TCP");
    const char* const end = table.constData() + table.size();
    for (const char* at = table.constData(); at < end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
        if (!lineEnd)
            lineEnd = end;
        const char* lineStart = at;
        // After a last line without a newline this lies beyond end, and the loop stops.
        at = lineEnd + 1;
        // The local port is looked at first, in place: a table of thousands of sockets is mostly
        // other ports.
        if (!PortLocalPortIs(lineStart, lineEnd, port))
            continue;
        // "sl local remote st tx:rx tr:when retrnsmt uid timeout inode ..."
        const QByteArrayList pieces = QByteArray(lineStart, lineEnd - lineStart).simplified().split(' ');
        // The inode is the tenth column, index 9, so shorter lines can't be used.
        if (pieces.size() < 10 || !pieces[0].endsWith(':'))
            continue;
        Endpoint local;
        if (!PortParseEndpoint(pieces[1], local) || local.Port != port)
            continue;
        std::uint32_t state = 0;
        if (!PortHexValue(pieces[3], state))
            continue;
        bool ok = false;
        const std::uint64_t inode = pieces[9].toULongLong(&ok);
        if (!ok)
            continue;
        Binding binding;
        binding.Protocol = protocol;
        binding.Local = local;
        binding.State = tcp ? PortStateWord(state) : QString();
        const auto found = owners.find(inode);
        // Inode 0 stands for a socket no longer attached to a file, as in TIME_WAIT. Such a
        // binding is kept with pid 0, so the port still shows as occupied.
        if (found == owners.end() || found->second.empty() || inode == 0) {
            bindings.push_back(binding);
            continue;
        }
        for (pid_t pid : found->second) {
            binding.Pid = pid;
            bindings.push_back(binding);
        }
    }
    return bindings;
}

// Bindings carry no remote address, so a server's many connections on one local port in the same
// state become equal and shrink to one row. The search is quadratic, which suits the few bindings
// of a single port.
std::vector<Binding> Order(std::vector<Binding> bindings)
{
    std::vector<Binding> unique;
    for (Binding& binding : bindings)
        if (std::find(unique.begin(), unique.end(), binding) == unique.end())
            unique.push_back(std::move(binding));
    std::stable_sort(unique.begin(), unique.end(), [](const Binding& a, const Binding& b) {
        // Plain text order puts "TCP" before "UDP". Equal pids keep their table order because the
        // sort is stable.
        if (a.Protocol != b.Protocol)
            return a.Protocol < b.Protocol;
        return a.Pid < b.Pid;
    });
    return unique;
}

std::vector<Binding> Read(int port, std::stop_token token)
{
    if (port < 1 || port > 65535)
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("port"));
    const auto start = std::chrono::steady_clock::now();
    PortCheckTime(start, token);
    struct Table
    {
        const char* Path;
        const char* Protocol;
    };
    std::vector<std::pair<QString, QByteArray>> tables;
    for (const Table& table : {Table{"/proc/net/tcp", "TCP"}, Table{"/proc/net/tcp6", "TCP"},
                               Table{"/proc/net/udp", "UDP"}, Table{"/proc/net/udp6", "UDP"}}) {
        tables.emplace_back(QString::fromLatin1(table.Protocol), PortReadTable(table.Path));
        PortCheckTime(start, token);
    }
    // The owners are scanned once, after all four tables. A socket closed in between has no owner
    // left in the map and comes out with pid 0.
    const SocketOwnerMap owners = ScanSocketOwners(token);
    PortCheckTime(start, token);
    std::vector<Binding> bindings;
    for (const auto& [protocol, text] : tables) {
        std::vector<Binding> found = ParseTable(protocol, text, port, owners);
        bindings.insert(bindings.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return Order(std::move(bindings));
}

std::vector<Match> Find(int port, std::stop_token token)
{
    const std::vector<Binding> bindings = Read(port, token);
    Platform::ThrowIfCancellationRequested(token);
    if (bindings.empty())
        return {};
    std::vector<pid_t> ids;
    for (const Binding& binding : bindings)
        ids.push_back(binding.Pid);
    // The map gives one description per pid, however many bindings share it; when a pid is
    // described twice, the first is kept.
    std::map<pid_t, LocalProcesses::Owner> owners;
    for (LocalProcesses::Owner& owner : LocalProcesses::Describe(std::move(ids)))
        owners.emplace(owner.Id, std::move(owner));
    std::vector<Match> matches;
    // The lookup throws for a missing pid, so Describe must return an owner for each id it was
    // given, 0 included.
    for (const Binding& binding : bindings)
        matches.push_back({binding, owners.at(binding.Pid)});
    return matches;
}

void Stop(const Match& match, std::stop_token token)
{
    const std::vector<Binding> current = Read(match.Bound.Local.Port, token);
    // The state is left out of the comparison: a connection that went from ESTABLISHED to
    // CLOSE_WAIT is still the same binding.
    const bool stillBound = std::any_of(current.begin(), current.end(), [&match](const Binding& binding) {
        return binding.Protocol == match.Bound.Protocol && binding.Local == match.Bound.Local &&
               binding.Pid == match.Bound.Pid;
    });
    // Refuses before anything is ended, also when the match pairs a binding with some other
    // process's description.
    if (match.Bound.Pid != match.Owner.Id || !stillBound)
        throw Error(ErrorKind::InvalidOperation, GoneText);
    if (!LocalProcesses::TryForceClose(match.Owner, token, true))
        throw Error(ErrorKind::InvalidOperation, NotStoppedText);
}

QCoro::Task<std::vector<Match>> FindAsync(int port, std::stop_token token)
{
    const auto find = [port, token] { return Find(port, token); };
    co_return co_await Platform::RunOnPool(find);
}

QCoro::Task<> StopAsync(Match match, std::stop_token token)
{
    // The reference is valid because the match is a coroutine parameter, kept in the frame until
    // the awaited work has finished.
    const auto stop = [&match, token] { Stop(match, token); };
    co_await Platform::RunOnPool(stop);
}

} // namespace Velkaris::Demo::Tools::PortOwners
