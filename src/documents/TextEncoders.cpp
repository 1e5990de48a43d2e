// Encoding UTF-16 text into document bytes, with or without the document's line breaks put
// back, strictly or replacing what cannot be encoded.
#include "documents/TextDecoders.h"

#include "documents/Utf16Lanes.h"
#include "documents/Windows1251.h"
#include "platform/Errors.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;

QString UnencodableCharacterMessage(char16_t unit, qsizetype index, TextCodec codec)
{
    const QString code = QStringLiteral("U+%1").arg(QString::number(unsigned(unit), 16).toUpper().rightJustified(4, u'0'));
    // Half of a surrogate pair has no glyph of its own: only its code is named.
    const QString character =
        QChar::isSurrogate(unit) ? code : QStringLiteral("«") + QChar(unit) + QStringLiteral("» (") + code + u')';
    return QStringLiteral("Символ %1 в позиции %2 нельзя записать в кодировке %3. Сохраните файл в UTF-8 или уберите символ.")
        .arg(character)
        .arg(index)
        .arg(QLatin1String(CodecName(codec)));
}

namespace {

constexpr char16_t ReplacementUnit = QChar::ReplacementCharacter;

[[noreturn]] void RaiseCharacter(char16_t unit, qsizetype index, TextCodec codec)
{
    throw Error(ErrorKind::Argument, UnencodableCharacterMessage(unit, index, codec));
}

#if defined(__SSE2__)
// The sum of the eight 16-bit lanes.
inline std::size_t SumLanes(__m128i counts)
{
    alignas(16) std::uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counts);
    std::size_t sum = 0;
    for (std::uint16_t lane : lanes)
        sum += lane;
    return sum;
}
#endif

// What the room for an encoding depends on, from one pass over the text: units from
// U+0080 and from U+0800 (only counted for UTF-8) and LFs.
struct TextCounts
{
    std::size_t fromTwo = 0;
    std::size_t fromThree = 0;
    std::size_t lineFeeds = 0;
};

template <bool Utf8>
TextCounts CountUnits(const char16_t* p, const char16_t* end)
{
    TextCounts counts;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    while (end - p >= 8) {
        // Per-lane counters, emptied before they can overflow.
        __m128i fromTwo = zero;
        __m128i fromThree = zero;
        __m128i lineFeeds = zero;
        for (int i = 0; i < 0x7FFF && end - p >= 8; ++i, p += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if constexpr (Utf8) {
                fromTwo = _mm_add_epi16(fromTwo, _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF80))), zero), one));
                fromThree = _mm_add_epi16(fromThree, _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xF800))), zero), one));
            }
            lineFeeds = _mm_sub_epi16(lineFeeds, _mm_cmpeq_epi16(v, _mm_set1_epi16('\n')));
        }
        counts.fromTwo += SumLanes(fromTwo);
        counts.fromThree += SumLanes(fromThree);
        counts.lineFeeds += SumLanes(lineFeeds);
    }
#endif
    for (; p < end; ++p) {
        counts.fromTwo += *p >= 0x80;
        counts.fromThree += *p >= 0x800;
        counts.lineFeeds += *p == u'\n';
    }
    return counts;
}

// Every UTF-16 unit to its code page 1251 byte; 0 for units the code page lacks (and for
// U+0000 itself, which is checked apart).
struct Windows1251Encoding
{
    std::uint8_t bytes[65536] = {};
    Windows1251Encoding()
    {
        for (int b = 1; b < 256; ++b) {
            const char16_t c = Windows1251::ToUnicode(std::uint8_t(b));
            if (c != ReplacementUnit)
                bytes[c] = std::uint8_t(b);
        }
    }
};

const Windows1251Encoding& Windows1251Bytes()
{
    static const Windows1251Encoding encoding;
    return encoding;
}

template <TextCodec C>
inline std::uint8_t* PutAsciiAs(char character, std::uint8_t* o)
{
    if constexpr (C == TextCodec::Utf16LittleEndian) {
        o[0] = std::uint8_t(character);
        o[1] = 0;
        return o + 2;
    } else if constexpr (C == TextCodec::Utf16BigEndian) {
        o[0] = 0;
        o[1] = std::uint8_t(character);
        return o + 2;
    } else {
        *o = std::uint8_t(character);
        return o + 1;
    }
}

template <TextCodec C>
inline std::uint8_t* PutUnit16(char16_t u, std::uint8_t* o)
{
    o[C == TextCodec::Utf16BigEndian ? 0 : 1] = std::uint8_t(u >> 8);
    o[C == TextCodec::Utf16BigEndian ? 1 : 0] = std::uint8_t(u & 0xFF);
    return o + 2;
}

// A letter of CyrillicLanes, one unit at a time.
inline bool IsCyrillicBlockLetter(char16_t u)
{
    return (u >= 0x410 && u <= 0x44F) || u == 0x401 || u == 0x451;
}

#if defined(__SSE2__)
// The lanes of v holding the Cyrillic letters code page 1251 keeps in a block of their
// own: U+0410..U+044F in the same order at 0xC0..0xFF, and Ё and ё at 0xA8 and 0xB8.
inline __m128i CyrillicLanes(__m128i v)
{
    const __m128i offset = _mm_sub_epi16(v, _mm_set1_epi16(0x410));
    return _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(offset, _mm_set1_epi16(short(0xFFC0))), _mm_setzero_si128()),
                        _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(0x401)), _mm_cmpeq_epi16(v, _mm_set1_epi16(0x451))));
}

// The byte values of a block's plain lanes, one per 16-bit lane: the unit itself, or for
// code page 1251 also a Cyrillic letter of CyrillicLanes moved to its place in the code page.
template <TextCodec C>
inline __m128i ToBytes(__m128i v)
{
    if constexpr (C == TextCodec::Windows1251) {
        const __m128i offset = _mm_sub_epi16(v, _mm_set1_epi16(0x410));
        const __m128i basic = _mm_cmpeq_epi16(_mm_and_si128(offset, _mm_set1_epi16(short(0xFFC0))), _mm_setzero_si128());
        const __m128i upperYo = _mm_cmpeq_epi16(v, _mm_set1_epi16(0x401));
        const __m128i lowerYo = _mm_cmpeq_epi16(v, _mm_set1_epi16(0x451));
        const __m128i moved = _mm_sub_epi16(v, _mm_and_si128(basic, _mm_set1_epi16(0x410 - 0xC0)));
        const __m128i yo = _mm_or_si128(_mm_and_si128(upperYo, _mm_set1_epi16(0xA8)), _mm_and_si128(lowerYo, _mm_set1_epi16(0xB8)));
        return _mm_or_si128(_mm_andnot_si128(_mm_or_si128(upperYo, lowerYo), moved), yo);
    } else {
        return v;
    }
}
#endif

// Encodes the units from p on until the end or, with StopAtLineFeed, the first LF, or with
// StopAtCarriageReturn the first CR (which it does not write), and leaves p there; returns
// the end of what it wrote. `begin` and `base` place p in the whole input for errors.
//
// Runs of units that need no special care (ASCII for UTF-8, ASCII and the Cyrillic letters
// of CyrillicLanes for code page 1251, anything but surrogates for UTF-16; LF and CR also
// end a run when they stop the encoding) go eight or sixteen at a time. A block is stored
// whole before it is known to be all plain: the output has room for it, since every unit
// still to come takes at least one byte (two for UTF-16) of the room, and what lies past
// the plain units is overwritten by what follows.
template <TextCodec C, bool StopAtLineFeed, bool StopAtCarriageReturn = false>
std::uint8_t* EncodeRun(const char16_t*& pRef, const char16_t* end, std::uint8_t* o, CodecErrors errors,
                        const char16_t* begin, qsizetype base)
{
    constexpr bool wide = C == TextCodec::Utf16LittleEndian || C == TextCodec::Utf16BigEndian;
    const std::uint8_t* const windows1251 = C == TextCodec::Windows1251 ? Windows1251Bytes().bytes : nullptr;
    const char16_t* p = pRef;
#if defined(__SSE2__)
    // The lanes of v that end a run, as a byte mask (two bits per unit).
    auto specialLanes = [](__m128i v) -> unsigned {
        __m128i special;
        if constexpr (wide) {
            special = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xF800))), _mm_set1_epi16(short(0xD800)));
        } else {
            __m128i plain = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128());
            if constexpr (C == TextCodec::Windows1251)
                plain = _mm_or_si128(plain, CyrillicLanes(v));
            special = _mm_xor_si128(plain, _mm_set1_epi16(-1));
        }
        if constexpr (StopAtLineFeed)
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('\n')));
        if constexpr (StopAtCarriageReturn)
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('\r')));
        return unsigned(_mm_movemask_epi8(special));
    };
#endif
    while (p < end) {
#if defined(__SSE2__)
        if constexpr (!wide) {
            while (end - p >= 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(ToBytes<C>(a), ToBytes<C>(b)));
                const unsigned special = specialLanes(a) | (specialLanes(b) << 16);
                if (special != 0) {
                    const int plain = __builtin_ctz(special) / 2;
                    p += plain;
                    o += plain;
                    goto special;
                }
                p += 16;
                o += 16;
            }
            if (end - p >= 8) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i bytes = ToBytes<C>(a);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(bytes, bytes));
                const unsigned special = specialLanes(a);
                const int plain = special != 0 ? __builtin_ctz(special) / 2 : 8;
                p += plain;
                o += plain;
            }
        } else {
            while (end - p >= 8) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const unsigned special = specialLanes(v);
                if constexpr (C == TextCodec::Utf16BigEndian)
                    v = Utf16Lanes::SwapBytes16(v);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
                if (special != 0) {
                    const int plain = __builtin_ctz(special) / 2;
                    p += plain;
                    o += 2 * plain;
                    goto special;
                }
                p += 8;
                o += 16;
            }
        }
        if (p == end)
            break;
    special:
#endif
        // One unit at a time: the one that ended a run, then any that follow it up to the
        // next plain one (non-ASCII text tends to come in words), or the last few units.
        do {
            const char16_t u = *p;
            if constexpr (StopAtLineFeed) {
                if (u == u'\n') {
                    pRef = p;
                    return o;
                }
            }
            if constexpr (StopAtCarriageReturn) {
                if (u == u'\r') {
                    pRef = p;
                    return o;
                }
            }
            if constexpr (C == TextCodec::Utf8) {
                if (u < 0x80) {
                    *o++ = std::uint8_t(u);
                    ++p;
                } else if (u < 0x800) {
                    *o++ = std::uint8_t(0xC0 | (u >> 6));
                    *o++ = std::uint8_t(0x80 | (u & 0x3F));
                    ++p;
                } else if (!QChar::isSurrogate(u)) {
                    *o++ = std::uint8_t(0xE0 | (u >> 12));
                    *o++ = std::uint8_t(0x80 | ((u >> 6) & 0x3F));
                    *o++ = std::uint8_t(0x80 | (u & 0x3F));
                    ++p;
                } else if (QChar::isHighSurrogate(u) && end - p >= 2 && QChar::isLowSurrogate(p[1])) {
                    const char32_t value = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
                    *o++ = std::uint8_t(0xF0 | (value >> 18));
                    *o++ = std::uint8_t(0x80 | ((value >> 12) & 0x3F));
                    *o++ = std::uint8_t(0x80 | ((value >> 6) & 0x3F));
                    *o++ = std::uint8_t(0x80 | (value & 0x3F));
                    p += 2;
                } else {
                    if (errors == CodecErrors::Raise)
                        RaiseCharacter(u, base + (p - begin), TextCodec::Utf8);
                    *o++ = 0xEF; // U+FFFD
                    *o++ = 0xBF;
                    *o++ = 0xBD;
                    ++p;
                }
            } else if constexpr (C == TextCodec::Windows1251) {
                std::uint8_t b = windows1251[u];
                if (b == 0 && u != 0) [[unlikely]] {
                    // A surrogate pair is one character the code page lacks: one replacement.
                    const bool pair = QChar::isHighSurrogate(u) && end - p >= 2 && QChar::isLowSurrogate(p[1]);
                    if (errors == CodecErrors::Raise)
                        RaiseCharacter(u, base + (p - begin), TextCodec::Windows1251);
                    b = '?';
                    if (pair)
                        ++p;
                }
                *o++ = b;
                ++p;
            } else {
                if (!QChar::isSurrogate(u)) {
                    o = PutUnit16<C>(u, o);
                    ++p;
                } else if (QChar::isHighSurrogate(u) && end - p >= 2 && QChar::isLowSurrogate(p[1])) {
                    o = PutUnit16<C>(u, o);
                    o = PutUnit16<C>(p[1], o);
                    p += 2;
                } else {
                    if (errors == CodecErrors::Raise)
                        RaiseCharacter(u, base + (p - begin), C);
                    o = PutUnit16<C>(ReplacementUnit, o);
                    ++p;
                }
            }
        } while (p < end && (wide ? QChar::isSurrogate(*p) : end - p < 8 || (*p >= 0x80 && !(C == TextCodec::Windows1251 && IsCyrillicBlockLetter(*p)))));
    }
    pRef = p;
    return o;
}

template <TextCodec C>
std::uint8_t* EncodeAs(const char16_t* p, const char16_t* end, std::uint8_t* o, CodecErrors errors, qsizetype base)
{
    const char16_t* const begin = p;
    return EncodeRun<C, false>(p, end, o, errors, begin, base);
}

// Returns nullptr at a CR when StopAtCarriageReturn.
template <TextCodec C, bool StopAtCarriageReturn>
std::uint8_t* EncodeWithBreaksAs(const char16_t* begin, const char16_t* end, std::uint8_t* o, CodecErrors errors,
                                 qsizetype base, const LineEndingMap& lineEndings, LineEndingKind fallback)
{
    const char16_t* p = begin;
    if (lineEndings.empty() && fallback != LineEndingKind::CrLf && fallback != LineEndingKind::Cr) {
        // Every break stays an LF: one run to the end.
        o = EncodeRun<C, false, StopAtCarriageReturn>(p, end, o, errors, begin, base);
        return p == end ? o : nullptr;
    }
    std::size_t breakIndex = 0;
    bool endsWithLoneCr = false;
    for (;;) {
        const char16_t* const lineStart = p;
        o = EncodeRun<C, true, StopAtCarriageReturn>(p, end, o, errors, begin, base);
        if (p != lineStart)
            endsWithLoneCr = false;
        if (p == end)
            return o;
        if (StopAtCarriageReturn && *p == u'\r')
            return nullptr;
        LineEndingKind kind = breakIndex < lineEndings.size() ? lineEndings[breakIndex] : fallback;
        ++breakIndex;
        if (kind != LineEndingKind::CrLf && kind != LineEndingKind::Cr && endsWithLoneCr)
            kind = LineEndingKind::CrLf;
        if (kind == LineEndingKind::CrLf) {
            o = PutAsciiAs<C>('\r', o);
            o = PutAsciiAs<C>('\n', o);
        } else if (kind == LineEndingKind::Cr) {
            o = PutAsciiAs<C>('\r', o);
        } else {
            o = PutAsciiAs<C>('\n', o);
        }
        endsWithLoneCr = kind == LineEndingKind::Cr;
        ++p;
    }
}

template <TextCodec C>
std::uint8_t* EncodeWithBreaksAs(const char16_t* begin, const char16_t* end, std::uint8_t* o, CodecErrors errors,
                                 qsizetype base, const LineEndingMap& lineEndings, LineEndingKind fallback,
                                 bool stopAtCarriageReturn)
{
    return stopAtCarriageReturn ? EncodeWithBreaksAs<C, true>(begin, end, o, errors, base, lineEndings, fallback)
                                : EncodeWithBreaksAs<C, false>(begin, end, o, errors, base, lineEndings, fallback);
}

} // namespace

TextEncoder::TextEncoder(TextCodec codec, CodecErrors errors)
    : m_codec(codec)
    , m_errors(errors)
{
}

// UTF-8: 1 byte per unit, plus 1 from U+0080 and 1 more from U+0800 (a surrogate pair, 4
// bytes, is counted as 6); UTF-16: 2 per unit; code page 1251: 1 per unit. A break may take
// one more ASCII character (the CR of a CR LF).
std::size_t TextEncoder::MaxBytes(QStringView text) const noexcept
{
    const std::size_t units = std::size_t(text.size());
    if (m_codec != TextCodec::Utf8)
        return units * std::size_t(AsciiWidth());
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const TextCounts counts = CountUnits<true>(p, p + units);
    return units + counts.fromTwo + counts.fromThree;
}

std::size_t TextEncoder::MaxBytesWithBreaks(QStringView text) const noexcept
{
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const std::size_t units = std::size_t(text.size());
    const TextCounts counts = m_codec == TextCodec::Utf8 ? CountUnits<true>(p, p + units) : CountUnits<false>(p, p + units);
    return (units + counts.lineFeeds) * std::size_t(AsciiWidth()) + counts.fromTwo + counts.fromThree;
}

std::size_t TextEncoder::MostBytes(qsizetype units, bool withBreaks) const noexcept
{
    switch (m_codec) {
    case TextCodec::Utf8:
        return std::size_t(units) * 3;
    case TextCodec::Utf16LittleEndian:
    case TextCodec::Utf16BigEndian:
        return std::size_t(units) * (withBreaks ? 4 : 2);
    case TextCodec::Windows1251:
        return std::size_t(units) * (withBreaks ? 2 : 1);
    }
    return std::size_t(units) * 4;
}

std::uint8_t* TextEncoder::Encode(QStringView text, std::uint8_t* out, qsizetype index) const
{
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = p + text.size();
    switch (m_codec) {
    case TextCodec::Utf8:
        return EncodeAs<TextCodec::Utf8>(p, end, out, m_errors, index);
    case TextCodec::Utf16LittleEndian:
        return EncodeAs<TextCodec::Utf16LittleEndian>(p, end, out, m_errors, index);
    case TextCodec::Utf16BigEndian:
        return EncodeAs<TextCodec::Utf16BigEndian>(p, end, out, m_errors, index);
    case TextCodec::Windows1251:
        return EncodeAs<TextCodec::Windows1251>(p, end, out, m_errors, index);
    }
    return out;
}

std::uint8_t* TextEncoder::EncodeWithBreaks(QStringView text, std::uint8_t* out, const LineEndingMap& lineEndings,
                                            LineEndingKind fallback, qsizetype index, bool stopAtCarriageReturn) const
{
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = p + text.size();
    switch (m_codec) {
    case TextCodec::Utf8:
        return EncodeWithBreaksAs<TextCodec::Utf8>(p, end, out, m_errors, index, lineEndings, fallback, stopAtCarriageReturn);
    case TextCodec::Utf16LittleEndian:
        return EncodeWithBreaksAs<TextCodec::Utf16LittleEndian>(p, end, out, m_errors, index, lineEndings, fallback, stopAtCarriageReturn);
    case TextCodec::Utf16BigEndian:
        return EncodeWithBreaksAs<TextCodec::Utf16BigEndian>(p, end, out, m_errors, index, lineEndings, fallback, stopAtCarriageReturn);
    case TextCodec::Windows1251:
        return EncodeWithBreaksAs<TextCodec::Windows1251>(p, end, out, m_errors, index, lineEndings, fallback, stopAtCarriageReturn);
    }
    return out;
}

std::uint8_t* TextEncoder::PutAscii(char character, std::uint8_t* out) const noexcept
{
    switch (m_codec) {
    case TextCodec::Utf16LittleEndian:
        *out++ = std::uint8_t(character);
        *out++ = 0;
        return out;
    case TextCodec::Utf16BigEndian:
        *out++ = 0;
        *out++ = std::uint8_t(character);
        return out;
    default:
        *out++ = std::uint8_t(character);
        return out;
    }
}

QByteArray EncodeText(TextCodec codec, CodecErrors errors, QStringView text)
{
    const TextEncoder encoder(codec, errors);
    QByteArray bytes(qsizetype(encoder.MaxBytes(text)), Qt::Uninitialized);
    auto* first = reinterpret_cast<std::uint8_t*>(bytes.data());
    bytes.resize(encoder.Encode(text, first) - first);
    return bytes;
}

} // namespace Velkaris::Demo
