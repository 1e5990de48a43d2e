#include "common/TestSupport.h"
#include "tools/ConsoleScreenSocket.h"
#include "tools/TerminalScreen.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The process's umask as the kernel reports it, read without changing it (umask() can only
// be read by setting it).
int CurrentUmask()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[8192];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0)
        return -1;
    buffer[got] = '\0';
    const char* line = std::strstr(buffer, "\nUmask:");
    return line ? int(std::strtol(line + 7, nullptr, 8)) : -1;
}

// The umask in force at the last bind of a Unix socket while watching: what any other
// thread creating a file at that moment would have got.
std::atomic<bool> g_watchBinds {false};
std::atomic<int> g_umaskAtBind {-1};

} // namespace

// Every bind of this test program passes through here on its way to the C library's.
extern "C" int bind(int fd, const struct sockaddr* address, socklen_t length) __THROW
{
    using BindFunction = int (*)(int, const struct sockaddr*, socklen_t);
    static const BindFunction next = reinterpret_cast<BindFunction>(::dlsym(RTLD_NEXT, "bind"));
    if (g_watchBinds && address && address->sa_family == AF_UNIX)
        g_umaskAtBind = CurrentUmask();
    return next(fd, address, length);
}

namespace Velkaris::Testing {
namespace {

using Demo::Tools::TerminalScreen;
namespace ScreenSocket = Demo::Tools::ConsoleScreenSocket;

class RuntimeFolder
{
public:
    RuntimeFolder()
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            m_old = old;
        ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(m_folder.Path()).constData(), 1);
    }
    ~RuntimeFolder()
    {
        if (m_old)
            ::setenv("XDG_RUNTIME_DIR", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    TempFolder m_folder;
    std::optional<std::string> m_old;
};

// The host's screen socket is only this user's (mode 0600, whatever the umask), and making it
// never changes the process's umask, which every thread's new files share: a document saved
// at that moment must get the user's usual mode.
TEST(ConsoleScreenSocket, TheSocketIsPrivateAndTheProcessUmaskStaysAsItWas)
{
    ASSERT_GE(CurrentUmask(), 0) << "the kernel does not report the umask";
    RuntimeFolder runtime;
    TerminalScreen screen(24, 80);
    struct stat terminal {};
    ASSERT_EQ(::stat("/dev/null", &terminal), 0);
    for (const mode_t mask : {mode_t(0000), mode_t(0022), mode_t(0027), mode_t(0077)}) {
        SCOPED_TRACE(std::to_string(mask));
        const mode_t before = ::umask(mask);
        g_umaskAtBind = -1;
        g_watchBinds = true;
        {
            ScreenSocket::Server server("/dev/null", screen);
            g_watchBinds = false;
            ASSERT_TRUE(server.IsServing());
            EXPECT_EQ(g_umaskAtBind.load(), int(mask)) << "the umask was changed around the bind";
            EXPECT_EQ(CurrentUmask(), int(mask));
            struct stat made {};
            ASSERT_EQ(::lstat(server.Path().c_str(), &made), 0);
            EXPECT_TRUE(S_ISSOCK(made.st_mode));
            EXPECT_EQ(made.st_mode & 07777, mode_t(0600));
            // The user's own reader still gets through.
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, server.Path().c_str(), sizeof address.sun_path - 1);
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            EXPECT_EQ(::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(probe);
        }
        g_watchBinds = false;
        ::umask(before);
    }
}

} // namespace
} // namespace Velkaris::Testing
