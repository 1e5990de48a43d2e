#include "logs/engine/LiteralScanning.h"

#include <algorithm>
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

__attribute__((target("avx2"))) std::size_t FindAnyAvx2(const char* data, std::size_t size, const std::string_view* literals,
                                                        std::size_t count) noexcept
{
    std::size_t longest = 0;
    for (std::size_t k = 0; k < count; ++k)
        longest = std::max(longest, literals[k].size());
    if (count == 0 || longest == 0)
        return count == 0 ? NotFound : 0;
    const auto settle = [&](std::size_t at) {
        for (std::size_t k = 0; k < count; ++k) {
            if (at + literals[k].size() <= size && std::memcmp(data + at, literals[k].data(), literals[k].size()) == 0)
                return true;
        }
        return false;
    };
    std::size_t i = 0;
    // Up to eight literals, two blocks a step with one branch: each literal's bytes are
    // spread over registers once, and the loads of the first and second bytes are shared.
    // Every load stays inside the data: a step at i is taken while i + longest - 1 + 64 <= size
    // (the second byte's load reaches one further, and is made only for literals longer than
    // two, where longest is at least 3).
    constexpr std::size_t MaxSpread = 8;
    if (count <= MaxSpread) {
        __m256i firsts[MaxSpread], seconds[MaxSpread], lasts[MaxSpread];
        std::size_t lastAt[MaxSpread];
        bool useSecond[MaxSpread];
        bool anySecond = false;
        for (std::size_t k = 0; k < count; ++k) {
            const std::string_view literal = literals[k];
            firsts[k] = _mm256_set1_epi8(literal.front());
            lasts[k] = _mm256_set1_epi8(literal.back());
            useSecond[k] = literal.size() > 2;
            seconds[k] = _mm256_set1_epi8(useSecond[k] ? literal[1] : 0);
            lastAt[k] = literal.size() - 1;
            anySecond = anySecond || useSecond[k];
        }
        for (; size >= longest + 63 && i <= size - longest - 63; i += 64) {
            const __m256i headA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
            const __m256i headB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
            __m256i secondA = headA, secondB = headB;
            if (anySecond) {
                secondA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
                secondB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 33));
            }
            __m256i anyA = _mm256_setzero_si256(), anyB = _mm256_setzero_si256();
            for (std::size_t k = 0; k < count; ++k) {
                const __m256i tailA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + lastAt[k]));
                const __m256i tailB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32 + lastAt[k]));
                __m256i placesA = _mm256_and_si256(_mm256_cmpeq_epi8(headA, firsts[k]), _mm256_cmpeq_epi8(tailA, lasts[k]));
                __m256i placesB = _mm256_and_si256(_mm256_cmpeq_epi8(headB, firsts[k]), _mm256_cmpeq_epi8(tailB, lasts[k]));
                if (useSecond[k]) {
                    placesA = _mm256_and_si256(placesA, _mm256_cmpeq_epi8(secondA, seconds[k]));
                    placesB = _mm256_and_si256(placesB, _mm256_cmpeq_epi8(secondB, seconds[k]));
                }
                anyA = _mm256_or_si256(anyA, placesA);
                anyB = _mm256_or_si256(anyB, placesB);
            }
            const __m256i any = _mm256_or_si256(anyA, anyB);
            if (_mm256_testz_si256(any, any))
                continue;
            std::uint64_t candidates = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(anyA)))
                                       | (std::uint64_t(std::uint32_t(_mm256_movemask_epi8(anyB))) << 32);
            while (candidates != 0) {
                const std::size_t at = i + unsigned(__builtin_ctzll(candidates));
                if (settle(at))
                    return at;
                candidates &= candidates - 1;
            }
        }
    }
    // Every literal's tail load stays inside the data: a place i is tested whole while
    // i + longest - 1 + 32 <= size.
    for (; size >= longest + 31 && i <= size - longest - 31; i += 32) {
        const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        __m256i any = _mm256_setzero_si256();
        for (std::size_t k = 0; k < count; ++k) {
            const std::string_view literal = literals[k];
            const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + literal.size() - 1));
            __m256i places = _mm256_and_si256(_mm256_cmpeq_epi8(head, _mm256_set1_epi8(literal.front())),
                                              _mm256_cmpeq_epi8(tail, _mm256_set1_epi8(literal.back())));
            // Literals that share their ends ("[ERROR]", "[DEBUG]") differ in the second byte.
            if (literal.size() > 2) {
                const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
                places = _mm256_and_si256(places, _mm256_cmpeq_epi8(second, _mm256_set1_epi8(literal[1])));
            }
            any = _mm256_or_si256(any, places);
        }
        std::uint32_t candidates = std::uint32_t(_mm256_movemask_epi8(any));
        while (candidates != 0) {
            const std::size_t at = i + unsigned(__builtin_ctz(candidates));
            if (settle(at))
                return at;
            candidates &= candidates - 1;
        }
    }
    for (; i < size; ++i) {
        if (settle(i))
            return i;
    }
    return NotFound;
}

#else

std::size_t FindAnyAvx2(const char* data, std::size_t size, const std::string_view* literals, std::size_t count) noexcept
{
    return FindAnyScalar(data, size, literals, count);
}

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

std::size_t FindAnyScalar(const char* data, std::size_t size, const std::string_view* literals, std::size_t count) noexcept
{
    std::size_t first = NotFound;
    for (std::size_t k = 0; k < count; ++k) {
        // Only the places before the best so far are worth a look.
        const std::size_t end = first == NotFound ? size : std::min(size, first + literals[k].size() - 1);
        first = std::min(first, FindScalar(data, end, literals[k].data(), literals[k].size()));
    }
    return first;
}

std::size_t FindAny(const char* data, std::size_t size, const std::string_view* literals, std::size_t count) noexcept
{
    static const bool avx2 = HasAvx2();
    return avx2 ? FindAnyAvx2(data, size, literals, count) : FindAnyScalar(data, size, literals, count);
}

std::size_t Find(const char* data, std::size_t size, const char* literal, std::size_t length) noexcept
{
    return ChosenLiteralScan().function(data, size, literal, length);
}

const char* ChosenVariant() noexcept
{
    return ChosenLiteralScan().name;
}

} // namespace Velkaris::Demo::Logs::LiteralScanning
