// Decoding document bytes into UTF-16 text, strictly or replacing what cannot be decoded.
#include "documents/TextDecoders.h"

#include "documents/Utf16Lanes.h"
#include "documents/Windows1251.h"
#include "platform/Errors.h"
#include "platform/Utf8.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;
namespace Utf8 = Platform::Utf8;

namespace {

constexpr char16_t Replacement = QChar::ReplacementCharacter;

inline char16_t* PutCodePoint(char32_t value, char16_t* out)
{
    if (value < 0x10000) {
        *out++ = char16_t(value);
    } else {
        // Twenty bits remain after the subtraction, ten for each half: U+1F600 becomes 0xF600,
        // whose upper bits 0x3D give D83D and lower bits 0x200 give DE00.
        value -= 0x10000;
        *out++ = char16_t(0xD800 + (value >> 10));
        *out++ = char16_t(0xDC00 + (value & 0x3FF));
    }
    return out;
}

inline char16_t ReadUnit(const std::uint8_t* p, bool bigEndian)
{
    // The bytes 04 10 give U+0410 in big-endian order and U+1004 in little-endian order.
    return bigEndian ? char16_t((p[0] << 8) | p[1]) : char16_t(p[0] | (p[1] << 8));
}

} // namespace

const char* CodecName(TextCodec codec) noexcept
{
    switch (codec) {
    case TextCodec::Utf8: return "UTF-8";
    case TextCodec::Utf16LittleEndian: return "UTF-16LE";
    case TextCodec::Utf16BigEndian: return "UTF-16BE";
    case TextCodec::Windows1251: return "windows-1251";
    }
    return "?";
}

TextDecoder::TextDecoder(TextCodec codec, CodecErrors errors)
    : m_codec(codec)
    , m_errors(errors)
{
}

// Drops a kept partial sequence or high surrogate without reporting it, and restarts the byte
// positions used in error messages at 0. The codec and the error mode stay.
void TextDecoder::Reset() noexcept
{
    m_position = 0;
    m_pendingCount = 0;
    m_highSurrogate = 0;
}

// An upper bound for one Feed call, which writes through a raw pointer without checking the room.
// It must also cover what earlier blocks left behind, so it can exceed what the new bytes alone
// would give.
std::size_t TextDecoder::MaxOutputUnits(std::size_t bytes) const noexcept
{
    switch (m_codec) {
    case TextCodec::Utf8:
        // Never more units than bytes, except that completing a kept sequence may give a
        // surrogate pair for one new byte.
        return bytes + 2;
    case TextCodec::Utf16LittleEndian:
    case TextCodec::Utf16BigEndian:
        // The extra units cover the carried state: with a high surrogate and an odd byte waiting,
        // a single new byte can complete the pair and give two units, although bytes / 2 is 0.
        return bytes / 2 + 3;
    case TextCodec::Windows1251:
        return bytes;
    }
    return bytes + 2;
}

// Does not return. The index is a byte offset in the whole input, not in the current block, and
// the bytes are listed as upper-case hexadecimal, so D0 20 reads "[D0][20]".
void TextDecoder::RaiseBytes(const std::uint8_t* bytes, std::size_t count, std::int64_t index) const
{
    QString list;
    for (std::size_t i = 0; i < count; ++i)
        list += QStringLiteral("[%1]").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    throw Error(ErrorKind::Argument,
                QStringLiteral("Байты %1 в позиции %2 не читаются в кодировке %3. Откройте файл в другой кодировке.")
                    .arg(list)
                    .arg(index)
                    .arg(QLatin1String(CodecName(m_codec))));
}

std::size_t TextDecoder::Feed(const std::byte* data, std::size_t size, char16_t* out)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(data);
    std::size_t written = 0;
    switch (m_codec) {
    case TextCodec::Utf8:
        written = FeedUtf8(p, p + size, out);
        break;
    case TextCodec::Utf16LittleEndian:
    case TextCodec::Utf16BigEndian:
        written = FeedUtf16(p, p + size, out);
        break;
    case TextCodec::Windows1251:
        written = FeedWindows1251(p, p + size, out);
        break;
    }
    // Advanced only after the block is decoded: while a codec routine runs, m_position is the
    // offset of the block's first byte, and bytes kept from earlier blocks lie just before it.
    m_position += std::int64_t(size);
    return written;
}

std::size_t TextDecoder::FeedUtf8(const std::uint8_t* p, const std::uint8_t* end, char16_t* out)
{
    const std::uint8_t* const start = p;
    char16_t* o = out;

    if (m_pendingCount > 0) {
        // Complete the sequence the previous block cut, from the first bytes of this one.
        std::uint8_t joined[4];
        std::size_t count = m_pendingCount;
        std::memcpy(joined, m_pending, count);
        // Four bytes are the longest UTF-8 sequence. The bytes are only copied here; p moves once
        // it is known how many of them belong to the sequence.
        while (count < 4 && p + (count - m_pendingCount) < end) {
            joined[count] = p[count - m_pendingCount];
            ++count;
        }
        const Utf8::Sequence step = Utf8::DecodeSequence(joined, count);
        const std::int64_t index = m_position - m_pendingCount;
        switch (step.outcome) {
        case Utf8::Outcome::Incomplete:
            // The whole block was too short to finish the sequence, so all its bytes join the kept
            // ones and there is nothing else to decode.
            std::memcpy(m_pending, joined, count);
            m_pendingCount = std::uint8_t(count);
            return 0;
        case Utf8::Outcome::Invalid:
            if (m_errors == CodecErrors::Raise)
                RaiseBytes(joined, std::size_t(step.length), index);
            *o++ = Replacement;
            break;
        case Utf8::Outcome::Done:
            o = PutCodePoint(step.value, o);
            break;
        }
        // The length counts from the first kept byte, so the kept ones are subtracted. With E2 82
        // kept and a block starting AC 41, the sequence is three bytes long, p advances by one,
        // and 41 is left for the loop below.
        p += step.length - m_pendingCount;
        m_pendingCount = 0;
    }

    while (p < end) {
        const std::uint8_t* runEnd = end;
#if defined(__SSE2__)
        if (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Each mask bit is the top bit of one byte, so a zero mask means sixteen ASCII bytes.
            const unsigned mask = unsigned(_mm_movemask_epi8(bytes));
            // Widen all sixteen; when some are not ASCII only the leading ASCII ones count
            // (the output has room for the rest, which later writes overwrite).
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
            if (mask == 0) {
                p += 16;
                o += 16;
                continue;
            }
            // The lowest set bit is the index of the first non-ASCII byte: if that is the fourth
            // byte, both pointers advance by 3. The mask cannot be zero here, a value for which
            // __builtin_ctz is undefined.
            const int ascii = __builtin_ctz(mask);
            p += ascii;
            o += ascii;
            // Non-ASCII text tends to continue: decode the next sixteen bytes one character
            // at a time before trying the wide path again.
            runEnd = end - p > 16 ? p + 16 : end;
        }
#endif
        // runEnd only limits where a character may start. Decoding looks as far as end, so a
        // sequence that crosses runEnd is taken whole and p may finish a little beyond it.
        while (p < runEnd) {
            const std::uint8_t lead = *p;
            if (lead < 0x80) {
                *o++ = lead;
                ++p;
                continue;
            }
            // The common two-byte case (Cyrillic, Latin accents) without the general routine.
            if (lead >= 0xC2 && lead <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
                *o++ = char16_t(((lead & 0x1F) << 6) | (p[1] & 0x3F));
                // D0 9F gives 0x400 | 0x1F, which is U+041F. The lower bound 0xC2 leaves out C0
                // and C1, which could only begin overlong forms.
                p += 2;
                continue;
            }
            // Longer sequences, malformed bytes and a sequence cut by the block's end arrive here;
            // the outcome tells them apart.
            const Utf8::Sequence step = Utf8::DecodeSequence(p, std::size_t(end - p));
            if (step.outcome == Utf8::Outcome::Done) {
                o = PutCodePoint(step.value, o);
                p += step.length;
            } else if (step.outcome == Utf8::Outcome::Invalid) {
                if (m_errors == CodecErrors::Raise)
                    RaiseBytes(p, std::size_t(step.length), m_position + (p - start));
                *o++ = Replacement;
                // Skips just the bytes reported as invalid, so each such step costs one U+FFFD and
                // decoding resumes at the byte after them.
                p += step.length;
            } else {
                // A valid beginning cut by the block's end: keep it for the next block.
                m_pendingCount = std::uint8_t(end - p);
                std::memcpy(m_pending, p, m_pendingCount);
                p = end;
            }
        }
    }
    return std::size_t(o - out);
}

// Two things can carry over between blocks: an odd byte in m_pending and a high surrogate whose
// partner has not arrived. The surrogate is not written until the next unit decides whether it
// forms a pair.
std::size_t TextDecoder::FeedUtf16(const std::uint8_t* p, const std::uint8_t* end, char16_t* out)
{
    const std::uint8_t* const start = p;
    const bool bigEndian = m_codec == TextCodec::Utf16BigEndian;
    char16_t* o = out;

    // One unit: pairs a waiting high surrogate, refuses unpaired ones.
    auto put = [&](char16_t unit, std::int64_t index) {
        if (m_highSurrogate) {
            if (QChar::isLowSurrogate(unit)) {
                *o++ = m_highSurrogate;
                *o++ = unit;
                m_highSurrogate = 0;
                return;
            }
            if (m_errors == CodecErrors::Raise) {
                // Puts the surrogate's bytes back in input order for the message: D83D is shown as
                // 3D D8 in little-endian. It came directly before the current unit, hence index -
                // 2.
                const std::uint8_t bytes[2] = {std::uint8_t(bigEndian ? m_highSurrogate >> 8 : m_highSurrogate & 0xFF),
                                               std::uint8_t(bigEndian ? m_highSurrogate & 0xFF : m_highSurrogate >> 8)};
                RaiseBytes(bytes, 2, index - 2);
            }
            *o++ = Replacement;
            m_highSurrogate = 0;
        }
        // The current unit is still handled after an unpaired high surrogate was replaced: D83D
        // 0041 gives U+FFFD and then 0041, and a second high surrogate starts waiting in its turn.
        if (QChar::isHighSurrogate(unit)) {
            m_highSurrogate = unit;
        } else if (QChar::isLowSurrogate(unit)) {
            if (m_errors == CodecErrors::Raise) {
                const std::uint8_t bytes[2] = {std::uint8_t(bigEndian ? unit >> 8 : unit & 0xFF),
                                               std::uint8_t(bigEndian ? unit & 0xFF : unit >> 8)};
                RaiseBytes(bytes, 2, index);
            }
            *o++ = Replacement;
        } else {
            *o++ = unit;
        }
    };

    if (m_pendingCount == 1 && p < end) {
        const std::uint8_t pair[2] = {m_pending[0], *p++};
        m_pendingCount = 0;
        // The unit began with the last byte of the previous block, one before m_position.
        put(ReadUnit(pair, bigEndian), m_position - 1);
    }
    while (end - p >= 2) {
#if defined(__SSE2__)
        // While a high surrogate waits, the next unit must go through put; copying eight units
        // directly would leave it behind and break the order.
        if (!m_highSurrogate && end - p >= 16) {
            __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (bigEndian)
                units = Utf16Lanes::SwapBytes16(units);
            // With a surrogate among the eight units, nothing is stored; one unit goes through put
            // and the wide test is tried again from the following one.
            if (!Utf16Lanes::HasSurrogate(units)) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), units);
                p += 16;
                o += 8;
                continue;
            }
        }
#endif
        put(ReadUnit(p, bigEndian), m_position + (p - start));
        p += 2;
    }
    // At most one byte is left. The slot is free, because an earlier odd byte was already consumed
    // when this block had any bytes.
    if (p < end) {
        m_pending[0] = *p;
        m_pendingCount = 1;
    }
    return std::size_t(o - out);
}

namespace {
// Every byte of code page 1251 to its character, U+FFFD for the unassigned 0x98.
struct Windows1251Table
{
    char16_t units[256];
    Windows1251Table()
    {
        for (int b = 0; b < 256; ++b)
            units[b] = Windows1251::ToUnicode(std::uint8_t(b));
    }
};
const Windows1251Table& Windows1251Decoding()
{
    // Built on the first call and shared afterwards; C++ guarantees that concurrent first calls
    // initialize it once.
    static const Windows1251Table table;
    return table;
}
} // namespace

// Each byte gives exactly one unit and nothing carries over to the next block, so Finish has
// nothing to add for this codec.
std::size_t TextDecoder::FeedWindows1251(const std::uint8_t* p, const std::uint8_t* end, char16_t* out)
{
    const std::uint8_t* const start = p;
    const char16_t* const table = Windows1251Decoding().units;
    char16_t* o = out;
    while (p < end) {
        const std::uint8_t* runEnd = end;
#if defined(__SSE2__)
        if (end - p >= 16) {
            if (Utf16Lanes::WidenAscii16(p, o)) {
                p += 16;
                o += 16;
                continue;
            }
            // The sixteen bytes with a non-ASCII one among them go through the table, then the
            // wide path is tried again. The check above ensures that runEnd does not pass end.
            runEnd = p + 16;
        }
#endif
        for (; p < runEnd; ++p) {
            const char16_t c = table[*p];
            // U+FFFD serves only as the table's mark for an unassigned byte; when errors are
            // replaced, the output receives '?', unlike with the Unicode codecs.
            if (c == Replacement) [[unlikely]] {
                if (m_errors == CodecErrors::Raise)
                    RaiseBytes(p, 1, m_position + (p - start));
                *o++ = u'?';
            } else {
                *o++ = c;
            }
        }
    }
    return std::size_t(o - out);
}

// Reports what the last block left unfinished and writes at most two units: one for a waiting high
// surrogate and one for kept bytes, in input order. Call it after the last Feed, since it treats
// anything still waiting as cut off.
std::size_t TextDecoder::Finish(char16_t* out)
{
    char16_t* o = out;
    if (m_codec == TextCodec::Utf16LittleEndian || m_codec == TextCodec::Utf16BigEndian) {
        if (m_highSurrogate) {
            if (m_errors == CodecErrors::Raise) {
                const bool bigEndian = m_codec == TextCodec::Utf16BigEndian;
                const std::uint8_t bytes[2] = {std::uint8_t(bigEndian ? m_highSurrogate >> 8 : m_highSurrogate & 0xFF),
                                               std::uint8_t(bigEndian ? m_highSurrogate & 0xFF : m_highSurrogate >> 8)};
                // The surrogate's two bytes lie before any odd last byte. For the little-endian
                // input 3D D8 41, m_position is 3 and one byte is pending, so the index is 0.
                RaiseBytes(bytes, 2, m_position - 2 - m_pendingCount);
            }
            *o++ = Replacement;
            m_highSurrogate = 0;
        }
    }
    if (m_pendingCount > 0) {
        // A sequence the input ended in the middle of (or the odd last byte of UTF-16).
        if (m_errors == CodecErrors::Raise)
            RaiseBytes(m_pending, m_pendingCount, m_position - m_pendingCount);
        *o++ = Replacement;
        m_pendingCount = 0;
    }
    return std::size_t(o - out);
}

void TextDecoder::Feed(std::span<const std::byte> block, QString& out)
{
    const qsizetype before = out.size();
    // Grows to the upper bound first and is cut to the written length afterwards. The data pointer
    // is taken only after this resize, which may move the buffer.
    out.resize(before + qsizetype(MaxOutputUnits(block.size())));
    const std::size_t written = Feed(block.data(), block.size(), reinterpret_cast<char16_t*>(out.data()) + before);
    out.resize(before + qsizetype(written));
}

void TextDecoder::Finish(QString& out)
{
    const qsizetype before = out.size();
    // Two units are the most that the raw Finish can write.
    out.resize(before + 2);
    const std::size_t written = Finish(reinterpret_cast<char16_t*>(out.data()) + before);
    out.resize(before + qsizetype(written));
}

QString DecodeBytes(TextCodec codec, CodecErrors errors, std::span<const std::byte> bytes)
{
    TextDecoder decoder(codec, errors);
    // The text can stay uninitialized because the final resize keeps only units that were written.
    // The two extra units are room for Finish, which MaxOutputUnits does not count.
    QString text(qsizetype(decoder.MaxOutputUnits(bytes.size()) + 2), Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(text.data());
    std::size_t written = decoder.Feed(bytes.data(), bytes.size(), out);
    written += decoder.Finish(out + written);
    text.resize(qsizetype(written));
    return text;
}

bool ContainsNulCharacter(QStringView text) noexcept
{
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = p + text.size();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Each lane equal to zero sets mask bits, so any non-zero mask means a NUL among the eight
        // units.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)) != 0)
            return true;
        p += 8;
    }
#endif
    // Checks the last units, fewer than eight after the wide loop, or the whole text when SSE2 is
    // not available.
    for (; p < end; ++p) {
        if (*p == 0)
            return true;
    }
    return false;
}

} // namespace Velkaris::Demo
