#include "logs/engine/LiteralScanning.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELKARIS_LITERAL_X86 1
#endif

namespace Velkaris::Demo::Logs::LiteralScanning {

namespace {

// A place both end bytes agreed on, compared whole (its two ends again, which costs less
// than a separate call shape for them).
inline bool LiteralAt(const char* data, std::size_t at, const char* literal, std::size_t length) noexcept
{
    return std::memcmp(data + at, literal, length) == 0;
}

// The places [from, end) one by one, for the tail no vector block covers.
std::size_t FindTail(const char* data, std::size_t from, std::size_t end, const char* literal, std::size_t length) noexcept
{
    const char first = literal[0];
    const char last = literal[length - 1];
    for (std::size_t i = from; i < end; ++i) {
        if (data[i] == first && data[i + length - 1] == last && LiteralAt(data, i, literal, length))
            return i;
    }
    return NotFound;
}

} // namespace

std::size_t FindScalar(const char* data, std::size_t size, const char* literal, std::size_t length) noexcept
{
    if (length == 0)
        return 0;
    const void* found = ::memmem(data, size, literal, length);
    return found == nullptr ? NotFound : std::size_t(static_cast<const char*>(found) - data);
}

#if defined(VELKARIS_LITERAL_X86)

// Both vector variants test a block of places at once: a place is a candidate when the byte
// there is the literal's first and the byte length - 1 further on its last. Candidates are
// settled lowest first, so the first place found is the first place that holds the literal.
std::size_t FindSse2(const char* data, std::size_t size, const char* literal, std::size_t length) noexcept
{
    if (length == 0)
        return 0;
    if (length > size)
        return NotFound;
    const std::size_t places = size - length + 1; // a place i needs i + length <= size
    const std::size_t lastAt = length - 1;
    const __m128i first = _mm_set1_epi8(literal[0]);
    const __m128i last = _mm_set1_epi8(literal[lastAt]);
    std::size_t i = 0;
    for (; places - i >= 16; i += 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + lastAt));
        unsigned candidates = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
        while (candidates != 0) {
            const std::size_t at = i + unsigned(__builtin_ctz(candidates));
            if (LiteralAt(data, at, literal, length))
                return at;
            candidates &= candidates - 1;
        }
    }
    return FindTail(data, i, places, literal, length);
}

__attribute__((target("avx2"))) std::size_t FindAvx2(const char* data, std::size_t size, const char* literal,
                                                     std::size_t length) noexcept
{
    if (length == 0)
        return 0;
    if (length > size)
        return NotFound;
    const std::size_t places = size - length + 1;
    const std::size_t lastAt = length - 1;
    const __m256i first = _mm256_set1_epi8(literal[0]);
    const __m256i last = _mm256_set1_epi8(literal[lastAt]);
    std::size_t i = 0;
    // Two blocks a step: the rare candidate costs a branch per 64 places, not per 32.
    for (; places - i >= 64; i += 64) {
        const __m256i headA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i tailA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + lastAt));
        const __m256i headB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
        const __m256i tailB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32 + lastAt));
        const __m256i a = _mm256_and_si256(_mm256_cmpeq_epi8(headA, first), _mm256_cmpeq_epi8(tailA, last));
        const __m256i b = _mm256_and_si256(_mm256_cmpeq_epi8(headB, first), _mm256_cmpeq_epi8(tailB, last));
        if (_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_or_si256(a, b)))
            continue;
        std::uint64_t candidates = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(a)))
                                   | (std::uint64_t(std::uint32_t(_mm256_movemask_epi8(b))) << 32);
        while (candidates != 0) {
            const std::size_t at = i + unsigned(__builtin_ctzll(candidates));
            if (LiteralAt(data, at, literal, length))
                return at;
            candidates &= candidates - 1;
        }
    }
    return FindTail(data, i, places, literal, length);
}

bool HasAvx2() noexcept
{
    return __builtin_cpu_supports("avx2");
}

#else

std::size_t FindSse2(const char* data, std::size_t size, const char* literal, std::size_t length) noexcept
{
    return FindScalar(data, size, literal, length);
}

std::size_t FindAvx2(const char* data, std::size_t size, const char* literal, std::size_t length) noexcept
{
    return FindScalar(data, size, literal, length);
}

bool HasAvx2() noexcept
{
    return false;
}

#endif

namespace {

struct LiteralChoice
{
    std::size_t (*function)(const char*, std::size_t, const char*, std::size_t) noexcept;
    const char* name;
};

const LiteralChoice& ChosenLiteralScan() noexcept
{
#if defined(VELKARIS_LITERAL_X86)
    static const LiteralChoice choice = HasAvx2() ? LiteralChoice{&FindAvx2, "avx2"} : LiteralChoice{&FindSse2, "sse2"};
#else
    static const LiteralChoice choice{&FindScalar, "scalar"};
#endif
    return choice;
}

} // namespace

std::size_t Find(const char* data, std::size_t size, const char* literal, std::size_t length) noexcept
{
    return ChosenLiteralScan().function(data, size, literal, length);
}

const char* ChosenVariant() noexcept
{
    return ChosenLiteralScan().name;
}

} // namespace Velkaris::Demo::Logs::LiteralScanning
