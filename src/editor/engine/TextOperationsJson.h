#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo::Editor {

// The first problem found in a JSON text, as the editor shows and underlines it.
struct JsonProblem
{
    // UTF-16 offset of the error in the text given to ValidateJson (leading U+FEFF counted).
    qsizetype Offset = 0;
    // 1-based line number.
    qsizetype Line = 0;
    // 1-based column in UTF-16 characters.
    qsizetype Column = 0;
    // The reader's message: what it expected and what it found.
    QString Message;

    bool operator==(const JsonProblem&) const = default;
    QString ToString() const;
};

// The JSON group of the text engine: recognising JSON, JSON with comments and JSON Lines,
// finding the first error, and formatting. Every operation takes immutable text and is safe
// to run on any thread.
namespace TextOperations {

// ".json" or ".jsonc" (ASCII case ignored). Null or empty paths are not JSON.
bool IsJsonDocumentPath(QStringView path);
// ".jsonl" or ".ndjson".
bool IsJsonLinesPath(QStringView path);
// ".cfg": never treated as JSON, even when it looks like it.
bool IsCfgPath(QStringView path);

// Whether the document tabs should treat the text as JSON.
bool LooksLikeJson(QStringView text, QStringView path);
// Whether a line starts like a JSON object or array.
bool IsJsonContainerPrefix(QStringView characters);

// The first problem, or nothing when the text is valid JSON (comments allowed) or, when it
// uses JSON Lines, every line is one valid value. Throws the size error, the argument error
// for an unpaired surrogate, and the cancelled error.
std::optional<JsonProblem> ValidateJson(QStringView text, QStringView path, const std::stop_token& token);
// Validates one value and maps a reader error to a problem; `baseOffset` and
// `firstLineNumber` place the value in its document. `utf8Length` may be -1.
std::optional<JsonProblem> ValidateJsonValue(QStringView value, qsizetype baseOffset, qsizetype firstLineNumber,
                                             const std::stop_token& token, qsizetype utf8Length,
                                             bool commentsAllowed);

// The formatted text: two spaces per level and CR LF breaks for a document (comments kept
// where they stood), one compact value per line for JSON Lines. `detectionText` decides
// whether JSON Lines apply (the text itself when nothing). Reader errors propagate as
// JsonReaderError, so nothing is formatted from invalid JSON.
QString FormatJson(QStringView text, QStringView path, std::optional<QStringView> detectionText,
                   const std::stop_token& token);

// Whether the text is JSON Lines: by its path, or by a first line that is a whole object or
// array followed by more text that is not a comment.
bool UsesJsonLines(QStringView text, QStringView path);

// The first line of `text` without its break (LF, CR or CR LF) in `line`; returns the
// characters consumed, break included.
qsizetype ReadLine(QStringView text, QStringView& line);

// The text without its leading U+FEFF characters.
QStringView JsonInput(QStringView text);

// The UTF-8 size of the text; above 64 MiB an invalid-data error.
qsizetype CheckJsonSize(QStringView text);
// Above 64 MiB of formatted output an invalid-data error.
void CheckFormattedJsonSize(std::int64_t byteCount);

} // namespace TextOperations

} // namespace Velkaris::Demo::Editor
