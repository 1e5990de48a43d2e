/*
 * Tells JSON, commented JSON and JSON Lines apart, finds the first error in them and formats them.
 * Text enters through JsonInput, which drops leading U+FEFF marks, and UsesJsonLines then picks
 * one of two routes: the whole text as one value, or one value per ReadLine step. The parsing and
 * writing are done by JsonFormatting; the code here adds the size limits, the detection rules and
 * the mapping from a reader's byte position to an editor position. The functions keep no state
 * between calls and pass views of the caller's text, which must stay alive during a call.
 */
#include "editor/engine/TextOperationsJson.h"

#include "editor/engine/JsonFormatting.h"
#include "editor/engine/JsonLexing.h"
#include "editor/engine/JsonReader.h"
#include "editor/engine/JsonWriter.h"
#include "platform/FileExtensions.h"
#include "platform/Errors.h"

#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Velkaris::Demo::Editor {

QString JsonProblem::ToString() const
{
    // Message goes in last because each arg() replaces the lowest-numbered marker left, so a
    // message that itself contains "%1" is inserted as it is.
    return QStringLiteral("JsonProblem { Offset = %1, Line = %2, Column = %3, Message = %4 }")
        .arg(Offset)
        .arg(Line)
        .arg(Column)
        .arg(Message);
}

namespace TextOperations {

namespace {

using Platform::ErrorKind;

QStringView TrimStart(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    return text.sliced(i);
}

// U+FEFF does not count as white space for isSpace() or trimmed(), so marks need their own pass.
QStringView SkipByteOrderMarks(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == QChar(0xFEFF))
        ++i;
    return text.sliced(i);
}

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The log viewer decides which paths are log files (a ".log" extension); this layer sits
// below it and applies the same rule, which the log engine's tests hold the two to.
bool IsLogPath(QStringView path)
{
    return Platform::HasExtension(path, u".log");
}

[[noreturn]] void ThrowFormattedTooLarge()
{
    Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Форматированный JSON превышает 64 МиБ."));
}

} // namespace

bool IsJsonDocumentPath(QStringView path)
{
    return Platform::HasExtension(path, u".json") || Platform::HasExtension(path, u".jsonc");
}

bool IsJsonLinesPath(QStringView path)
{
    return Platform::HasExtension(path, u".jsonl") || Platform::HasExtension(path, u".ndjson");
}

bool IsCfgPath(QStringView path)
{
    return Platform::HasExtension(path, u".cfg");
}

// Consumes at least one character of a non-empty text, which is what lets callers loop until
// nothing is left; an empty text gives an empty line and 0.
qsizetype ReadLine(QStringView text, QStringView& line)
{
    const qsizetype size = text.size();
    const char16_t* const data = text.utf16();
    qsizetype i = 0;
#ifdef __SSE2__
    for (; i + 8 <= size; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // The byte mask holds two bits per UTF-16 unit, so the lowest set bit is halved to get a
        // unit index: a break in unit 3 sets bits 6 and 7, and 6 / 2 = 3.
        const unsigned breaks = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('\n')), _mm_cmpeq_epi16(v, _mm_set1_epi16('\r')))));
        if (breaks != 0) {
            i += __builtin_ctz(breaks) / 2;
            break;
        }
    }
#endif
    // Handles the last units that do not fill a vector, and also the break found above: i then
    // stands on it, so the first pass returns.
    for (; i < size; ++i) {
        const char16_t c = data[i];
        if (c == u'\n') {
            line = text.first(i);
            return i + 1;
        }
        if (c == u'\r') {
            line = text.first(i);
            // CR LF counts as one break of two characters. The bounds test comes first, since a CR
            // may be the last character.
            return (i + 1 < size && data[i + 1] == u'\n') ? i + 2 : i + 1;
        }
    }
    line = text;
    return size;
}

QStringView JsonInput(QStringView text)
{
    return SkipByteOrderMarks(text);
}

qsizetype CheckJsonSize(QStringView text)
{
    const qsizetype size = JsonFormatting::Utf8Length(text);
    if (size > JsonFormatting::SizeLimit)
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("JSON превышает 64 МиБ."));
    return size;
}

void CheckFormattedJsonSize(std::int64_t byteCount)
{
    if (byteCount > JsonFormatting::SizeLimit)
        ThrowFormattedTooLarge();
}

bool IsJsonContainerPrefix(QStringView characters)
{
    // White space is trimmed on both sides of the marks, as either may come first.
    QStringView rest = TrimStart(SkipByteOrderMarks(TrimStart(characters)));
    if (rest.isEmpty())
        return false;
    const char16_t open = rest[0].unicode();
    if (open != u'[' && open != u'{')
        return false;
    // A lone bracket is accepted, as the line may simply end there. Otherwise one more character
    // decides: "{ }" and "[-1" pass, "{a" and "[x" do not.
    rest = TrimStart(rest.sliced(1));
    if (rest.isEmpty())
        return true;
    const char16_t next = rest[0].unicode();
    if (open == u'{')
        return next == u'"' || next == u'}';
    return next == u'"' || next == u'-' || (next >= u'0' && next <= u'9') || next == u'[' || next == u']'
        || next == u'{' || next == u'f' || next == u'n' || next == u't';
}

// Expects text already passed through JsonInput: a leading U+FEFF would survive trimmed() and hide
// the opening bracket. The path has the first word, and the cheap tests on the line's ends and on
// what follows run before the line is parsed.
bool UsesJsonLines(QStringView text, QStringView path)
{
    if (IsJsonLinesPath(path))
        return true;
    if (IsJsonDocumentPath(path))
        return false;
    QStringView line;
    const qsizetype consumed = ReadLine(text, line);
    const QStringView trimmed = line.trimmed();
    if (trimmed.size() < 2)
        return false;
    if ((trimmed.front() != u'[' && trimmed.front() != u'{') || (trimmed.back() != u']' && trimmed.back() != u'}'))
        return false;
    // A single line is an ordinary document, and a comment after the first value belongs to a
    // document with comments, so neither counts as JSON Lines.
    const QStringView rest = TrimStart(text.sliced(consumed));
    if (rest.isEmpty() || rest.startsWith(u"/*") || rest.startsWith(u"//"))
        return false;
    if (JsonFormatting::Utf8Length(line) > JsonFormatting::SizeLimit)
        return false;
    try {
        // Only success or failure matters here, so the offset and line number are placeholders.
        // The empty stop token never requests a stop, which makes this check run to its end.
        return !ValidateJsonValue(line, 0, 1, {}, -1, false).has_value();
    } catch (const Platform::Error& error) {
        // A first line that cannot even be encoded is not a JSON line; validating or
        // formatting the whole text reports the encoding error itself.
        if (error.Kind() == ErrorKind::Argument)
            return false;
        throw;
    }
}

bool LooksLikeJson(QStringView text, QStringView path)
{
    if (IsCfgPath(path))
        return false;
    if (IsJsonDocumentPath(path) || IsJsonLinesPath(path))
        return true;
    if (IsLogPath(path)) {
        // A log may open with one JSON line by chance, so the second line must start like a
        // container too. A blank second line therefore answers false.
        const QStringView input = JsonInput(text);
        if (!UsesJsonLines(input, path))
            return false;
        QStringView first;
        const qsizetype consumed = ReadLine(input, first);
        QStringView second;
        ReadLine(input.sliced(consumed), second);
        return IsJsonContainerPrefix(second);
    }
    const QStringView rest = JsonLexing::SkipTrivia(SkipByteOrderMarks(TrimStart(text)));
    return !rest.isEmpty() && (rest.front() == u'[' || rest.front() == u'{');
}

std::optional<JsonProblem> ValidateJsonValue(QStringView value, qsizetype baseOffset, qsizetype firstLineNumber,
                                             const std::stop_token& token, qsizetype utf8Length,
                                             bool commentsAllowed)
{
    try {
        JsonFormatting::Validate(value, utf8Length, token, commentsAllowed);
        return std::nullopt;
    } catch (const JsonReaderError& error) {
        const std::int64_t lineNumber = error.LineNumber();
        std::int64_t bytesLeft = error.BytePositionInLine();

        // To the start of the error's line.
        qsizetype lineStart = 0;
        // Only LF is counted as a line break here. If the text has fewer breaks than the reported
        // line, the search stays at the last line start found.
        for (std::int64_t l = 0; l < lineNumber; ++l) {
            const qsizetype lf = value.indexOf(u'\n', lineStart);
            if (lf < 0)
                break;
            lineStart = lf + 1;
        }

        // Along the line, rune by rune, while the rune's UTF-8 bytes fit in what is left of
        // the reader's byte position.
        qsizetype column = 0;
        qsizetype i = lineStart;
        while (i < value.size()) {
            const char16_t c = value[i].unicode();
            if (c == u'\n')
                break;
            // Three bytes is the default for the rest of the basic plane; an unpaired surrogate
            // falls under it as well. A surrogate pair is one rune of four bytes and moves the
            // column by two.
            int units = 1;
            int bytes = 3;
            if (c < 0x80)
                bytes = 1;
            else if (c < 0x800)
                bytes = 2;
            else if (IsHighSurrogate(c) && i + 1 < value.size() && IsLowSurrogate(value[i + 1].unicode())) {
                units = 2;
                bytes = 4;
            }
            // A byte position inside a rune maps to the start of that rune, so the offset never
            // splits a surrogate pair.
            if (bytes > bytesLeft)
                break;
            bytesLeft -= bytes;
            column += units;
            i += units;
        }
        return JsonProblem{baseOffset + lineStart + column, firstLineNumber + qsizetype(lineNumber), column + 1,
                           error.Message()};
    }
}

std::optional<JsonProblem> ValidateJson(QStringView text, QStringView path, const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    QStringView input = JsonInput(text);
    // The number of marks removed, added back so that offsets refer to the text as it was passed
    // in.
    qsizetype baseOffset = text.size() - input.size();
    if (UsesJsonLines(input, path)) {
        CheckJsonSize(input);
        qsizetype lineNumber = 1;
        while (!input.isEmpty()) {
            Platform::ThrowIfCancellationRequested(token);
            QStringView line;
            const qsizetype consumed = ReadLine(input, line);
            // The first bad line ends the search. Adding the consumed length below, break
            // included, keeps baseOffset at the start of the next line.
            if (auto problem = ValidateJsonValue(line, baseOffset, lineNumber, token, -1, false))
                return problem;
            input = input.sliced(consumed);
            baseOffset += consumed;
            ++lineNumber;
        }
        return std::nullopt;
    }
    // A large document is sized while it is encoded; a small one is counted first, which
    // picks its buffer (stack or the thread's reusable one).
    const qsizetype size = input.size() * 3 > JsonFormatting::PooledBufferLimit ? JsonFormatting::CountWhileEncoding
                                                                                : CheckJsonSize(input);
    // A UTF-16 unit needs at most three UTF-8 bytes, so the size * 3 test above cannot
    // underestimate the encoded length.
    return ValidateJsonValue(input, baseOffset, 1, token, size, true);
}

QString FormatJson(QStringView text, QStringView path, std::optional<QStringView> detectionText,
                   const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    const QStringView input = JsonInput(text);
    const qsizetype size = CheckJsonSize(input);
    // Detection may look at a different text from the one being formatted, so its marks are
    // removed separately.
    const QStringView detection = detectionText ? JsonInput(*detectionText) : input;
    const bool lines = UsesJsonLines(detection, path);

    if (!lines) {
        // Comments are noticed by the reader on the way, so plain JSON, the usual case, is
        // read once: by the fast path when small, else by the general writer.
        if (auto formatted = JsonFormatting::TryFormat(input, size, token))
            return *std::move(formatted);
        JsonOutput output;
        // Room for indentation is guessed at half the input plus 256 bytes, capped at the limit:
        // 1000 bytes of input reserve 1756.
        output.Reserve(std::size_t(std::min<qsizetype>(size + size / 2 + 256, JsonFormatting::SizeLimit)));
        switch (JsonFormatting::WriteFormatted(input, size, true, true, output, token)) {
        // What was written to output so far is dropped, and the text is formatted again from the
        // start with its comments. That result is UTF-16, so its UTF-8 length has to be counted
        // for the limit.
        case JsonFormatting::WriteResult::CommentFound: {
            QString formatted = JsonFormatting::FormatWithComments(input, size, JsonFormatting::SizeLimit, token);
            CheckFormattedJsonSize(JsonFormatting::Utf8Length(formatted));
            return formatted;
        }
        // The call does not return, so this case cannot run on into the next.
        case JsonFormatting::WriteResult::TooLarge:
            ThrowFormattedTooLarge();
        case JsonFormatting::WriteResult::Written:
            break;
        }
        CheckFormattedJsonSize(std::int64_t(output.Size()));
        return QString::fromUtf8(output.View().data(), qsizetype(output.Size()));
    }

    JsonOutput output;
    output.Reserve(std::size_t(std::min<qsizetype>(size + 256, JsonFormatting::SizeLimit)));
    QStringView rest = input;
    while (!rest.isEmpty()) {
        Platform::ThrowIfCancellationRequested(token);
        QStringView line;
        const qsizetype consumed = ReadLine(rest, line);
        if (JsonFormatting::WriteFormatted(line, -1, false, false, output, token) != JsonFormatting::WriteResult::Written)
            ThrowFormattedTooLarge();
        // The line's own CR, LF or CR LF.
        const qsizetype breakLength = consumed - line.size();
        if (breakLength == 2)
            output.Append("\r\n");
        else if (breakLength == 1)
            output.Append(rest[line.size()] == u'\n' ? "\n" : "\r");
        // Checked after each line, so that an oversized result stops the loop early.
        CheckFormattedJsonSize(std::int64_t(output.Size()));
        rest = rest.sliced(consumed);
    }
    return QString::fromUtf8(output.View().data(), qsizetype(output.Size()));
}

} // namespace TextOperations

} // namespace Velkaris::Demo::Editor
