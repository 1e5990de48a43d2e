/*
 * Checks the way from the kernel's socket tables to a stopped owner. ParseTable and Order get
 * fixed table text, so matching and sorting can be checked exactly. Find then looks up sockets
 * that the test process opened itself. Last, Stop is tried on a child process, first with a
 * binding the child does not hold and then with its real one.
 */
#include "common/ErrorTesting.h"
#include "common/QStringPrinter.h"
#include "tools/PortOwners.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace Velkaris::Testing {
namespace {

namespace Ports = Demo::Tools::PortOwners;

// Kernel table lines: "sl: local remote st tx:rx tr:when retrnsmt uid timeout inode".
QByteArray PortLine(const char* local, const char* remote, const char* state, int inode)
{
    // Ports are hexadecimal, 1F90 being 8080. An IPv4 address is one hexadecimal word with its
    // bytes reversed on little-endian machines, so 0100007F reads as 127.0.0.1.
    return QByteArray("   0: ") + local + ' ' + remote + ' ' + state +
           " 00000000:00000000 00:00000000 00000000     0        0 " + QByteArray::number(inode) +
           " 1 0000000000000000 100 0 0 10 0\n";
}

const QByteArray PortHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(PortOwnersTest, ParseKeepsLocalMatchesOncePerOwnerInProtocolThenProcessOrder)
{
    // Keys are socket inodes and values the processes holding them. Inode 105 has two holders and
    // must give two rows, 7 and 8.
    const Ports::SocketOwnerMap owners{{101, {1234}}, {102, {1234}}, {103, {999}}, {104, {50}}, {105, {7, 8}}};
    // The TIME_WAIT line has inode 0, which has no entry in the owner map, so it stays in the
    // result with pid 0. The line of inode 104 has 8080 as its remote port and is dropped, as is
    // the line that does not parse.
    const QByteArray tcp = PortHeader + PortLine("00000000:1F90", "00000000:0000", "0A", 101) +
                           PortLine("00000000:1F90", "00000000:0000", "0A", 101) + // the same socket twice
                           PortLine("0100007F:C350", "0100007F:1F90", "01", 104) + // 8080 on the far side only
                           PortLine("0100007F:1F90", "0100007F:C350", "01", 105) +
                           PortLine("0100007F:1F90", "0100007F:C351", "06", 0) + "garbage line\n";
    const QByteArray tcp6 = PortHeader + PortLine("00000000000000000000000000000000:1F90",
                                                  "00000000000000000000000000000000:0000", "0A", 102);
    const QByteArray udp = PortHeader + PortLine("00000000:1F90", "00000000:0000", "07", 103) +
                           PortLine("00000000:1F91", "00000000:0000", "07", 103);
    std::vector<Ports::Binding> all;
    // UDP goes in first so that the expected order cannot come from the input order.
    for (const auto& [protocol, text] : std::vector<std::pair<QString, QByteArray>>{
             {QStringLiteral("UDP"), udp}, {QStringLiteral("TCP"), tcp}, {QStringLiteral("TCP"), tcp6}}) {
        std::vector<Ports::Binding> found = Ports::ParseTable(protocol, text, 8080, owners);
        all.insert(all.end(), found.begin(), found.end());
    }
    QStringList printed;
    for (const Ports::Binding& binding : Ports::Order(all))
        printed.append(binding.Protocol + u' ' + binding.Local.ToString() + u' ' + binding.State + u' ' +
                       QString::number(binding.Pid));
    // Protocol ranks above process id, which puts UDP's 999 after TCP's 1234. The UDP row has an
    // empty state, hence its two spaces in a row.
    EXPECT_EQ(printed, QStringList({
                           QStringLiteral("TCP 127.0.0.1:8080 TIME_WAIT 0"),
                           QStringLiteral("TCP 127.0.0.1:8080 ESTABLISHED 7"),
                           QStringLiteral("TCP 127.0.0.1:8080 ESTABLISHED 8"),
                           QStringLiteral("TCP 0.0.0.0:8080 LISTENING 1234"),
                           QStringLiteral("TCP [::]:8080 LISTENING 1234"),
                           QStringLiteral("UDP 0.0.0.0:8080  999"),
                       }));
}

// The zeroed sin_port asks the kernel for a free port, and getsockname reads back which one it
// chose. The caller owns the returned descriptor.
int PortBoundSocket(int type, int& port)
{
    // Close-on-exec keeps a spawned child from inheriting the socket and becoming a second holder
    // of the port.
    const int handle = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (type == SOCK_STREAM)
        listen(handle, 4);
    socklen_t length = sizeof address;
    getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return handle;
}

TEST(PortOwnersTest, FindsTheTestsOwnSocketsAndNeverOffersToEndThem)
{
    int tcpPort = 0;
    int udpPort = 0;
    const int listener = PortBoundSocket(SOCK_STREAM, tcpPort);
    const int datagram = PortBoundSocket(SOCK_DGRAM, udpPort);
    const std::vector<Ports::Match> tcp = Ports::Find(tcpPort, {});
    ASSERT_EQ(tcp.size(), 1u);
    EXPECT_EQ(tcp[0].Bound.Protocol, QStringLiteral("TCP"));
    EXPECT_EQ(tcp[0].Bound.State, QStringLiteral("LISTENING"));
    EXPECT_EQ(tcp[0].Bound.Local.ToString(), QStringLiteral("127.0.0.1:%1").arg(tcpPort));
    EXPECT_EQ(tcp[0].Owner.Id, getpid());
    EXPECT_FALSE(tcp[0].Owner.CanClose);
    const std::vector<Ports::Match> udp = Ports::Find(udpPort, {});
    ASSERT_EQ(udp.size(), 1u);
    EXPECT_EQ(udp[0].Bound.State, QString());
    EXPECT_EQ(udp[0].Owner.Id, getpid());
    close(listener);
    close(datagram);
    EXPECT_TRUE(Ports::Find(tcpPort, {}).empty());
    for (int port : {0, 65536, -80})
        EXPECT_EQ(ErrorRaisedBy([port] { Ports::Find(port, {}); }).Kind(), Demo::Platform::ErrorKind::ArgumentOutOfRange);
}

// A child (python) listening on a loopback port it reports on its standard output.
class PortListeningChild
{
public:
    // Returns once the child has printed its port or closed the pipe. If the pipe or the spawn
    // fails, m_port ends up 0, which the test checks before using the child.
    PortListeningChild()
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char program[] = "/usr/bin/python3";
        char flag[] = "-c";
        // listen comes before print, so the port is already listening when the parent reads it.
        // flush is needed because Python buffers output to a pipe.
        char code[] = "import socket,sys,time\n"
                      "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen()\n"
                      "print(s.getsockname()[1], flush=True); time.sleep(600)\n";
        char* arguments[] = {program, flag, code, nullptr};
        if (posix_spawn(&m_pid, program, &actions, nullptr, arguments, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the write end closed, read reports the end of the pipe if the
        // child dies early. Otherwise the loop below would block.
        close(out[1]);
        char text[16] = {};
        std::size_t got = 0;
        // Reads single bytes up to the newline or 15 characters. For "43210\n" got stops at 5 and
        // atoi ends at the newline.
        while (got < sizeof text - 1 && read(out[0], text + got, 1) == 1 && text[got] != '\n')
            ++got;
        close(out[0]);
        m_port = std::atoi(text);
    }
    ~PortListeningChild()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PortListeningChild(const PortListeningChild&) = delete;
    PortListeningChild& operator=(const PortListeningChild&) = delete;

    pid_t Pid() const { return m_pid; }
    int Port() const { return m_port; }
    bool Ended()
    {
        // WNOHANG makes this a poll. After a successful wait the id is dropped, because the system
        // may reuse the number and the destructor would then kill a stranger.
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid <= 0;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

TEST(PortOwnersTest, StopEndsTheOwnerOnlyWhileItStillHoldsTheBinding)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no python3 to listen on a port";
    PortListeningChild kept;
    ASSERT_GT(kept.Port(), 0);
    std::vector<Ports::Match> found = Ports::Find(kept.Port(), {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Owner.Id, kept.Pid());
    EXPECT_TRUE(found[0].Owner.Name.startsWith(QStringLiteral("python3"))) << found[0].Owner.Name.toStdString();
    ASSERT_TRUE(found[0].Owner.CanClose);

    // The same owner on a binding it does not hold (the port it left): nothing is ended.
    Ports::Match gone = found[0];
    int otherPort = 0;
    const int other = PortBoundSocket(SOCK_STREAM, otherPort);
    // The child still holds its own port, so the kernel picked a different one here, and closing
    // the socket leaves that port without this owner.
    close(other);
    gone.Bound.Local.Port = otherPort;
    const auto error = ErrorRaisedBy([&] { Ports::Stop(gone, {}); });
    EXPECT_EQ(error.Kind(), Demo::Platform::ErrorKind::InvalidOperation);
    EXPECT_EQ(error.Message(), Ports::GoneText);
    EXPECT_FALSE(kept.Ended());

    Ports::Stop(found[0], {});
    EXPECT_TRUE(kept.Ended()); // already ended when Stop returned
}

} // namespace
} // namespace Velkaris::Testing
