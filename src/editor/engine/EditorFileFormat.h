#pragma once

#include "documents/TextFormat.h"
#include "editor/engine/SharedLineEndings.h"

#include <QString>

#include <memory>

namespace Velkaris::Demo::Editor {

// The format a document was read in and is saved back in: its encoding, its line-ending
// kind and, for files with mixed endings, the ending of every line break in file order.
// Every operation that changes the document's text carries a format along with it.
//
// Equality compares the per-line list by identity, not by content: a format rebuilt from an
// equal list is a different format, which keeps comparisons cheap for large files and lets
// the document history tell a restored format from a recomputed one.
struct EditorFileFormat
{
    TextEncodingKind Encoding = TextEncodingKind::Utf8;
    LineEndingKind Ending = LineEndingKind::Lf;
    // One entry per break (Lf, CrLf or Cr); set only when Ending is Mixed.
    SharedLineEndings::Pointer MixedEndings;

    bool operator==(const EditorFileFormat&) const = default;

    // For Mixed the endings become the format's list (an empty list when there are none);
    // for any other ending the list is dropped.
    static EditorFileFormat From(TextEncodingKind encoding, LineEndingKind ending, const LineEndingMap* endings = nullptr);
    static EditorFileFormat From(TextEncodingKind encoding, LineEndingKind ending, LineEndingMap&& endings);
    // Keeps the given list object itself (Mixed only), so that the result equals other
    // formats holding the same object.
    static EditorFileFormat FromShared(TextEncodingKind encoding, LineEndingKind ending,
                                       SharedLineEndings::Pointer endings);

    // "EditorFileFormat { Encoding = Utf8, Ending = Mixed, MixedEndings = [1, 0] }"
    QString ToString() const;
};

} // namespace Velkaris::Demo::Editor
