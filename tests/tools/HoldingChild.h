#pragma once

#include <QString>

#include <sys/types.h>

#include <chrono>

#include <vector>

namespace Velkaris::Testing {

// A child process of this test (`sleep`) that keeps the given files open for as long as it
// lives; it is killed and reaped on destruction. Only ever our own child is signalled.
class HoldingChild
{
public:
    explicit HoldingChild(const std::vector<QString>& files);
    ~HoldingChild();
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    pid_t Pid() const { return m_pid; }
    // Kills the child and waits until it is gone (its descriptors closed).
    void End();
    // Whether it has ended (reaps it when it has).
    bool Ended();
    // Whether it ends within the limit (reaps it when it does). A killed child closes its
    // files a moment before it is gone, and longer on a busy machine.
    bool EndsWithin(std::chrono::milliseconds limit);

private:
    pid_t m_pid = -1;
};

} // namespace Velkaris::Testing
