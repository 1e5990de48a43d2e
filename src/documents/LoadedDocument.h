#pragma once

#include "documents/FileStamp.h"
#include "documents/TextFormat.h"

#include <QByteArray>
#include <QString>

namespace Velkaris::Demo {

// A document as the verified read returns it: LF text, the format it was stored in and the
// stamp of exactly the bytes that were decoded.
struct LoadedDocument
{
    QString Text;
    TextEncodingKind Encoding = TextEncodingKind::Utf8;
    LineEndingKind LineEnding = LineEndingKind::Lf;
    LineEndingMap OriginalLineEndings;
    FileStamp Stamp;

    bool operator==(const LoadedDocument&) const = default;

    // "LoadedDocument { Text = …, Encoding = Utf8, LineEnding = Lf, OriginalLineEndings = [1, 0], Stamp = FileStamp { … } }"
    QString ToString() const;
};

// The bytes of a file and the stamp that proves they were its whole content at one moment.
struct VerifiedBytes
{
    QByteArray Bytes;
    FileStamp Stamp;
};

} // namespace Velkaris::Demo
