#pragma once

// Provisional: the documents layer owns TextEncodingKind (documents/DocumentFiles.h).
// This stand-in lets the log records build until that header is merged; it must then be
// replaced by an include of the real one.

namespace Velkaris::Demo {

enum class TextEncodingKind { Utf8 = 0, Utf8Bom, Utf16LittleEndian, Utf16BigEndian, Windows1251 };

} // namespace Velkaris::Demo
