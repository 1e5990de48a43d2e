#pragma once

#include <cstdint>

namespace Velkaris::Testing {

// Counts the heap allocations (malloc, calloc, realloc, and so operator new and Qt's
// containers) the calling thread makes while an instance lives. The test binary routes the
// C allocator through a counter that forwards to glibc's own.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::int64_t Count() const;
    // False in the sanitizer build, whose allocator replaces the counting one.
    static bool Available();
};

} // namespace Velkaris::Testing
