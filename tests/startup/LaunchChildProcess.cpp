/*
 * Lets tests check start-up across real processes by running the test program again as a child.
 * The parent side passes a role and its settings in environment variables and connects pipes to
 * the three standard streams. In the child a static initializer finds the role, plays it and ends
 * the process before main is reached. The child reports in lines on its output; the parent answers
 * with a go byte and, by closing the input, tells it to finish.
 */
#include "LaunchChildProcess.h"

#include "platform/FileSystem.h"
#include "startup/SingleInstanceCoordinator.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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
using Demo::LaunchRequest;

constexpr const char* RoleVariable = "VELKARIS_LAUNCH_CHILD";

// --- The child's side -------------------------------------------------------------------

QString Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? QString::fromUtf8(value) : QString();
}

void WriteLine(const QString& line)
{
    // The line goes out in one unbuffered write, so the parent sees it at once and short lines
    // from different threads do not mix in the pipe.
    const QByteArray bytes = line.toUtf8() + '\n';
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, bytes.constData(), std::size_t(bytes.size()));
}

QStringList ReadPaths(const QString& file)
{
    QFile input(file);
    if (file.isEmpty() || !input.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = input.readAll();
    // Splitting empty content would give one empty path where none was meant.
    if (content.isEmpty())
        return {};
    QStringList paths;
    for (const QByteArray& line : content.split('\n'))
        paths.append(QString::fromUtf8(line));
    return paths;
}

// Exits with 3 if the go byte does not come, with the start's own code if that start is already
// decided, and otherwise with 0 or 1 depending on how disposal went.
int RunStart()
{
    char go = 0;
    // Blocks until the parent calls Go, so a test can have children ready and release them
    // together. A closed input reads 0 bytes and ends the role.
    if (!Variable("VELKARIS_LAUNCH_WAIT_GO").isEmpty() && ::read(STDIN_FILENO, &go, 1) != 1)
        return 3;
    const int delay = Variable("VELKARIS_LAUNCH_DELAY_MS").toInt();
    const LaunchRequest request(QDir::currentPath(), ReadPaths(Variable("VELKARIS_LAUNCH_PATHS")), true);
    auto onRequest = [delay](const LaunchRequest& received, std::stop_token) {
        // The delay comes before the report, so the line marks the end of a slow callback.
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        WriteLine(QStringLiteral("request ") + received.Paths->join(u'|'));
    };
    Demo::SingleInstanceStart start = Demo::StartSingleInstance(Variable("VELKARIS_LAUNCH_PROFILE"), request, onRequest, stderr);
    if (start.ExitCode) {
        if (*start.ExitCode == 0)
            WriteLine(QStringLiteral("forwarded"));
        return *start.ExitCode;
    }
    WriteLine(QStringLiteral("primary"));
    char buffer[64];
    // Stays primary until the parent closes the input; bytes that arrive before that are ignored.
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    const bool clean = start.Coordinator->DisposeAtExit(stderr);
    WriteLine(QStringLiteral("disposed"));
    return clean ? 0 : 1;
}

// Keeps the lock until the input closes, as the lock object lives to the end of the function. A
// child that finds it busy waits in the same way.
int RunHoldLock()
{
    const auto lock = Demo::Platform::ByteRangeLock::TryAcquire(Variable("VELKARIS_LAUNCH_PROFILE") + QStringLiteral("/instance.lock"));
    WriteLine(lock ? QStringLiteral("locked") : QStringLiteral("busy"));
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

// Returns only in a process without a role. A child leaves with 2 for an unknown role and 4 for an
// exception.
int RunRoleIfAsked()
{
    const char* role = std::getenv(RoleVariable);
    if (!role)
        return 0;
    int code = 2;
    try {
        if (std::strcmp(role, "start") == 0)
            code = RunStart();
        else if (std::strcmp(role, "holdlock") == 0)
            code = RunHoldLock();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "unexpected: %s\n", error.what());
        code = 4;
    }
    // _Exit neither flushes the streams nor runs static destructors, so the output is flushed by
    // hand.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// Runs during static initialization, so a child does not get to run the tests. Objects of other
// source files may not be constructed yet, and roles must not count on them.
[[maybe_unused]] const int ChildRole = RunRoleIfAsked();

// --- The parent's side ------------------------------------------------------------------

std::atomic<int> ChildCounter = 0;

// Close-on-exec keeps these ends out of other children. A stray copy of a write end would hold
// back the end-of-file that both sides wait for.
void MakePipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
}

} // namespace

LaunchChild::LaunchChild(const LaunchChildOptions& options, const QString& scratchFolder)
{
    const QString pathsFile = scratchFolder + QStringLiteral("/child-paths-%1.txt").arg(ChildCounter.fetch_add(1));
    {
        // The inner block closes the file, and so flushes it, before the child starts reading.
        QFile file(pathsFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(options.Paths.join(u'\n').toUtf8()) < 0)
            throw std::runtime_error("cannot write the child's paths");
    }

    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        // 16 is the length of the prefix. Inherited settings are dropped so that, for example, an
        // old wait flag can't reach this child.
        if (std::strncmp(*entry, "VELKARIS_LAUNCH_", 16) != 0)
            variables.emplace_back(*entry);
    }
    variables.push_back(std::string(RoleVariable) + '=' + options.Role.toStdString());
    variables.push_back("VELKARIS_LAUNCH_PROFILE=" + options.Profile.toStdString());
    variables.push_back("VELKARIS_LAUNCH_PATHS=" + pathsFile.toStdString());
    if (options.WaitForGo)
        variables.emplace_back("VELKARIS_LAUNCH_WAIT_GO=1");
    variables.push_back("VELKARIS_LAUNCH_DELAY_MS=" + std::to_string(options.CallbackDelayMs));
    std::vector<char*> envp;
    // The pointers are taken after the list is complete, because growing it could move the
    // strings.
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    int input[2], output[2], errors[2];
    MakePipe(input);
    MakePipe(output);
    MakePipe(errors);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    std::string program = "/proc/self/exe";
    char* argv[] = {program.data(), nullptr};
    const int result = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    // The child's ends are closed by now, so the output reports end-of-file once the child lets go
    // of it.
    m_input = input[1];
    m_output = output[0];
    m_errors = errors[0];
    if (result != 0)
        throw std::runtime_error("posix_spawn failed");
}

LaunchChild::~LaunchChild()
{
    // A child with a known exit code has been reaped and its number may belong to another process,
    // so it must not be signalled.
    if (!m_exitCode && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    for (int fd : {m_input, m_output, m_errors}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void LaunchChild::Go()
{
    const char go = 'g';
    [[maybe_unused]] const auto written = ::write(m_input, &go, 1);
}

void LaunchChild::CloseInput()
{
    if (m_input >= 0)
        ::close(m_input);
    // Keeps the destructor from closing the same descriptor again.
    m_input = -1;
}

// Does at most one read, and leaves the buffer alone on a timeout. End-of-file sets the descriptor
// to -1, which callers take as the end of output.
void LaunchChild::Fill(std::chrono::milliseconds timeout)
{
    pollfd fd{m_output, POLLIN, 0};
    if (m_output < 0 || ::poll(&fd, 1, int(timeout.count())) <= 0)
        return;
    char buffer[4096];
    const ssize_t count = ::read(m_output, buffer, sizeof buffer);
    if (count > 0) {
        m_buffer.append(buffer, count);
    } else if (count == 0) {
        ::close(m_output);
        m_output = -1;
    }
}

// Looks in the buffer before the clock, so even a zero timeout returns a line that has already
// arrived. Text without a newline stays buffered.
std::optional<QString> LaunchChild::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            const QString line = QString::fromUtf8(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || m_output < 0)
            return std::nullopt;
        Fill(left);
    }
}

std::optional<int> LaunchChild::WaitExit(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!m_exitCode) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // Death by a signal follows the shell's convention: SIGKILL, 9, gives 137. The result
            // is kept because a child can be reaped only once.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m_exitCode;
}

// Collects output until end-of-file or for about five seconds, then splits it. A last piece
// without a newline is returned as a line too.
QStringList LaunchChild::RemainingLines()
{
    QStringList lines;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (m_output >= 0 && Clock::now() < deadline)
        Fill(std::chrono::milliseconds(200));
    while (auto line = ReadLine(std::chrono::milliseconds(0)))
        lines.append(*line);
    if (!m_buffer.isEmpty())
        lines.append(QString::fromUtf8(std::exchange(m_buffer, {})));
    return lines;
}

// Reads until end-of-file or two seconds of silence. What it returns is consumed, so a second call
// gives only newer text.
QString LaunchChild::Errors()
{
    QByteArray all;
    char buffer[4096];
    for (;;) {
        pollfd fd{m_errors, POLLIN, 0};
        if (m_errors < 0 || ::poll(&fd, 1, 2000) <= 0)
            break;
        const ssize_t count = ::read(m_errors, buffer, sizeof buffer);
        if (count <= 0)
            break;
        all.append(buffer, count);
    }
    return QString::fromUtf8(all);
}

} // namespace Velkaris::Testing
