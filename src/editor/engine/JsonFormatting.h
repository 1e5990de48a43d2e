#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <span>
#include <string>
#include <stop_token>

namespace Velkaris::Demo::Editor {

class JsonOutput;

// Reading and pretty-printing JSON text held as UTF-16. The reader works on a strict UTF-8
// copy of the text; where comments are allowed it passes over them as if they had been
// blanked out (MaskComments), so its line numbers and byte positions stay those of the text
// as typed.
namespace JsonFormatting {

// Largest UTF-8 size of JSON that is read or written (64 MiB).
inline constexpr qsizetype SizeLimit = 67'108'864;
// Texts up to this UTF-8 size are encoded on the stack.
inline constexpr qsizetype StackBufferLimit = 512;
// Buffers up to this size are reused by the calling thread; also the fast path's output limit.
inline constexpr qsizetype PooledBufferLimit = 4'194'304;
// Plain JSON up to this UTF-8 size is formatted in one pass over the tokens.
inline constexpr qsizetype FastPathLimit = 2'097'152;

// UTF-8 size of the text as an ordinary encoder counts it (an unpaired surrogate counts as
// the three bytes of a replacement character).
qsizetype Utf8Length(QStringView characters) noexcept;

// Strict UTF-8 encoding into `destination`, which holds at least Utf8Length bytes; returns
// the bytes written. An unpaired surrogate throws an argument error.
qsizetype Encode(QStringView characters, char* destination);

// For Validate: the size is not known yet; the text is encoded into a buffer large enough
// for any text of its length and the size limit is checked on the way (one pass less over
// a large text). The size error still wins over an unpaired surrogate.
inline constexpr qsizetype CountWhileEncoding = -2;

// Reads the whole value once, with comments allowed when `maskComments` (`utf8Length` may be
// -1: counted here, or CountWhileEncoding). Throws JsonReaderError at the first syntax error, an argument error for an unpaired
// surrogate and the cancelled error.
void Validate(QStringView characters, qsizetype utf8Length, const std::stop_token& token, bool maskComments);

// Overwrites every byte of every comment in the UTF-8 text `bytes` with a space, except CR
// and LF, so that line numbers and byte positions stay. Comments are found as JsonLexing
// finds them in the UTF-16 text (strings skipped). An unterminated block comment and all
// after it stay as they are.
void MaskComments(std::span<char> bytes, const std::stop_token& token);

// Pretty-prints valid JSON with comments, keeping every token and comment as written.
// Throws the reader's error for invalid text and an invalid-data error when the result
// would exceed `characterLimit` characters.
QString FormatWithComments(QStringView characters, qsizetype utf8Length, qsizetype characterLimit,
                           const std::stop_token& token);

// The single-pass formatter of plain JSON; nothing when the text is larger than
// FastPathLimit, holds an escape sequence in a string or name or a comment, or formats to
// more than PooledBufferLimit bytes. Throws the reader's error for invalid JSON.
std::optional<QString> TryFormat(QStringView characters, qsizetype utf8Length, const std::stop_token& token);

enum class WriteResult {
    Written,
    // The output passed SizeLimit; the rest was still read, so a syntax error wins.
    TooLarge,
    // With comments allowed: a comment was met, which only FormatWithComments keeps.
    CommentFound,
};

// The general formatter of plain JSON (indented) or of one JSON Lines value (compact), with
// escape sequences rewritten. Appends UTF-8 to `output`. Throws the reader's error for
// invalid JSON (with comments allowed: as if they were masked).
WriteResult WriteFormatted(QStringView characters, qsizetype utf8Length, bool indented, bool commentsAllowed,
                           JsonOutput& output, const std::stop_token& token);

} // namespace JsonFormatting

} // namespace Velkaris::Demo::Editor
