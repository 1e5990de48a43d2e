#pragma once

#include "documents/FileStamp.h"
#include "documents/TextFormat.h"
#include "editor/engine/EditorFileFormat.h"
#include "textedit/document/TextRope.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo::Editor {

// A file as the editor opens it: its text with LF breaks only, the format it was stored in
// and the stamp of exactly the bytes that were decoded. The editor's TextDocument is built
// from Text directly (TextDocument(TextRope)); nothing is copied again.
//
// Small files are decoded by the document file layer into one string, which the rope
// shares; large files are decoded here block by block straight into the rope, so that the
// only full-size copy of the text is the document's own.
struct OpenedFileText
{
    TextEdit::TextRope Text;
    int Length = 0;
    EditorFileFormat Format;
    FileStamp Stamp;

    // Files of this many bytes and more are decoded in blocks.
    static constexpr qsizetype BlockDecodingThreshold = 4'194'304;
    // Characters decoded and converted at a time.
    static constexpr qsizetype BlockLength = 32'768;
    // Files are cut into stretches of about this many bytes, decoded side by side on free
    // pool threads and joined in order.
    static constexpr std::size_t SegmentBytes = 8 * 1024 * 1024;

    // Reads the file through the verified read (its size limit, refusals and errors pass
    // unchanged) and decodes it strictly: with the forced encoding, else the one its
    // byte-order mark names (UTF-8 without one). Blocking; run it on the pool.
    static OpenedFileText Read(const QString& path, std::optional<TextEncodingKind> forcedEncoding,
                               const std::stop_token& token);

    // Decodes verified bytes block by block: the encoding's byte-order mark is skipped, every
    // CR LF and lone CR becomes LF (a CR LF split between blocks counts once) and each break's
    // ending is recorded. Errors: invalid-data "Файл содержит нулевые символы." for U+0000,
    // invalid-data "Файл не соответствует <kind>." (the decoder's error inside) for bytes
    // the encoding refuses, the cancelled error before each block and after the last. No
    // partial result is ever returned.
    static OpenedFileText DecodeInBlocks(QByteArrayView bytes, const FileStamp& stamp,
                                         std::optional<TextEncodingKind> forcedEncoding, const std::stop_token& token);
};

namespace Detail {
// DecodeInBlocks with stretches of a chosen size, for tests of the joins.
OpenedFileText DecodeInBlocks(QByteArrayView bytes, const FileStamp& stamp, std::optional<TextEncodingKind> forcedEncoding,
                              const std::stop_token& token, std::size_t segmentBytes);
} // namespace Detail

} // namespace Velkaris::Demo::Editor
