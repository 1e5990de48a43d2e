#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <sys/types.h>

namespace Velkaris::Testing {

// A start of the real program for tests: its own folder, environment changes (an empty
// value removes the variable) and arguments; standard output and error are captured.
// A child still running at destruction is killed.
class StartupProcess
{
public:
    StartupProcess(const QString& executable, const QStringList& arguments, const QString& workingDirectory,
                   const QHash<QByteArray, QByteArray>& environment);
    ~StartupProcess();
    StartupProcess(const StartupProcess&) = delete;
    StartupProcess& operator=(const StartupProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // The next line of standard output, nothing when none came in time.
    std::optional<QString> ReadLine(std::chrono::milliseconds timeout);
    // Waits for a line that starts with the prefix (other lines are skipped).
    std::optional<QString> WaitForLine(const QString& prefix, std::chrono::milliseconds timeout);
    // The exit code, nothing when the child still runs after the time-out (or died by a signal: -signal).
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    void Terminate();
    // Standard error after the child has exited, split into lines.
    QStringList ErrorLines();
    QString Errors();
    QStringList OutputLines();

private:
    void Fill(std::chrono::milliseconds timeout);
    void DrainErrors();

    pid_t m_pid = -1;
    int m_output = -1;
    int m_errors = -1;
    QByteArray m_outputBuffer;
    QByteArray m_errorBuffer;
    std::optional<int> m_exitCode;
};

// How long a test waits for the real program to reach a point it must reach: its first
// window, or its exit once closed or handed over. Both write the profile with synced writes
// (the carried library cache on a profile's first start, the session and settings on the way
// out), and while the disk writes back what other tests wrote, each sync can take seconds.
// A wait ends as soon as the line or the exit comes, so a quiet machine pays nothing for it.
inline constexpr std::chrono::seconds ProgramWait{60};

// The path of the program built beside the tests.
QString ProgramPath();

// A virtual X server for one test, on a display number of `base` plus a share of the
// process id; stopped on destruction.
class VirtualDisplay
{
public:
    VirtualDisplay(int base, const QString& workingDirectory);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Why the test cannot have a display here (no server installed, display taken); none
    // when the server was started.
    const std::optional<QString>& Unavailable() const { return m_unavailable; }
    // Waits until the server answers a connection set-up on its local socket: the socket
    // file appears before the server serves clients, and a client that connects too early
    // fails on a loaded machine.
    bool WaitReady(std::chrono::milliseconds timeout);
    // The value of DISPLAY for the server, ":N".
    QByteArray Name() const;
    QString Errors();

private:
    int m_display = 0;
    std::optional<QString> m_unavailable;
    std::optional<StartupProcess> m_server;
};

} // namespace Velkaris::Testing
