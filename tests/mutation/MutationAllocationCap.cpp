// The per-input memory cap of the mutation runs. The normal build routes the C allocator (and
// with it operator new and Qt's containers) through a counter that refuses, on the reading
// thread, whatever goes past the cap: an unbounded allocation becomes std::bad_alloc instead
// of exhausting the machine. The sanitizer build owns the allocator: there its hooks count
// what was asked for, and the harness reports an input that went past the cap.

#include "common/MutationHarness.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/allocator_interface.h>
#else
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}
#endif

namespace {

thread_local bool t_capActive = false;
thread_local bool t_capExceeded = false;
thread_local std::int64_t t_capBytes = 0;
thread_local std::int64_t t_capAsked = 0;

// Counts a request; false when it goes past the cap.
inline bool CapAdmits(std::size_t size) noexcept
{
    if (!t_capActive)
        return true;
    t_capAsked += std::int64_t(size > std::size_t(INT64_MAX) ? std::size_t(INT64_MAX) : size);
    if (t_capAsked <= t_capBytes)
        return true;
    t_capExceeded = true;
    return false;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace {
void CapMallocHook(const volatile void*, std::size_t size)
{
    CapAdmits(size);
}
void CapFreeHook(const volatile void*) {}
} // namespace
#else
extern "C" {
void* malloc(std::size_t size)
{
    if (!CapAdmits(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!CapAdmits(count * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size)
{
    if (!CapAdmits(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(pointer, size);
}
void free(void* pointer)
{
    __libc_free(pointer);
}
}
#endif

namespace {

const bool c_capInstalled = [] {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_install_malloc_and_free_hooks(CapMallocHook, CapFreeHook);
#endif
    Velkaris::Testing::Mutation::AllocationCap cap;
    cap.Begin = [](std::int64_t capBytes) {
        t_capBytes = capBytes;
        t_capAsked = 0;
        t_capExceeded = false;
        t_capActive = true;
    };
    cap.End = [] {
        t_capActive = false;
        return std::pair<bool, std::int64_t>(t_capExceeded, t_capAsked);
    };
    Velkaris::Testing::Mutation::InstallAllocationCap(std::move(cap));
    return true;
}();

} // namespace
