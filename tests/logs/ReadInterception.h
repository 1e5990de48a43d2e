#pragma once

#include <cstddef>
#include <functional>

namespace Velkaris::Testing {

// Runs an action on the calling thread just before each positional read (pread) it makes,
// while an instance lives: a test can change the file between a reader's steps. The test
// binary routes pread through this hook to the system call.
class BeforeEachRead
{
public:
    explicit BeforeEachRead(std::function<void(std::size_t count)> action);
    ~BeforeEachRead();
    BeforeEachRead(const BeforeEachRead&) = delete;
    BeforeEachRead& operator=(const BeforeEachRead&) = delete;
};

} // namespace Velkaris::Testing
