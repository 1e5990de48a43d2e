#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <sys/types.h>

namespace Velkaris::Testing {

// Another start of the program for the single-instance tests: this test binary run again
// with VELKARIS_LAUNCH_CHILD in its environment, which a static initialiser notices before
// main() (so test discovery, which never sets it, sees an ordinary test binary).
//
// Roles:
//  "start"    builds a request from its folder and the paths, and runs the entry point's
//             single-instance step. A start that hands its request over prints "forwarded"
//             and exits 0; a failed one exits 1 with the message on standard error. The
//             primary instance prints "primary", then "request <path>|<path>..." for every
//             request it accepts, and disposes ("disposed") when its standard input closes.
//  "holdlock" holds the profile's instance lock without a listener (an instance that is
//             exiting), prints "locked", and exits when its standard input closes.
struct LaunchChildOptions
{
    QString Role = QStringLiteral("start");
    QString Profile;
    QStringList Paths;
    bool WaitForGo = false;       // wait for Go() before starting
    int CallbackDelayMs = 0;      // the primary's callback takes this long
};

class LaunchChild
{
public:
    // Spawns the child; files it needs go into scratchFolder.
    LaunchChild(const LaunchChildOptions& options, const QString& scratchFolder);
    ~LaunchChild();
    LaunchChild(const LaunchChild&) = delete;
    LaunchChild& operator=(const LaunchChild&) = delete;

    pid_t Pid() const { return m_pid; }
    void Go();
    void CloseInput();

    // The next line of standard output, nothing when none came before the time-out.
    std::optional<QString> ReadLine(std::chrono::milliseconds timeout);
    // The exit code, nothing when the child still runs after the time-out.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // The rest of standard output and all of standard error, after the child has exited.
    QStringList RemainingLines();
    QString Errors();

private:
    void Fill(std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    int m_errors = -1;
    QByteArray m_buffer;
    std::optional<int> m_exitCode;
};

} // namespace Velkaris::Testing
