#pragma once

// Provisional: the documents layer owns FileStamp (documents/FileStamp.h) and the
// encoding and line-ending kinds (documents/DocumentFiles.h). These stand-ins let the
// profile records build until those headers are merged; they must then be replaced by
// includes of the real ones.

#include "logs/engine/ProvisionalDocumentTypes.h"

#include <QString>

#include <cstdint>

namespace Velkaris::Demo {

enum class LineEndingKind : std::uint8_t { Lf = 0, CrLf, Cr, Mixed };

struct FileStamp
{
    std::int64_t Length = 0;
    std::int64_t LastWriteUtc = 0; // UTC ticks
    QString Sha256;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

} // namespace Velkaris::Demo
