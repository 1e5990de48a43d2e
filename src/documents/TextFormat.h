#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace Velkaris::Demo {

// How a document's bytes are stored on disk. The numbers are stored in profile files.
enum class TextEncodingKind : std::int32_t {
    Utf8 = 0,
    Utf8Bom = 1,
    Utf16LittleEndian = 2,
    Utf16BigEndian = 3,
    Windows1251 = 4,
};

// How a document's lines are broken on disk. The editor always holds LF breaks.
enum class LineEndingKind : std::uint8_t {
    Lf = 0,
    CrLf = 1,
    Cr = 2,
    Mixed = 3,
};

// One entry per line break of a file, in order: Lf, CrLf or Cr, never Mixed.
using LineEndingMap = std::vector<LineEndingKind>;

// The member name of the kind ("Utf8Bom"); the number as text for an undefined value.
QString ToString(TextEncodingKind kind);
QString ToString(LineEndingKind kind);
// The name the status line shows ("UTF-8 BOM", "Windows-1251"); UTF-8 for an undefined value.
QString DisplayName(TextEncodingKind kind);

bool IsDefined(TextEncodingKind kind) noexcept;

} // namespace Velkaris::Demo
