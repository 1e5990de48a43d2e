#include "tools/TerminalHost.h"

#include "tools/ConsoleScreenSocket.h"
#include "tools/ProcessTree.h"
#include "tools/TerminalScreen.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

namespace Velkaris::Demo::Tools::TerminalHost {

namespace {

void WriteCmdLine(std::FILE* errors, const std::string& message)
{
    const std::string line = "CMD: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), errors);
    std::fflush(errors);
}

std::string ResolvePath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes all bytes; false when the reader has gone.
bool WriteAll(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        length -= std::size_t(written);
    }
    return true;
}

int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// The shell's terminal, set before the shell exists so that no early input is echoed: echo
// is the view's, and the terminal only echoes the line end, so that output starts on a line
// of its own.
termios ShellTerminalModes()
{
    termios modes {};
    modes.c_iflag = ICRNL | IXON | IUTF8 | BRKINT;
    modes.c_oflag = OPOST | ONLCR;
    modes.c_cflag = CS8 | CREAD | HUPCL;
    modes.c_lflag = ISIG | ICANON | ECHONL | IEXTEN;
    modes.c_cc[VINTR] = 0x03;
    modes.c_cc[VQUIT] = 0x1C;
    modes.c_cc[VERASE] = 0x7F;
    modes.c_cc[VKILL] = 0x15;
    modes.c_cc[VEOF] = 0x04;
    modes.c_cc[VSTART] = 0x11;
    modes.c_cc[VSTOP] = 0x13;
    modes.c_cc[VSUSP] = 0x1A;
    modes.c_cc[VREPRINT] = 0x12;
    modes.c_cc[VWERASE] = 0x17;
    modes.c_cc[VLNEXT] = 0x16;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    ::cfsetispeed(&modes, B38400);
    ::cfsetospeed(&modes, B38400);
    return modes;
}

[[noreturn]] void ExecShell(const std::vector<std::string>& commandLine)
{
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("COLUMNS");
    ::unsetenv("LINES");
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv;
    for (const std::string& argument : commandLine)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    const char message[] = "Не удалось запустить оболочку.\r\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(127);
}

class Host
{
public:
    explicit Host(std::FILE* errors) : m_errors(errors), m_screen(Rows, Columns) {}

    int Run()
    {
        sigset_t handled;
        sigemptyset(&handled);
        for (const int signal : {SIGCHLD, SIGTERM, SIGHUP, SIGINT})
            sigaddset(&handled, signal);
        ::sigprocmask(SIG_BLOCK, &handled, nullptr);
        m_signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
        ::signal(SIGPIPE, SIG_IGN);
        // Orphans below the host become its children, so the end of input can find and end
        // every one of them, double-forked daemons included.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);

        winsize size {};
        size.ws_row = Rows;
        size.ws_col = Columns;
        const std::vector<std::string> commandLine = ShellCommandLine(
            std::getenv("SHELL") ? std::optional<std::string>(std::getenv("SHELL")) : std::nullopt);
        termios modes = ShellTerminalModes();
        m_shell = ::forkpty(&m_master, nullptr, &modes, &size);
        if (m_shell < 0) {
            WriteCmdLine(m_errors, "Не удалось запустить оболочку.");
            return 1;
        }
        if (m_shell == 0)
            ExecShell(commandLine);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        // The screen is served to console captures; without a runtime folder it is not.
        char terminal[128];
        if (::ptsname_r(m_master, terminal, sizeof terminal) == 0)
            m_screenServer = std::make_unique<ConsoleScreenSocket::Server>(terminal, m_screen);
        return Loop();
    }

private:
    int Loop()
    {
        std::vector<char> buffer(256 * 1024);
        bool promptPending = false;
        std::vector<pollfd> fds;
        for (;;) {
            // While a capture holds the screen for one read, the shell's output waits in the
            // terminal.
            const bool held = m_screenServer && m_screenServer->Holding();
            fds.assign({
                {m_inputOpen ? STDIN_FILENO : -1, POLLIN, 0},
                {m_masterOpen ? m_master : -1,
                 short((held ? 0 : POLLIN) | (m_toShell.empty() ? 0 : POLLOUT)), 0},
                {m_signals, POLLIN, 0},
            });
            if (m_screenServer && m_screenServer->IsServing())
                m_screenServer->AddPollFds(fds);
            int timeout = promptPending ? PromptDelayMs : -1;
            if (held)
                timeout = timeout < 0 ? m_screenServer->HoldRemainingMs()
                                      : std::min(timeout, m_screenServer->HoldRemainingMs());
            const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeout);
            if (ready < 0 && errno != EINTR)
                return End();
            if (ready > 0 && fds.size() > 3)
                m_screenServer->Handle(fds, 3);
            if (ready == 0 && held)
                continue;
            if (ready == 0) {
                promptPending = false;
                m_screen.FlushCursorLine();
                if (!Deliver())
                    return End();
                continue;
            }
            if (fds[2].revents & POLLIN) {
                signalfd_siginfo info;
                while (::read(m_signals, &info, sizeof info) == ssize_t(sizeof info)) {
                    if (info.ssi_signo != SIGCHLD)
                        return End();
                }
                Reap();
                if (m_shellStatus)
                    return ShellEnded(buffer);
            }
            if (fds[1].revents & POLLOUT)
                WriteToShell();
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (ReadShell(buffer))
                    promptPending = true;
                if (!Deliver())
                    return End();
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t length = ::read(STDIN_FILENO, buffer.data(), buffer.size());
                if (length == 0 || (length < 0 && errno != EINTR && errno != EAGAIN))
                    return End();
                if (length > 0)
                    TakeInput(buffer.data(), std::size_t(length));
                if (!m_toShell.empty())
                    WriteToShell();
                if (!Deliver())
                    return End();
            }
        }
    }

    // True when something was read.
    bool ReadShell(std::vector<char>& buffer)
    {
        // The terminal hands out a few KiB per read: what it holds now is gathered first, so
        // the screen model and the output pipe see one piece instead of many small ones.
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const ssize_t length = ::read(m_master, buffer.data() + filled, buffer.size() - filled);
            if (length > 0) {
                filled += std::size_t(length);
                continue;
            }
            if (length < 0 && errno == EINTR)
                continue;
            if (length == 0 || errno != EAGAIN)
                m_masterOpen = false; // every holder of the terminal has closed it
            break;
        }
        if (filled == 0)
            return false;
        m_screen.Feed(buffer.data(), filled);
        return true;
    }

    // The character the shell's terminal has for the key now; a key it has switched off goes
    // as its usual control character (the program then reads it as data, as from a keyboard).
    char KeyCharacter(TerminalKey key) const
    {
        termios modes {};
        const bool known = ::tcgetattr(m_master, &modes) == 0;
        const auto pick = [&](int index, char usual) {
            return known && modes.c_cc[index] != _POSIX_VDISABLE ? char(modes.c_cc[index]) : usual;
        };
        switch (key) {
        case TerminalKey::Interrupt:
            return pick(VINTR, '\x03');
        case TerminalKey::EndOfInput:
            return pick(VEOF, '\x04');
        case TerminalKey::Quit:
            return pick(VQUIT, '\x1C');
        }
        return '\x03';
    }

    void TakeInput(const char* bytes, std::size_t length)
    {
        m_input.append(bytes, length);
        SplitInput();
    }

    void SplitInput()
    {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = m_input.find_first_of(std::string_view("\n\xFF", 2), start);
            if (end == std::string::npos)
                break;
            if (m_input[end] == KeyMarker) {
                if (end + 1 >= m_input.size())
                    break; // the key's letter is still on its way
                // Text before the key goes as typed so far (the view sends whole lines, so
                // there is none), then the key's character.
                m_toShell.append(m_input, start, end - start);
                const char letter = m_input[end + 1];
                start = end + 2;
                if (letter == char(TerminalKey::Interrupt) || letter == char(TerminalKey::EndOfInput)
                    || letter == char(TerminalKey::Quit))
                    m_toShell += KeyCharacter(TerminalKey(letter));
                continue;
            }
            std::string line = m_input.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.size() > MaxLineBytes) {
                WriteCmdLine(m_errors, "Строка длиннее 4095 байт не отправлена.");
                continue;
            }
            m_toShell += line;
            m_toShell += '\r';
            // The view has echoed the line and its break.
            m_screen.NoteLineEndedByViewer();
        }
        m_input.erase(0, start);
        if (m_input.size() > MaxLineBytes + 2) {
            // A line this long can only be refused: keep reading up to its end.
            WriteCmdLine(m_errors, "Строка длиннее 4095 байт не отправлена.");
            m_input.clear();
            m_dropUntilLineEnd = true;
        }
        if (m_dropUntilLineEnd) {
            // A key after the refused line is not part of it.
            const std::size_t end = m_input.find_first_of(std::string_view("\n\xFF", 2));
            if (end == std::string::npos)
                m_input.clear();
            else {
                m_input.erase(0, m_input[end] == KeyMarker ? end : end + 1);
                m_dropUntilLineEnd = false;
                if (!m_input.empty())
                    SplitInput();
            }
        }
    }

    void WriteToShell()
    {
        if (!m_masterOpen) {
            m_toShell.clear();
            return;
        }
        const ssize_t written = ::write(m_master, m_toShell.data(), m_toShell.size());
        if (written > 0)
            m_toShell.erase(0, std::size_t(written));
    }

    bool Deliver()
    {
        // Two buffers take turns, so a fast stream allocates (and faults in) nothing new.
        m_screen.TakeOutput(m_delivered);
        return m_delivered.empty() || WriteAll(STDOUT_FILENO, m_delivered.data(), m_delivered.size());
    }

    void Reap()
    {
        int status = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0)
            if (pid == m_shell)
                m_shellStatus = status;
    }

    int ShellEnded(std::vector<char>& buffer)
    {
        // What the shell wrote before it ended is in the terminal's buffer still.
        // (A background job may go on writing: only what is there now is taken.)
        for (int i = 0; i < 64 && m_masterOpen && ReadShell(buffer); ++i) {
        }
        ProcessTree::KillDescendants(::getpid());
        m_screen.Finish();
        Deliver();
        if (m_screenServer)
            m_screenServer->Close();
        return ExitCodeOf(*m_shellStatus);
    }

    // End of input (or a request to end): every process below the host goes.
    int End()
    {
        if (m_screenServer)
            m_screenServer->Close();
        ProcessTree::KillDescendants(::getpid());
        Reap();
        return m_shellStatus ? ExitCodeOf(*m_shellStatus) : 128 + SIGKILL;
    }

    std::FILE* m_errors;
    TerminalScreen m_screen;
    std::unique_ptr<ConsoleScreenSocket::Server> m_screenServer;
    int m_master = -1;
    int m_signals = -1;
    pid_t m_shell = -1;
    std::optional<int> m_shellStatus;
    bool m_inputOpen = true;
    bool m_masterOpen = true;
    bool m_dropUntilLineEnd = false;
    std::string m_input;
    std::string m_toShell;
    std::string m_delivered;
};

bool IsTerminalOrClosed(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) != 0 || ::isatty(fd);
}

} // namespace

std::string KeyRequest(TerminalKey key)
{
    return std::string {KeyMarker, char(key)};
}

std::vector<std::string> ShellCommandLine(const std::optional<std::string>& shell,
                                          std::string (*resolve)(const std::string&))
{
    if (!resolve)
        resolve = &ResolvePath;
    const auto withoutEditor = [&](const std::string& path) -> std::optional<std::vector<std::string>> {
        const std::string name = BaseName(resolve(path));
        if (name == "bash")
            return std::vector<std::string> {path, "--noediting", "-i"};
        // These have no line editor unless one is asked for.
        if (name == "dash" || name == "sh" || name == "posh")
            return std::vector<std::string> {path, "-i"};
        return std::nullopt;
    };
    if (shell && !shell->empty() && shell->front() == '/')
        if (auto line = withoutEditor(*shell))
            return *line;
    if (auto line = withoutEditor("/bin/sh"))
        return *line;
    return {"/bin/sh", "-i"};
}

int Run(std::uint32_t codePage, std::FILE* errors)
{
    if (IsTerminalOrClosed(STDIN_FILENO) || IsTerminalOrClosed(STDOUT_FILENO))
        return 1;
    if (codePage != Utf8CodePage) {
        WriteCmdLine(errors, "Кодовая страница " + std::to_string(codePage)
                                 + " не поддерживается: терминал работает только в UTF-8 (65001).");
        return 1;
    }
    Host host(errors);
    return host.Run();
}

} // namespace Velkaris::Demo::Tools::TerminalHost
