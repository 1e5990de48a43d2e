#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Velkaris::Testing {

// The tools' worker program (tests/tools/worker) started with pipes on its standard input,
// output and error, the environment of the test plus `environment` ("NAME=value").
class WorkerProcess
{
public:
    explicit WorkerProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                           bool terminalInput = false);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    void Write(const std::string& bytes);
    void CloseInput();
    // Reads until standard output holds `text` (or the time is up); the whole output so far.
    std::string WaitForOutput(const std::string& text, int milliseconds = 60'000);
    // Output read so far, after taking what is there now.
    std::string Output();
    std::string Errors();
    // The exit code (128 + signal when killed); -1 when it still ran after the time (then it is killed).
    int Wait(int milliseconds = 60'000);

private:
    void Pump(int milliseconds);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    int m_errors = -1;
    std::string m_out;
    std::string m_err;
    bool m_reaped = false;
};

// The worker program's path.
const char* WorkerPath();

// Whether a process of that id still runs (a zombie counts as ended).
bool ProcessRuns(pid_t pid);

} // namespace Velkaris::Testing
