#pragma once

#include <cstdint>

namespace Velkaris::Demo::Editor {

// Line-ending kind of a document file. Stand-in until the documents layer's own enumeration
// lands; keep the values, which are stored per line for files with mixed endings.
// TODO: replace with the documents layer's LineEndingKind.
enum class LineEndingKind : std::uint8_t {
    Lf = 0,
    CrLf = 1,
    Cr = 2,
    Mixed = 3, // a whole file only; never an entry of a per-line list
};

} // namespace Velkaris::Demo::Editor
