#include "logs/engine/LenientDecoders.h"

#include "documents/Utf16Lanes.h"
#include "documents/Windows1251.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Velkaris::Demo::Logs::LenientDecoding {

namespace {

constexpr char16_t Replacement = 0xFFFD;

bool IsContinuation(std::uint8_t b) noexcept
{
    return (b & 0xC0) == 0x80;
}

char16_t* PutCodePoint(std::uint32_t value, char16_t* o) noexcept
{
    if (value < 0x10000) {
        *o++ = char16_t(value);
    } else {
        value -= 0x10000;
        *o++ = char16_t(0xD800 + (value >> 10));
        *o++ = char16_t(0xDC00 + (value & 0x3FF));
    }
    return o;
}

// The allowed range of the second byte after a lead (the later bytes are 80..BF); a lead
// with no range starts no sequence.
struct LeadRule
{
    std::uint8_t length;
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
};

LeadRule RuleOf(std::uint8_t lead) noexcept
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    if (lead == 0xED)
        return {3, 0x80, 0x9F}; // no encoded surrogates
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F}; // nothing above U+10FFFF
    return {0, 0, 0};
}

std::size_t DecodeUtf8(const std::uint8_t* p, const std::uint8_t* end, char16_t* out) noexcept
{
    char16_t* o = out;
    while (p < end) {
#if defined(__SSE2__)
        if (end - p >= 16) {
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
        const LeadRule rule = RuleOf(lead);
        if (rule.length == 0) {
            *o++ = Replacement;
            ++p;
            continue;
        }
        // The maximal valid beginning of the sequence; one replacement stands for all of it
        // when the sequence breaks off.
        std::uint32_t value = lead & (0xFF >> (rule.length + 1));
        std::size_t taken = 1;
        bool complete = true;
        for (; taken < rule.length; ++taken) {
            if (p + taken >= end) {
                complete = false;
                break;
            }
            const std::uint8_t b = p[taken];
            const bool fits = taken == 1 ? (b >= rule.secondLow && b <= rule.secondHigh) : IsContinuation(b);
            if (!fits) {
                complete = false;
                break;
            }
            value = (value << 6) | (b & 0x3F);
        }
        if (complete)
            o = PutCodePoint(value, o);
        else
            *o++ = Replacement;
        p += taken;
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
    text.truncate(qsizetype(units));
    return text;
}

} // namespace Velkaris::Demo::Logs::LenientDecoding
