#pragma once

#include "documents/TextDecoders.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>

// Decoding that never fails, for log files: whatever the bytes, a log page shows. Beside the
// document layer's strict decoders (which refuse what they cannot translate, and whose
// replacing mode writes "?" for code page 1251), these put U+FFFD in the place of every
// invalid sequence in every codec:
// - UTF-8: each maximal part of an invalid or cut sequence (a stray continuation byte, an
//   overlong form, an encoded surrogate, a value above U+10FFFF, a truncated sequence);
// - UTF-16: each unpaired surrogate, and an odd last byte;
// - code page 1251: the unassigned byte 0x98.
// A span is decoded whole: a sequence cut by its end is invalid, never kept for later, so
// callers cut their spans at character boundaries (the log reader does).

namespace Velkaris::Demo::Logs::LenientDecoding {

// The most UTF-16 units Decode writes for that many bytes.
constexpr std::size_t MaxUnits(std::size_t bytes) noexcept
{
    return bytes + 1;
}

// Decodes the bytes into `out`, which has room for MaxUnits(size); returns the units written.
std::size_t Decode(TextCodec codec, const std::uint8_t* data, std::size_t size, char16_t* out) noexcept;

QString Decode(TextCodec codec, std::span<const std::byte> bytes);

} // namespace Velkaris::Demo::Logs::LenientDecoding
