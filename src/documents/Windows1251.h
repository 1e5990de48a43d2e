#pragma once

#include <cstdint>

namespace Velkaris::Demo::Windows1251 {

// The character for a byte of code page 1251; U+FFFD for the unassigned byte 0x98.
char16_t ToUnicode(std::uint8_t byte) noexcept;

// The upper half of the code page (bytes 0x80 to 0xFF).
extern const char16_t UpperHalf[128];

} // namespace Velkaris::Demo::Windows1251
