/*
 * Runs a child program for a test and gathers its standard output and error through two pipes into
 * two buffers. The waiting calls keep emptying both pipes, so a talkative child does not block on
 * a full pipe while the test waits for a line or the exit. Reading lines takes them out of the
 * output buffer, while the error text stays for later calls. Once the exit has been collected, its
 * code is stored and the process id is no longer used for signals or waits. The virtual display
 * runs its X server as such a child and probes its socket, which has to succeed before clients
 * connect.
 */
#include "StartupProcess.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Velkaris::Testing {

namespace {
using Clock = std::chrono::steady_clock;
}

QString ProgramPath()
{
    // The macro has to be a string literal, as QStringLiteral accepts nothing else.
    return QStringLiteral(VELKARIS_EXECUTABLE);
}

StartupProcess::StartupProcess(const QString& executable, const QStringList& arguments, const QString& workingDirectory,
                               const QHash<QByteArray, QByteArray>& environment)
{
    int output[2];
    int errors[2];
    // Close-on-exec keeps these descriptors out of other children; a stray copy of a write end
    // would hold the pipe open after this child is gone.
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");

    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const QByteArray name = QByteArray::fromStdString(text.substr(0, text.find('=')));
        // A name that is to change is left out here and added below with its new value. With an
        // empty value it is not added, so {"DISPLAY", ""} removes DISPLAY.
        if (!environment.contains(name))
            env.push_back(text);
    }
    for (auto it = environment.begin(); it != environment.end(); ++it)
        if (!it.value().isEmpty())
            env.push_back(QByteArray(it.key() + '=' + it.value()).toStdString());
    // The pointers are taken only once `env` is complete: a growing vector would move its strings
    // and leave them dangling. The same holds for `args` and `argv`.
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{executable.toStdString()};
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicates do not inherit close-on-exec, so they survive into the program while the
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    const std::string folder = workingDirectory.toStdString();
    // Changes the folder in the child only; a relative executable path would be looked up from
    // there.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const int failed = ::posix_spawn(&m_pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed next, since the pipes could not report a hang-up while
    // this process still held them.
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ::close(errors[1]);
    m_output = output[0];
    m_errors = errors[0];
    if (failed != 0)
        throw std::runtime_error("posix_spawn failed");
}

StartupProcess::~StartupProcess()
{
    // A collected child is left alone, because its process id may already belong to another
    // process. Otherwise SIGKILL, which cannot be caught, lets the blocking wait finish and leaves
    // no zombie.
    if (!m_exitCode && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    ::close(m_output);
    ::close(m_errors);
}

// Waits for either pipe, then reads at most 4096 bytes from each one that is ready. It returns
// nothing about time-outs or ended pipes; the callers loop against their own deadlines.
void StartupProcess::Fill(std::chrono::milliseconds timeout)
{
    pollfd descriptors[2] = {{m_output, POLLIN, 0}, {m_errors, POLLIN, 0}};
    if (::poll(descriptors, 2, int(timeout.count())) <= 0)
        return;
    char buffer[4096];
    if (descriptors[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t read = ::read(m_output, buffer, sizeof buffer);
        if (read > 0)
            m_outputBuffer.append(buffer, read);
    }
    if (descriptors[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t read = ::read(m_errors, buffer, sizeof buffer);
        if (read > 0)
            m_errorBuffer.append(buffer, read);
    }
}

std::optional<QString> StartupProcess::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The buffer is checked before the clock, so a complete line already here is returned even
        // with a zero time-out.
        const qsizetype newline = m_outputBuffer.indexOf('\n');
        if (newline >= 0) {
            const QString line = QString::fromUtf8(m_outputBuffer.left(newline));
            // Takes the line and its newline: "a\nb" gives "a" and leaves "b", which waits for its
            // own newline.
            m_outputBuffer.remove(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        Fill(std::min(left, std::chrono::milliseconds(50)));
    }
}

std::optional<QString> StartupProcess::WaitForLine(const QString& prefix, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The remaining time is passed on, so a stream of other lines cannot extend the wait.
        // Skipped lines are gone from the buffer, also for OutputLines.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        const std::optional<QString> line = ReadLine(left);
        if (!line)
            return std::nullopt;
        if (line->startsWith(prefix))
            return line;
    }
}

std::optional<int> StartupProcess::WaitExit(std::chrono::milliseconds timeout)
{
    // A child can be collected only once, so later calls answer from the stored code.
    if (m_exitCode)
        return m_exitCode;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // Exit code 3 gives 3, and death by SIGKILL gives -9.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            DrainErrors();
            return m_exitCode;
        }
        // Checked after waitpid, so a zero time-out still asks once whether the child has ended.
        if (Clock::now() >= deadline)
            return std::nullopt;
        // Serves as the pause between checks and keeps the pipes from filling, which could stop
        // the child from ever exiting.
        Fill(std::chrono::milliseconds(10));
    }
}

// Only sends the request; WaitExit has to follow to collect the child.
void StartupProcess::Terminate()
{
    if (!m_exitCode && m_pid > 0)
        ::kill(m_pid, SIGTERM);
}

void StartupProcess::DrainErrors()
{
    // Collects what is waiting on both pipes without blocking. The limit of 200 rounds, at most
    // 819200 bytes from each pipe, keeps a child that writes without pause from holding the call.
    for (int i = 0; i < 200; ++i) {
        pollfd descriptors[2] = {{m_output, POLLIN, 0}, {m_errors, POLLIN, 0}};
        if (::poll(descriptors, 2, 0) <= 0)
            return;
        char buffer[4096];
        bool any = false;
        if (descriptors[0].revents & POLLIN) {
            const ssize_t read = ::read(m_output, buffer, sizeof buffer);
            if (read > 0) {
                m_outputBuffer.append(buffer, read);
                any = true;
            }
        }
        if (descriptors[1].revents & POLLIN) {
            const ssize_t read = ::read(m_errors, buffer, sizeof buffer);
            if (read > 0) {
                m_errorBuffer.append(buffer, read);
                any = true;
            }
        }
        if (!any)
            return;
    }
}

QString StartupProcess::Errors()
{
    DrainErrors();
    return QString::fromUtf8(m_errorBuffer);
}

QStringList StartupProcess::ErrorLines()
{
    QStringList lines = Errors().split(u'\n', Qt::SkipEmptyParts);
    // The toolkit's own notices about the offscreen platform are not the program's output.
    lines.removeIf([](const QString& line) {
        return line.startsWith(QLatin1String("This plugin does not support")) || line.startsWith(QLatin1String("QStandardPaths:"));
    });
    return lines;
}

QStringList StartupProcess::OutputLines()
{
    // Shows only output not yet taken by ReadLine or WaitForLine, with a last line that has no
    // newline, and leaves it in the buffer.
    DrainErrors();
    return QString::fromUtf8(m_outputBuffer).split(u'\n', Qt::SkipEmptyParts);
}

VirtualDisplay::VirtualDisplay(int base, const QString& workingDirectory)
    : m_display(base + int(::getpid() % 500))
{
    const QString server = QStringLiteral("/usr/bin/Xvfb");
    if (::access(QFile::encodeName(server).constData(), X_OK) != 0) {
        m_unavailable = QStringLiteral("no virtual X server here");
        return;
    }
    // An existing socket file counts as taken, even if no server answers on it. With base 90 and
    // process id 12345 the display is 90 + 345 = 435.
    if (::access(QByteArray("/tmp/.X11-unix/X" + QByteArray::number(m_display)).constData(), F_OK) == 0) {
        m_unavailable = QStringLiteral("display :%1 is taken").arg(m_display);
        return;
    }
    // Without -noreset the server resets when its last client leaves, and a reset drops every
    // connection still in its set-up: the program, connecting right after WaitReady's probe
    // has left, then finds no display now and then.
    m_server.emplace(server, QStringList{QStringLiteral(":%1").arg(m_display), QStringLiteral("-screen"), QStringLiteral("0"),
                                         QStringLiteral("800x600x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                         QStringLiteral("-noreset")},
                     workingDirectory, QHash<QByteArray, QByteArray>{});
}

VirtualDisplay::~VirtualDisplay()
{
    if (m_server) {
        // SIGTERM lets the server remove its socket and lock files; if it outlasts the five
        // seconds, the destructor of `m_server` kills it.
        m_server->Terminate();
        m_server->WaitExit(std::chrono::seconds(5));
    }
}

QByteArray VirtualDisplay::Name() const
{
    return QByteArray(":") + QByteArray::number(m_display);
}

QString VirtualDisplay::Errors()
{
    return m_server ? m_server->Errors() : QString();
}

bool VirtualDisplay::WaitReady(std::chrono::milliseconds timeout)
{
    if (!m_server)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const QByteArray path = QByteArray("/tmp/.X11-unix/X") + QByteArray::number(m_display);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt uses a new socket, as the last one was closed.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The address was zeroed, so the copied path stays terminated; it is far shorter than the
        // field.
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        bool ready = false;
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            // Connection set-up: little-endian, protocol 11.0, no authorisation.
            const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            unsigned char reply = 0;
            pollfd wait {fd, POLLIN, 0};
            // The server counts as ready only when the first byte of its reply is 1, which means
            // success in the X protocol. The poll bounds the wait for a server that accepts but
            // does not answer yet.
            ready = ::write(fd, request, sizeof(request)) == ssize_t(sizeof(request)) && ::poll(&wait, 1, 2000) == 1
                && ::read(fd, &reply, 1) == 1 && reply == 1;
        }
        if (fd >= 0)
            ::close(fd);
        if (ready)
            return true;
        ::usleep(50'000);
    }
    return false;
}

} // namespace Velkaris::Testing
