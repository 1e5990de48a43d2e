#pragma once

#include <cstddef>
#include <cstdint>

// Strict UTF-8 (RFC 3629): shortest forms only, no encoded surrogates, nothing above
// U+10FFFF. Every reader of UTF-8 bytes (document decoders, the profile JSON reader, the
// editor's JSON reader) checks sequences here, so they all accept and refuse the same bytes.
// Inline: the readers call it from their innermost loops.
namespace Velkaris::Demo::Platform::Utf8 {

enum class Outcome : std::uint8_t {
    Done,       // a whole well-formed sequence
    Incomplete, // a well-formed beginning that the available bytes end in the middle of
    Invalid,    // bytes no well-formed sequence starts with
};

struct Sequence
{
    Outcome outcome;
    // Bytes of the sequence; when invalid or incomplete, of its longest well-formed prefix
    // (at least 1), so that the byte that broke it starts the next attempt.
    int length;
    char32_t value; // the code point, when done
};

// The sequence at p, of which `available` bytes (at least 1) may be looked at. Each
// continuation byte is checked against the range its position allows, which refuses overlong
// forms (C0, C1, E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and values above U+10FFFF
// (F4 90.., F5..FF).
inline Sequence DecodeSequence(const std::uint8_t* p, std::size_t available) noexcept
{
    const std::uint8_t lead = p[0];
    if (lead < 0x80)
        return {Outcome::Done, 1, lead};
    int need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {Outcome::Invalid, 1, 0};
    }
    for (int i = 1; i < need; ++i) {
        if (std::size_t(i) >= available)
            return {Outcome::Incomplete, i, 0};
        const std::uint8_t b = p[i];
        if (b < low || b > high)
            return {Outcome::Invalid, i, 0};
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    return {Outcome::Done, need, value};
}

// The length of the well-formed sequence at p (1 for ASCII), or 0 when the bytes up to end
// hold none, a sequence cut by end included.
inline int ValidSequenceLength(const std::uint8_t* p, const std::uint8_t* end) noexcept
{
    const Sequence sequence = DecodeSequence(p, std::size_t(end - p));
    return sequence.outcome == Outcome::Done ? sequence.length : 0;
}

inline int ValidSequenceLength(const char* p, const char* end) noexcept
{
    return ValidSequenceLength(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(end));
}

} // namespace Velkaris::Demo::Platform::Utf8
