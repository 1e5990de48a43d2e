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

// Positional reads made so far by the whole process, on any thread.
std::size_t ProcessReadCount();
// statx calls (the metadata look of a file stamp) made so far by the whole process.
std::size_t ProcessStatxCount();

// While an instance lives and is not released, every positional read on a thread other than
// the one that made it waits: a test can hold a pool task in the middle of its read, act on
// the UI thread meanwhile, then let it go.
class HoldOtherThreadsReads
{
public:
    HoldOtherThreadsReads();
    ~HoldOtherThreadsReads();
    HoldOtherThreadsReads(const HoldOtherThreadsReads&) = delete;
    HoldOtherThreadsReads& operator=(const HoldOtherThreadsReads&) = delete;

    // Reads waiting now.
    int Waiting() const;
    void Release();
};

} // namespace Velkaris::Testing
