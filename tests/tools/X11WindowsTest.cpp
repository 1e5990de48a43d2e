/*
 * Checks listing, activating and closing X11 windows against a private virtual display, so the
 * desktop the tests run on plays no part. Each test starts the server, then one or more child
 * processes that each map a window and report readiness, and then points DISPLAY at the server
 * while the code under test looks for windows. The previous DISPLAY is put back afterwards.
 * Whether a close request arrived is read from the child's exit code: 0 when asked to close, 2
 * when its connection was lost.
 */
#include "common/ChildProcess.h"
#include "tools/LocalProcesses.h"
#include "tools/WindowFinder.h"
#include "tools/X11Windows.h"

#include <QStringList>

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <optional>

extern char** environ;

namespace Velkaris::Testing {
namespace {

// A private virtual X server of this test, started with -displayfd; killed at the end.
class X11TestServer
{
public:
    // Each early return leaves the display name empty, and the tests take an empty name as the
    // sign to skip.
    X11TestServer()
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        int pipeFds[2];
        // Both ends are close-on-exec, so the server inherits the write end only as descriptor 3,
        // the number passed to -displayfd.
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char program[] = "/usr/bin/Xvfb";
        char displayFd[] = "-displayfd";
        char three[] = "3";
        char noTcp[] = "-nolisten";
        char tcp[] = "tcp";
        char* arguments[] = {program, displayFd, three, noTcp, tcp, nullptr};
        const int failed = posix_spawn(&m_pid, program, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its own write end: otherwise the read below would wait forever
        // if the server exited without writing a number.
        close(pipeFds[1]);
        if (failed != 0) {
            m_pid = -1;
            close(pipeFds[0]);
            return;
        }
        char number[16] = {};
        std::size_t got = 0;
        // The server writes its display number and a newline once it accepts connections, so this
        // read also waits for it to be ready. "99\n" stops with got = 2 and gives ":99"; end of
        // file at once gives got = 0 and no display. One byte of the buffer stays free for the
        // terminating zero.
        while (got < sizeof number - 1) {
            const ssize_t step = read(pipeFds[0], number + got, 1);
            if (step <= 0 || number[got] == '\n')
                break;
            ++got;
        }
        close(pipeFds[0]);
        number[got] = 0;
        if (got > 0)
            m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~X11TestServer()
    {
        // The check matters because kill with -1 would signal every process this user may signal.
        // Waiting afterwards leaves no zombie behind and makes sure the server has ended before
        // the next test starts its own.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    X11TestServer(const X11TestServer&) = delete;
    X11TestServer& operator=(const X11TestServer&) = delete;

    const QString& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    QString m_display;
};

xcb_atom_t X11TestAtom(xcb_connection_t* connection, const char* name)
{
    // The 0 lets the server create the atom when it does not exist yet, which a fresh server needs
    // for names no client has used. The reply belongs to the caller and is freed here; without a
    // reply the result is XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A top-level window titled as asked ("DISPLAY|title" in VELKARIS_X11_WINDOW) that follows the
// close protocol: it ends the process with exit code 0 when asked to close, 2 when the
// connection goes away first. A title starting with "silent " names no process on the window
// (no _NET_WM_PID), as many clients do.
VELKARIS_TEST_CHILD(X11ClosableWindow)
{
    const std::string request = std::getenv("VELKARIS_X11_WINDOW");
    // The first bar separates the two parts: ":99|beta window" gives display ":99" and title "beta
    // window". A later bar would stay in the title.
    const std::size_t bar = request.find('|');
    const std::string title = request.substr(bar + 1);
    xcb_connection_t* connection = xcb_connect(request.substr(0, bar).c_str(), nullptr);
    // xcb_connect returns an object even when it fails, so the failure has to be asked for.
    if (xcb_connection_has_error(connection))
        _exit(3);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t protocols = X11TestAtom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = X11TestAtom(connection, "WM_DELETE_WINDOW");
    const std::uint32_t pid = std::uint32_t(getpid());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "silent window" gives 0 and skips the property, "closable" gives npos and sets it.
    if (title.rfind("silent ", 0) != 0)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, X11TestAtom(connection, "_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
    // Listing WM_DELETE_WINDOW in WM_PROTOCOLS is how a window announces that it wants a message
    // when it is to be closed.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, X11TestAtom(connection, "_NET_WM_NAME"),
                        X11TestAtom(connection, "UTF8_STRING"), 8, std::uint32_t(title.size()), title.data());
    xcb_map_window(connection, window);
    // Requests wait in the client's buffer until flushed, so the flush comes before the byte that
    // tells the parent to go on.
    xcb_flush(connection);
    const char ready = 'r';
    if (write(ChildProcess::ReportFd, &ready, 1) != 1)
        _exit(4);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        // The top bit of the type marks an event sent by another client, which is how a close
        // request comes. It is masked off, since otherwise 33 for a client message would read as
        // 161 and match nothing.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == protocols && message->data.data32[0] == deleteWindow)
                _exit(0);
        }
        std::free(event);
    }
    _exit(2);
}

TEST(X11WindowsTest, RequestCloseAsksTheWindowsOfTheProcessToClose)
{
    X11TestServer server;
    if (server.Display().isEmpty())
        GTEST_SKIP() << "no Xvfb to run a display";
    ChildProcess child("X11ClosableWindow", "VELKARIS_X11_WINDOW", server.Display().toStdString() + "|closable");
    ASSERT_TRUE(child.WaitReported());

    Demo::Tools::X11Windows windows(server.Display());
    ASSERT_TRUE(windows.Connected());
    // The child's window is the one expected to be deletable on this server, so its process id is
    // taken from the list rather than from the child object.
    std::optional<pid_t> owner;
    for (const Demo::Tools::X11Windows::TopLevel& top : windows.List())
        if (top.Deletable)
            owner = top.Process;
    ASSERT_TRUE(owner);

    // Neither call below is given a display, so the server is named through the environment. A
    // null value means the variable was unset, which is restored differently from an empty one.
    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", server.Display().toUtf8());
    const std::vector<Demo::Tools::LocalProcesses::Owner> owners =
        Demo::Tools::LocalProcesses::Describe(std::vector<pid_t>{*owner});
    ASSERT_TRUE(owners.front().CanClose);
    Demo::Tools::LocalProcesses::RequestClose(owners, {});
    if (saved.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", saved);
    // A request that never arrives fails here rather than hanging the suite.
    EXPECT_EQ(child.ExitCodeWithin(std::chrono::seconds(20)), std::optional<int>(0));
}

TEST(X11WindowsTest, TheWindowFinderListsByTitleIgnoringCaseAndActivatesOnlyTheSameProcesssWindow)
{
    X11TestServer server;
    if (server.Display().isEmpty())
        GTEST_SKIP() << "no Xvfb to run a display";
    // The window expected second is made first, so a list in order of creation would not pass.
    ChildProcess beta("X11ClosableWindow", "VELKARIS_X11_WINDOW", server.Display().toStdString() + "|beta window");
    ASSERT_TRUE(beta.WaitReported());
    ChildProcess alpha("X11ClosableWindow", "VELKARIS_X11_WINDOW", server.Display().toStdString() + "|Alpha window");
    ASSERT_TRUE(alpha.WaitReported());

    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", server.Display().toUtf8());
    namespace Finder = Demo::Tools::WindowFinder;
    const std::vector<Finder::WindowIdentity> windows = Finder::EnumerateVisibleWindows();
    QStringList titles;
    for (const Finder::WindowIdentity& window : windows)
        titles.append(window.Title);
    EXPECT_EQ(titles, QStringList({QStringLiteral("Alpha window"), QStringLiteral("beta window")}));
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_NE(windows[0].ProcessId, windows[1].ProcessId);
    // This identity pairs beta's window with alpha's process. The window exists, but activation
    // must refuse it because the process does not match; the unaltered identity right after shows
    // that the window itself can be activated.
    Finder::WindowIdentity stranger = windows[1];
    stranger.ProcessId = windows[0].ProcessId;
    EXPECT_FALSE(Finder::ActivateWindow(stranger));
    EXPECT_TRUE(Finder::ActivateWindow(windows[1]));
    if (saved.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", saved);
}

// A window that names no process is still listed, with the process the server knows made it,
// and can be brought forward; the close request reaches it through that process too.
TEST(X11WindowsTest, AWindowWithoutItsProcessIdIsListedWithTheServersWord)
{
    X11TestServer server;
    if (server.Display().isEmpty())
        GTEST_SKIP() << "no Xvfb to run a display";
    ChildProcess silent("X11ClosableWindow", "VELKARIS_X11_WINDOW", server.Display().toStdString() + "|silent window");
    ASSERT_TRUE(silent.WaitReported());

    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", server.Display().toUtf8());
    namespace Finder = Demo::Tools::WindowFinder;
    const std::vector<Finder::WindowIdentity> windows = Finder::EnumerateVisibleWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].Title, QStringLiteral("silent window"));
    // The window carries no process id of its own, so a positive number here has to come from the
    // server's knowledge of its client. It must be the child and not the test, which is a client
    // of the same server.
    const pid_t owner = pid_t(windows[0].ProcessId);
    ASSERT_GT(owner, 0) << "the server knows the local client's process";
    EXPECT_NE(owner, getpid());
    EXPECT_TRUE(Finder::ActivateWindow(windows[0]));
    if (saved.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", saved);

    // The close request for that process reaches the window: it was the child's.
    Demo::Tools::X11Windows direct(server.Display());
    EXPECT_EQ(direct.RequestClose(owner), 1);
    // Code 0 proves that the close message itself arrived; a lost connection would have given 2.
    EXPECT_EQ(silent.ExitCodeWithin(std::chrono::seconds(20)), std::optional<int>(0));
}

} // namespace
} // namespace Velkaris::Testing
