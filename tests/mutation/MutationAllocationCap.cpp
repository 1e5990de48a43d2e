// The per-input memory cap of the mutation runs: the bytes the reading thread holds at once
// (what it allocated less what it freed since the input began). The normal build routes the
// C allocator (and with it operator new and Qt's containers) through a counter that refuses
// an allocation that would take the thread past the cap: an unbounded allocation becomes
// std::bad_alloc instead of exhausting the machine. The sanitizer build owns the allocator:
// there its hooks count the same, and the harness reports an input that went past the cap.

#include "common/MutationHarness.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(VELKARIS_SANITIZER_RUNTIME)
// The sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}
#else
#include <malloc.h>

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
thread_local std::int64_t t_capHeld = 0;
thread_local std::int64_t t_capPeak = 0;

inline std::int64_t CapSize(std::size_t size) noexcept
{
    return size > std::size_t(INT64_MAX) ? INT64_MAX : std::int64_t(size);
}

// Whether the thread may take `size` more bytes.
inline bool CapAdmits(std::size_t size) noexcept
{
    if (!t_capActive || t_capHeld + CapSize(size) <= t_capBytes)
        return true;
    t_capExceeded = true;
    t_capPeak = std::max(t_capPeak, t_capHeld + CapSize(size));
    return false;
}

inline void CapTaken(std::size_t size) noexcept
{
    if (!t_capActive)
        return;
    t_capHeld += CapSize(size);
    t_capPeak = std::max(t_capPeak, t_capHeld);
}

inline void CapReturned(std::size_t size) noexcept
{
    if (t_capActive)
        t_capHeld -= CapSize(size);
}

} // namespace

#if defined(VELKARIS_SANITIZER_RUNTIME)
namespace {
void CapMallocHook(const volatile void*, std::size_t size)
{
    CapAdmits(size);
    CapTaken(size);
}
void CapFreeHook(const volatile void* pointer)
{
    if (pointer)
        CapReturned(__sanitizer_get_allocated_size(pointer));
}
} // namespace
#else
extern "C" {
void* malloc(std::size_t size)
{
    if (!CapAdmits(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* pointer = __libc_malloc(size);
    if (pointer)
        CapTaken(malloc_usable_size(pointer));
    return pointer;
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
    void* pointer = __libc_calloc(count, size);
    if (pointer)
        CapTaken(malloc_usable_size(pointer));
    return pointer;
}
void* realloc(void* pointer, std::size_t size)
{
    const std::size_t before = pointer ? malloc_usable_size(pointer) : 0;
    if (size > before && !CapAdmits(size - before)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* moved = __libc_realloc(pointer, size);
    if (moved || size == 0) {
        CapReturned(before);
        if (moved)
            CapTaken(malloc_usable_size(moved));
    }
    return moved;
}
void free(void* pointer)
{
    if (pointer)
        CapReturned(malloc_usable_size(pointer));
    __libc_free(pointer);
}
}
#endif

namespace {

const bool c_capInstalled = [] {
#if defined(VELKARIS_SANITIZER_RUNTIME)
    __sanitizer_install_malloc_and_free_hooks(CapMallocHook, CapFreeHook);
#endif
    Velkaris::Testing::Mutation::AllocationCap cap;
    cap.Begin = [](std::int64_t capBytes) {
        t_capBytes = capBytes;
        t_capHeld = 0;
        t_capPeak = 0;
        t_capExceeded = false;
        t_capActive = true;
    };
    cap.End = [] {
        t_capActive = false;
        return std::pair<bool, std::int64_t>(t_capExceeded, t_capPeak);
    };
    Velkaris::Testing::Mutation::InstallAllocationCap(std::move(cap));
    return true;
}();

} // namespace
