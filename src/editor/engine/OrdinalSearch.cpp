/*
 * Exact code-unit search and counting in UTF-16 text. The public functions at the bottom settle
 * empty, oversized and out-of-range input, then pass raw pointers to an AVX2 or SSE2 loop chosen
 * by HasAvx2. Those loops take as many whole vectors as fit in the text and finish the remainder
 * one unit at a time. They read the first and last pattern unit without a check, so a pattern that
 * reaches them must not be empty. Byte masks carry two bits per 16-bit unit, which is why
 * positions and counts taken from them are halved.
 */
#include "editor/engine/OrdinalSearch.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>

namespace Velkaris::Demo::Editor::Ordinal {

namespace {

// Tests equality only, so the byte order that memcmp compares in does not matter; a count of 0
// gives true.
bool SameUnits(const char16_t* a, const char16_t* b, std::size_t count) noexcept
{
    return std::memcmp(a, b, count * sizeof(char16_t)) == 0;
}

std::size_t IndexOfUnitScalar(const char16_t* text, std::size_t size, char16_t unit, std::size_t i) noexcept
{
    for (; i < size; ++i) {
        if (text[i] == unit)
            return i;
    }
    return NotFound;
}

// The plain scan the vector loops finish with, over the starts too close to the end for a
// whole vector.
std::size_t IndexOfScalar(const char16_t* text, std::size_t size, const char16_t* pattern,
    std::size_t length, std::size_t i) noexcept
{
    // The bound is an addition because size - length would wrap around when the text is shorter
    // than the pattern.
    for (; i + length <= size; ++i) {
        if (text[i] == pattern[0] && SameUnits(text + i + 1, pattern + 1, length - 1))
            return i;
    }
    return NotFound;
}

// Candidates are positions where both the first and the last unit of the pattern agree; the
// two loads are pattern-length apart, so one compare pair filters a whole vector of starts.
__attribute__((target("avx2"))) std::size_t IndexOfAvx2(const char16_t* text, std::size_t size,
    const char16_t* pattern, std::size_t length, std::size_t i) noexcept
{
    const __m256i first = _mm256_set1_epi16(short(pattern[0]));
    const __m256i last = _mm256_set1_epi16(short(pattern[length - 1]));
    constexpr std::size_t lanes = 16;
    // The load at i + length - 1 reaches furthest, so it sets the bound. With size 40 and length
    // 3, the vectors at 0 and 16 fit, but 32 + 2 + 16 is 50, so starts 32 to 37 go to the scalar
    // scan.
    while (i + length - 1 + lanes <= size) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + length - 1));
        unsigned mask = unsigned(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi16(a, first), _mm256_cmpeq_epi16(b, last))));
        while (mask != 0) {
            // A hit in lane 5 sets bits 10 and 11; the lowest set bit is 10, and half of it is the
            // lane. Taking the lowest bit first yields the earliest match.
            const unsigned lane = unsigned(__builtin_ctz(mask)) / 2;
            // Both end units already agree, so only the length - 2 units between them are
            // compared; the test for length <= 2 comes first so that the subtraction cannot wrap.
            if (length <= 2 || SameUnits(text + i + lane + 1, pattern + 1, length - 2))
                return i + lane;
            // Clears both bits of the rejected lane; clearing one would offer the same lane again.
            mask &= ~(3u << (lane * 2));
        }
        i += lanes;
    }
    return IndexOfScalar(text, size, pattern, length, i);
}

// The same filter as IndexOfAvx2 with 8 starts per step. SSE2 belongs to the x86-64 baseline, so
// no target attribute is needed.
std::size_t IndexOfSse2(const char16_t* text, std::size_t size, const char16_t* pattern,
    std::size_t length, std::size_t i) noexcept
{
    const __m128i first = _mm_set1_epi16(short(pattern[0]));
    const __m128i last = _mm_set1_epi16(short(pattern[length - 1]));
    constexpr std::size_t lanes = 8;
    while (i + length - 1 + lanes <= size) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + length - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, last))));
        while (mask != 0) {
            const unsigned lane = unsigned(__builtin_ctz(mask)) / 2;
            if (length <= 2 || SameUnits(text + i + lane + 1, pattern + 1, length - 2))
                return i + lane;
            mask &= ~(3u << (lane * 2));
        }
        i += lanes;
    }
    return IndexOfScalar(text, size, pattern, length, i);
}

__attribute__((target("avx2"))) std::size_t IndexOfUnitAvx2(const char16_t* text, std::size_t size,
    char16_t unit, std::size_t i) noexcept
{
    const __m256i wanted = _mm256_set1_epi16(short(unit));
    // Two vectors are tested with one branch, so long stretches without a hit cost a single jump
    // per 32 units.
    for (; i + 32 <= size; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + 16));
        const __m256i hits = _mm256_or_si256(_mm256_cmpeq_epi16(a, wanted), _mm256_cmpeq_epi16(b, wanted));
        if (_mm256_testz_si256(hits, hits))
            continue;
        // The lower half is examined first, since both halves may hold a hit and the earlier one
        // must win.
        unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(a, wanted)));
        if (mask != 0)
            return i + unsigned(__builtin_ctz(mask)) / 2;
        // This mask cannot be zero: the combined test saw a hit and the lower half had none.
        // __builtin_ctz is undefined for zero, so it relies on that.
        mask = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(b, wanted)));
        return i + 16 + unsigned(__builtin_ctz(mask)) / 2;
    }
    return IndexOfUnitScalar(text, size, unit, i);
}

std::size_t IndexOfUnitSse2(const char16_t* text, std::size_t size, char16_t unit, std::size_t i) noexcept
{
    const __m128i wanted = _mm_set1_epi16(short(unit));
    for (; i + 8 <= size; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(a, wanted)));
        if (mask != 0)
            return i + unsigned(__builtin_ctz(mask)) / 2;
    }
    return IndexOfUnitScalar(text, size, unit, i);
}

__attribute__((target("avx2,popcnt"))) std::size_t CountAvx2(const char16_t* text, char16_t unit, std::size_t i,
    std::size_t to) noexcept
{
    const __m256i wanted = _mm256_set1_epi16(short(unit));
    std::size_t count = 0;
    for (; i + 16 <= to; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        // Adds 2 for each matching unit; the halving waits until after the loop.
        count += std::size_t(__builtin_popcount(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(a, wanted)))));
    }
    count /= 2; // two mask bits per code unit
    for (; i < to; ++i)
        count += text[i] == unit;
    return count;
}

std::size_t CountSse2(const char16_t* text, char16_t unit, std::size_t i, std::size_t to) noexcept
{
    const __m128i wanted = _mm_set1_epi16(short(unit));
    std::size_t count = 0;
    for (; i + 8 <= to; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        count += std::size_t(__builtin_popcount(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(a, wanted)))));
    }
    // Must come before the tail loop, which adds 1 per unit rather than 2.
    count /= 2;
    for (; i < to; ++i)
        count += text[i] == unit;
    return count;
}

// Takes the counter mask from the same load that filters the match starts, so a block is counted
// without reading it again. `counted` is added to, not reset, which lets a caller sum over several
// calls.
__attribute__((target("avx2,popcnt"))) std::size_t IndexOfCountingAvx2(const char16_t* text, std::size_t size,
    const char16_t* pattern, std::size_t length, std::size_t i, char16_t counter, std::size_t& counted) noexcept
{
    const __m256i first = _mm256_set1_epi16(short(pattern[0]));
    const __m256i last = _mm256_set1_epi16(short(pattern[length - 1]));
    const __m256i wanted = _mm256_set1_epi16(short(counter));
    constexpr std::size_t lanes = 16;
    std::size_t bits = 0; // two per counted unit
    while (i + length - 1 + lanes <= size) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + length - 1));
        const unsigned counterMask = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(a, wanted)));
        unsigned mask = unsigned(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi16(a, first), _mm256_cmpeq_epi16(b, last))));
        while (mask != 0) {
            const unsigned lane = unsigned(__builtin_ctz(mask)) / 2;
            if (length <= 2 || SameUnits(text + i + lane + 1, pattern + 1, length - 2)) {
                // Keeps the counter bits below the match: for lane 3 the mask is 0x3F, the bits of
                // lanes 0 to 2. The unit at the match itself is left out.
                const unsigned before = lane == 0 ? 0u : counterMask & ((1u << (lane * 2)) - 1u);
                counted += (bits + std::size_t(__builtin_popcount(before))) / 2;
                return i + lane;
            }
            mask &= ~(3u << (lane * 2));
        }
        bits += std::size_t(__builtin_popcount(counterMask));
        i += lanes;
    }
    counted += bits / 2;
    for (; i + length <= size; ++i) {
        if (text[i] == pattern[0] && SameUnits(text + i + 1, pattern + 1, length - 1))
            return i;
        // Counted after the start has been refused, so a match ends the count just before its own
        // first unit.
        counted += text[i] == counter;
    }
    // The last length - 1 units cannot start a match but still belong to the count when nothing is
    // found.
    for (; i < size; ++i)
        counted += text[i] == counter;
    return NotFound;
}

bool HasAvx2() noexcept
{
    // The processor is asked once, on the first call; later calls read the stored answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

} // namespace

std::size_t IndexOf(std::u16string_view text, char16_t unit, std::size_t from) noexcept
{
    if (from >= text.size())
        return NotFound;
    return HasAvx2() ? IndexOfUnitAvx2(text.data(), text.size(), unit, from)
                     : IndexOfUnitSse2(text.data(), text.size(), unit, from);
}

std::size_t IndexOf(std::u16string_view text, std::u16string_view pattern, std::size_t from) noexcept
{
    // An empty pattern matches at `from` itself, including the position just past the last unit.
    if (pattern.empty())
        return from <= text.size() ? from : NotFound;
    // The size comparison comes first so that the subtraction cannot wrap. For 10 units and a
    // pattern of 3, 7 is the last start accepted.
    if (pattern.size() > text.size() || from > text.size() - pattern.size())
        return NotFound;
    if (pattern.size() == 1)
        return IndexOf(text, pattern[0], from);
    return HasAvx2() ? IndexOfAvx2(text.data(), text.size(), pattern.data(), pattern.size(), from)
                     : IndexOfSse2(text.data(), text.size(), pattern.data(), pattern.size(), from);
}

std::size_t IndexOfCounting(std::u16string_view text, std::u16string_view pattern, std::size_t from, char16_t counter,
    std::size_t& counted) noexcept
{
    if (from >= text.size())
        return pattern.empty() && from == text.size() ? from : NotFound;
    // The single pass needs a pattern of two or more units that fits behind `from`. Other cases
    // search first and then count up to the match, or to the end of the text without one.
    if (pattern.size() >= 2 && pattern.size() <= text.size() - from && HasAvx2())
        return IndexOfCountingAvx2(text.data(), text.size(), pattern.data(), pattern.size(), from, counter, counted);
    const std::size_t found = IndexOf(text, pattern, from);
    counted += Count(text, counter, from, found == NotFound ? text.size() : found);
    return found;
}

std::size_t Count(std::u16string_view text, char16_t unit, std::size_t from, std::size_t to) noexcept
{
    // Clamping allows a `to` beyond the text to mean its end.
    to = std::min(to, text.size());
    if (from >= to)
        return 0;
    return HasAvx2() ? CountAvx2(text.data(), unit, from, to) : CountSse2(text.data(), unit, from, to);
}

std::size_t LastIndexOf(std::u16string_view text, char16_t unit, std::size_t from, std::size_t to) noexcept
{
    to = std::min(to, text.size());
    // i stands one past the unit to be read and is lowered before the read, so the loop also ends
    // correctly when `from` is 0.
    for (std::size_t i = to; i > from;) {
        if (text[--i] == unit)
            return i;
    }
    return NotFound;
}

std::size_t LastIndexOf(std::u16string_view text, std::u16string_view pattern, std::size_t end) noexcept
{
    if (end > text.size())
        end = text.size();
    if (pattern.empty())
        return end;
    // Also keeps the start computed below from wrapping.
    if (pattern.size() > end)
        return NotFound;
    // Backward search is rare (one find-previous at a time), so a plain loop serves.
    for (std::size_t i = end - pattern.size() + 1; i-- > 0;) {
        // The loop condition lowers i before this runs: for end 10 and length 3 the first start
        // tried is 7, whose match ends exactly at 10.
        if (text[i] == pattern[0] && SameUnits(text.data() + i + 1, pattern.data() + 1, pattern.size() - 1))
            return i;
    }
    return NotFound;
}

} // namespace Velkaris::Demo::Editor::Ordinal
