#pragma once

#include <string>
#include <sys/types.h>

namespace Velkaris::Testing {

// This test binary started again as a child that runs one test (`gtestFilter`) with the
// environment variable `variable` set to `value` (the child's test reads it to know what to
// do). The child's standard output goes to /dev/null; descriptor ReportFd is a pipe a
// holding child writes one byte to once it holds what it was asked to take. The child is
// killed on destruction if it still runs.
class ChildProcess
{
public:
    static constexpr int ReportFd = 3;

    ChildProcess(const std::string& gtestFilter, const std::string& variable, const std::string& value);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the child to end: its exit code, -1 when it did not exit normally.
    int ExitCode();
    // Blocks until the child reports on ReportFd; false when it ended without reporting.
    bool WaitReported();
    // Kills the child and waits for it to end.
    void Kill();

private:
    pid_t m_pid = -1;
    int m_report = -1;
};

} // namespace Velkaris::Testing
