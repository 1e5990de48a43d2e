/*
 * Counts line breaks in a stretch of a log file, where CR, LF and the pair CR LF are one break
 * each. A break is counted at its CR, or at an LF with no CR before it, so the only state carried
 * from one block or window to the next is whether the last unit was CR. ScanLineBreaks reads the
 * file window by window: one-byte text goes to the byte counter picked for the processor, two-byte
 * text is counted in place. The scalar loop is the rule that the vector paths follow, and it also
 * finishes their tails.
 */
#include "logs/engine/LineBreakCounting.h"
#include "logs/engine/LogDataReader.h"

#include "platform/Errors.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Also switches on the vector loop for two-byte text in ScanLineBreaks, not just the byte
// counters.
#define VELKARIS_X86 1
#endif

namespace Velkaris::Demo::Logs {

namespace LineBreakCounting {

namespace {
constexpr std::uint8_t Cr = 0x0D;
constexpr std::uint8_t Lf = 0x0A;
// The 8-bit lane counters gain at most one per block, so they are summed well before 255.
constexpr std::size_t BlocksPerSum = 128;
} // namespace

// previousWasCr speaks for the byte just before the buffer. With it false, the bytes CR LF LF
// count 1, 0, 1: the first LF belongs to the CR, the second stands alone. An empty buffer gives 0.
std::int64_t CountScalar(const std::uint8_t* bytes, std::size_t size, bool previousWasCr) noexcept
{
    std::int64_t count = 0;
    bool carry = previousWasCr;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = bytes[i];
        count += (b == Cr) | (b == Lf && !carry);
        carry = b == Cr;
    }
    return count;
}

#if defined(VELKARIS_X86)

std::int64_t CountSse2(const std::uint8_t* bytes, std::size_t size, bool previousWasCr) noexcept
{
    // Also keeps an empty buffer away from the one-byte read below; from 17 bytes on there is the
    // first byte plus at least one full block.
    if (size <= 16)
        return CountScalar(bytes, size, previousWasCr);
    // The first byte alone, so that every vector block has its previous byte in the buffer.
    std::int64_t count = CountScalar(bytes, 1, previousWasCr);
    std::size_t i = 1;
    const __m128i cr = _mm_set1_epi8(char(Cr));
    const __m128i lf = _mm_set1_epi8(char(Lf));
    const __m128i zero = _mm_setzero_si128();
    while (size - i >= 16) {
        // For 5,000 bytes, 4,999 remain after the first, which is 312 blocks, summed in rounds of
        // 128, 128 and 56; the last 7 bytes go to the scalar loop.
        const std::size_t blocks = std::min((size - i) / 16, BlocksPerSum);
        __m128i lanes = zero;
        for (std::size_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            // The same block shifted back by one byte, so each lane sees its predecessor even
            // across block borders.
            const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i - 1));
            const __m128i isCr = _mm_cmpeq_epi8(current, cr);
            const __m128i isLf = _mm_cmpeq_epi8(current, lf);
            const __m128i afterCr = _mm_cmpeq_epi8(previous, cr);
            // Each match is -1 in its lane: subtracting adds one.
            lanes = _mm_sub_epi8(lanes, _mm_or_si128(isCr, _mm_andnot_si128(afterCr, isLf)));
        }
        // The sum of absolute differences against zero adds each group of eight lanes into a
        // 64-bit half; the two halves are then added.
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
    // i is at least 1 here, so the byte before the tail is in the buffer and replaces
    // previousWasCr.
    return count + CountScalar(bytes + i, size - i, bytes[i - 1] == Cr);
}

// The same method as CountSse2 with 32-byte blocks. The target attribute lets this one function
// use AVX2 instructions whatever the rest is built for, so it may run only after HasAvx2 has
// returned true.
__attribute__((target("avx2"))) std::int64_t CountAvx2(const std::uint8_t* bytes, std::size_t size, bool previousWasCr) noexcept
{
    if (size <= 32)
        return CountScalar(bytes, size, previousWasCr);
    std::int64_t count = CountScalar(bytes, 1, previousWasCr);
    std::size_t i = 1;
    const __m256i cr = _mm256_set1_epi8(char(Cr));
    const __m256i lf = _mm256_set1_epi8(char(Lf));
    const __m256i zero = _mm256_setzero_si256();
    while (size - i >= 32) {
        const std::size_t blocks = std::min((size - i) / 32, BlocksPerSum);
        __m256i lanes = zero;
        for (std::size_t b = 0; b < blocks; ++b, i += 32) {
            const __m256i current = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
            const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i - 1));
            const __m256i isCr = _mm256_cmpeq_epi8(current, cr);
            const __m256i isLf = _mm256_cmpeq_epi8(current, lf);
            const __m256i afterCr = _mm256_cmpeq_epi8(previous, cr);
            lanes = _mm256_sub_epi8(lanes, _mm256_or_si256(isCr, _mm256_andnot_si256(afterCr, isLf)));
        }
        const __m256i sums = _mm256_sad_epu8(lanes, zero);
        // A 256-bit sum leaves four 64-bit partial sums, one for every eight lanes.
        count += _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) + _mm256_extract_epi64(sums, 2)
                 + _mm256_extract_epi64(sums, 3);
    }
    return count + CountScalar(bytes + i, size - i, bytes[i - 1] == Cr);
}

bool HasSse2() noexcept
{
    return __builtin_cpu_supports("sse2");
}

bool HasAvx2() noexcept
{
    return __builtin_cpu_supports("avx2");
}

#else

// Without x86 the vector names remain callable and give the scalar answer.
std::int64_t CountSse2(const std::uint8_t* bytes, std::size_t size, bool previousWasCr) noexcept
{
    return CountScalar(bytes, size, previousWasCr);
}

std::int64_t CountAvx2(const std::uint8_t* bytes, std::size_t size, bool previousWasCr) noexcept
{
    return CountScalar(bytes, size, previousWasCr);
}

bool HasSse2() noexcept
{
    return false;
}

bool HasAvx2() noexcept
{
    return false;
}

#endif

namespace {

using CountFunction = std::int64_t (*)(const std::uint8_t*, std::size_t, bool) noexcept;

struct Choice
{
    CountFunction function;
    const char* name;
};

// The local static is initialised once, even when several threads arrive together. The widest
// variant is tested first, so CountAvx2 is never chosen on a processor without it.
const Choice& Chosen() noexcept
{
    static const Choice choice = HasAvx2()   ? Choice{&CountAvx2, "avx2"}
                                 : HasSse2() ? Choice{&CountSse2, "sse2"}
                                             : Choice{&CountScalar, "scalar"};
    return choice;
}

} // namespace

const char* ChosenVariant() noexcept
{
    return Chosen().name;
}

} // namespace LineBreakCounting

// For text with one-byte units only. The caller must work out the carry for the next call itself,
// from the last byte it passed.
LineCount LogDataReader::CountByteLineBreaks(std::span<const std::byte> bytes, bool previousWasCr) noexcept
{
    return LineCount(LineBreakCounting::Chosen().function(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                          bytes.size(), previousWasCr));
}

// Adds the breaks between start and end to start.Lines and returns the offset reached with the
// total. The offset can fall short of end when the file is shorter or a read returns nothing, so
// callers should go by the returned offset.
LogLineCheckpoint LogDataReader::ScanLineBreaks(LogLineCheckpoint start, FileOffset end,
                                                const std::function<void(const LogLineCheckpoint&)>& progress,
                                                const std::stop_token& token) const
{
    // A file that shrank below its data start has nothing to count.
    Platform::ThrowIfCancellationRequested(token);
    // The length is taken once, so bytes appended during the scan are not counted.
    const FileOffset length = FileOffset::AtLength(Length());
    if (length < m_dataStart)
        return LogLineCheckpoint{length, LineCount(0)};

    // The range, in whole units from the data start.
    FileOffset from = std::clamp(start.Offset, m_dataStart, length);
    // Rounds down to a unit border: with the data start at 2 and an offset of 7, the distance 5
    // becomes 4 and the scan begins at 6.
    if (m_unit == 2)
        from = m_dataStart + ByteCount((from - m_dataStart).Value & ~std::int64_t(1));
    // An end before the start becomes an empty range, which returns the starting count unchanged.
    end = std::clamp(end, from, length);
    LineCount count = start.Lines;

    // Whether the unit before the range is CR (then an LF at its start ends that break).
    bool carry = false;
    // At the data start itself there is no earlier unit of text, so carry stays false.
    if (from >= m_dataStart + ByteCount(m_unit)) {
        std::byte before[2] = {};
        if (ReadWindowInto(m_file, from - ByteCount(m_unit), std::span(before, std::size_t(m_unit)), token).Value == m_unit)
            carry = UnitAt(before) == 0x0D;
    }

    if (from == end)
        return LogLineCheckpoint{end, count};

    // Window by window.
    PooledBuffer pooled = LogBufferPool::Rent(std::size_t(ScanWindowBytes));
    const bool bigEndian = m_codec == TextCodec::Utf16BigEndian;
    while (from < end) {
        const std::int64_t want = std::min((end - from).Value, ScanWindowBytes);
        const std::int64_t n = ReadWindowInto(m_file, from, std::span(pooled.Data(), std::size_t(want)), token).Value;
        // Nothing more to read, for instance because the file shrank after its length was taken;
        // without this exit the loop would never advance.
        if (n == 0)
            break;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(pooled.Data());
        if (m_unit == 1) {
            count += CountByteLineBreaks(std::span<const std::byte>(pooled.Data(), std::size_t(n)), carry);
            // A CR that closes this window keeps an LF opening the next one from being counted
            // again.
            carry = bytes[n - 1] == 0x0D;
        } else {
            std::int64_t breaks = 0;
            std::int64_t i = 0;
#if defined(VELKARIS_X86)
            // Eight units at a time once the first unit's predecessor is in the window.
            if (n >= 18) {
                const char16_t first = bigEndian ? char16_t((bytes[0] << 8) | bytes[1]) : char16_t(bytes[0] | (bytes[1] << 8));
                breaks += (first == 0x0D) | (first == 0x0A && !carry);
                const auto load = [&](std::int64_t at) {
                    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
                    // Swaps the two bytes of each unit, so that big-endian text compares against
                    // the same constants.
                    return bigEndian ? _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8)) : units;
                };
                const __m128i cr = _mm_set1_epi16(0x0D);
                const __m128i lf = _mm_set1_epi16(0x0A);
                for (i = 2; n - i >= 16; i += 16) {
                    const __m128i current = load(i);
                    const __m128i afterCr = _mm_cmpeq_epi16(load(i - 2), cr);
                    const __m128i counted = _mm_or_si128(_mm_cmpeq_epi16(current, cr), _mm_andnot_si128(afterCr, _mm_cmpeq_epi16(current, lf)));
                    // The byte mask sets two bits for every matching 16-bit unit, hence the
                    // halving.
                    breaks += __builtin_popcount(unsigned(_mm_movemask_epi8(counted))) / 2;
                }
                // i stands just past the last block, so this is the last unit counted, and the
                // loop below needs it as its predecessor.
                const char16_t last = bigEndian ? char16_t((bytes[i - 2] << 8) | bytes[i - 1]) : char16_t(bytes[i - 2] | (bytes[i - 1] << 8));
                carry = last == 0x0D;
            }
#endif
            // Takes the at most seven units left by the blocks, or the whole window when the
            // vector path did not run.
            for (; i + 2 <= n; i += 2) {
                const char16_t unit = bigEndian ? char16_t((bytes[i] << 8) | bytes[i + 1]) : char16_t(bytes[i] | (bytes[i + 1] << 8));
                breaks += (unit == 0x0D) | (unit == 0x0A && !carry);
                carry = unit == 0x0D;
            }
            count += LineCount(breaks);
        }
        // Advances by what was read, not by what was asked for, so a short read is continued from
        // where it stopped.
        from += ByteCount(n);
        if (progress)
            progress(LogLineCheckpoint{from, count});
    }
    return LogLineCheckpoint{from, count};
}

} // namespace Velkaris::Demo::Logs
