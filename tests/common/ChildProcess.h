#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

// A child entry: what this test binary does, instead of its tests, when it is started again
// with VELKARIS_TEST_CHILD=<Name> (ChildProcess starts it so). It is no test: listings and
// ordinary runs never see it, so it needs no skip. In the child it runs as the only test, so
// gtest assertions work; it may also end the process with an exit code of its own.
//
//   VELKARIS_TEST_CHILD(LockProbe) { ... std::getenv("VELKARIS_LOCK_PROBE") ... }
#define VELKARIS_TEST_CHILD(Name)                                                                   \
    static void VelkarisTestChild_##Name();                                                         \
    [[maybe_unused]] static const bool VelkarisTestChildAdded_##Name =                              \
        ::Velkaris::Testing::AddChildEntry(#Name, &VelkarisTestChild_##Name, __FILE__, __LINE__);   \
    static void VelkarisTestChild_##Name()

namespace Velkaris::Testing {

constexpr const char* ChildEntryVariable = "VELKARIS_TEST_CHILD";

bool AddChildEntry(const char* name, void (*entry)(), const char* file, int line);

// For the test mains, after InitGoogleTest: in a start made for a child entry, makes that
// entry the one test to run. False when the entry asked for does not exist in this binary.
bool SelectChildEntry();

// This test binary started again for the child entry `entry`, with the environment variable
// `variable` set to `value` (the entry reads it to know what to do). The child's standard
// output goes to /dev/null; descriptor ReportFd is a pipe a holding child writes one byte to
// once it holds what it was asked to take. The child is killed on destruction if it still runs.
class ChildProcess
{
public:
    static constexpr int ReportFd = 3;

    ChildProcess(const std::string& entry, const std::string& variable, const std::string& value);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the child to end: its exit code, -1 when it did not exit normally.
    int ExitCode();
    // The same within the time given; none (the child still running) when it has not ended.
    std::optional<int> ExitCodeWithin(std::chrono::milliseconds timeout);
    // Blocks until the child reports on ReportFd; false when it ended without reporting.
    bool WaitReported();
    // Kills the child and waits for it to end.
    void Kill();

private:
    pid_t m_pid = -1;
    int m_report = -1;
};

} // namespace Velkaris::Testing
