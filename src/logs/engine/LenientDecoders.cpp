/*
 * Turns raw log bytes into UTF-16 for each codec, putting U+FFFD where the input is broken instead
 * of failing. The QString overload allocates the largest size possible, lets the pointer overload
 * fill it, then trims it to the units written. That overload picks a routine by codec; the UTF-8
 * and UTF-16 routines take 16-byte blocks of plain text at once and fall back to single characters
 * elsewhere. No state is carried between calls.
 */
#include "logs/engine/LenientDecoders.h"

#include "documents/Utf16Lanes.h"
#include "documents/Windows1251.h"
#include "platform/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Velkaris::Demo::Logs::LenientDecoding {

namespace {

constexpr char16_t Replacement = 0xFFFD;

char16_t* PutCodePoint(std::uint32_t value, char16_t* o) noexcept
{
    if (value < 0x10000) {
        *o++ = char16_t(value);
    } else {
        // Above the 16-bit range, the 20 bits left split into two tens: U+1F600 leaves 0xF600,
        // giving 0xD83D and 0xDE00.
        value -= 0x10000;
        *o++ = char16_t(0xD800 + (value >> 10));
        *o++ = char16_t(0xDC00 + (value & 0x3FF));
    }
    return o;
}

std::size_t DecodeUtf8(const std::uint8_t* p, const std::uint8_t* end, char16_t* out) noexcept
{
    char16_t* o = out;
    while (p < end) {
#if defined(__SSE2__)
        if (end - p >= 16) {
            // A block that isn't taken whole gives up just one character below, then the next 16
            // bytes are tried.
            if (Utf16Lanes::WidenAscii16(p, o)) {
                p += 16;
                o += 16;
                continue;
            }
        }
#endif
        const std::uint8_t lead = *p;
        if (lead < 0x80) {
            *o++ = lead;
            ++p;
            continue;
        }
        // One replacement stands for the maximal well-formed beginning of a broken sequence.
        const Platform::Utf8::Sequence sequence = Platform::Utf8::DecodeSequence(p, std::size_t(end - p));
        if (sequence.outcome == Platform::Utf8::Outcome::Done)
            o = PutCodePoint(sequence.value, o);
        else
            *o++ = Replacement;
        // Broken sequences advance by their length too, so it must be at least 1 or the loop would
        // never end.
        p += sequence.length;
    }
    return std::size_t(o - out);
}

bool IsHighSurrogate(char16_t unit) noexcept
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) noexcept
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::size_t DecodeUtf16(const std::uint8_t* p, const std::uint8_t* end, bool bigEndian, char16_t* out) noexcept
{
    char16_t* o = out;
    const auto unitAt = [bigEndian](const std::uint8_t* q) {
        return bigEndian ? char16_t((q[0] << 8) | q[1]) : char16_t(q[0] | (q[1] << 8));
    };
    while (end - p >= 2) {
#if defined(__SSE2__)
        if (end - p >= 16) {
            __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (bigEndian)
                units = _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8));
            // The top five bits are the same for all of 0xD800 to 0xDFFF, so one compare finds
            // both surrogate halves.
            const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(short(0xF800))),
                                                      _mm_set1_epi16(short(0xD800)));
            if (_mm_movemask_epi8(surrogate) == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), units);
                p += 16;
                o += 8;
                continue;
            }
        }
#endif
        const char16_t unit = unitAt(p);
        // A pair needs four bytes left. An unpaired half uses up only its own two, so 0xD800
        // 0x0041 gives U+FFFD and then "A".
        if (IsHighSurrogate(unit) && end - p >= 4 && IsLowSurrogate(unitAt(p + 2))) {
            *o++ = unit;
            *o++ = unitAt(p + 2);
            p += 4;
            continue;
        }
        *o++ = IsHighSurrogate(unit) || IsLowSurrogate(unit) ? Replacement : unit;
        p += 2;
    }
    if (p < end)
        *o++ = Replacement; // the odd last byte
    return std::size_t(o - out);
}

struct Windows1251Table
{
    char16_t units[256];
    Windows1251Table() noexcept
    {
        for (int b = 0; b < 256; ++b)
            units[b] = Windows1251::ToUnicode(std::uint8_t(b));
    }
};

std::size_t DecodeWindows1251(const std::uint8_t* p, const std::uint8_t* end, char16_t* out) noexcept
{
    // Built on the first call and shared by later ones.
    static const Windows1251Table table;
    char16_t* o = out;
    for (; p < end; ++p)
        *o++ = table.units[*p];
    return std::size_t(o - out);
}

} // namespace

std::size_t Decode(TextCodec codec, const std::uint8_t* data, std::size_t size, char16_t* out) noexcept
{
    const std::uint8_t* const end = data + size;
    switch (codec) {
    case TextCodec::Utf16LittleEndian:
        return DecodeUtf16(data, end, false, out);
    case TextCodec::Utf16BigEndian:
        return DecodeUtf16(data, end, true, out);
    case TextCodec::Windows1251:
        return DecodeWindows1251(data, end, out);
    case TextCodec::Utf8:
        // UTF-8 leaves the switch, so a value outside the listed codecs is also decoded as UTF-8.
        break;
    }
    return DecodeUtf8(data, end, out);
}

QString Decode(TextCodec codec, std::span<const std::byte> bytes)
{
    if (bytes.empty())
        return QString();
    QString text(qsizetype(MaxUnits(bytes.size())), Qt::Uninitialized);
    const std::size_t units = Decode(codec, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                     reinterpret_cast<char16_t*>(text.data()));
    // The buffer starts uninitialized, so its unused end must be cut: three bytes reserve four
    // units but may fill only one.
    text.truncate(qsizetype(units));
    return text;
}

} // namespace Velkaris::Demo::Logs::LenientDecoding
