/*
 * The allocator hooks and AllocationCounter share two thread-local variables: the constructor
 * zeroes the count and arms it, the hooks add to it while it is armed, and the destructor disarms
 * it.
 */
#include "AllocationCounting.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
thread_local bool t_counting = false;
// The count belongs to the thread, not to an instance, so a second counter made on the same thread
// starts it from zero again.
thread_local std::int64_t t_allocations = 0;

inline void Note() noexcept
{
    if (t_counting)
        ++t_allocations;
}
} // namespace

// The sanitizer build owns the allocator: counting is left out there (Available() says so).
#if !defined(VELKARIS_SANITIZER_RUNTIME)
extern "C" {
void* malloc(std::size_t size)
{
    Note();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    Note();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size)
{
    // A resize counts as one allocation even if the block stays where it was.
    Note();
    return __libc_realloc(pointer, size);
}
void free(void* pointer)
{
    __libc_free(pointer);
}
}
#endif

namespace Velkaris::Testing {

AllocationCounter::AllocationCounter()
{
    t_allocations = 0;
    t_counting = true;
}

AllocationCounter::~AllocationCounter()
{
    t_counting = false;
}

bool AllocationCounter::Available()
{
#if defined(VELKARIS_SANITIZER_RUNTIME)
    return false;
#else
    return true;
#endif
}

std::int64_t AllocationCounter::Count() const
{
    return t_allocations;
}

} // namespace Velkaris::Testing
