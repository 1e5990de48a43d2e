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

// The path of the program built beside the tests.
QString ProgramPath();

// Waits until the X server of `display` answers a connection set-up on its local socket:
// the socket file appears before the server is ready to serve clients, and a client that
// connects too early fails on a loaded machine.
bool WaitForXServer(int display, std::chrono::milliseconds timeout);

} // namespace Velkaris::Testing
