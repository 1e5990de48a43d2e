#include "editor/engine/JsonFormatting.h"

#include "editor/engine/JsonLexing.h"
#include "editor/engine/JsonReader.h"
#include "editor/engine/JsonWriter.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Velkaris::Demo::Editor::JsonFormatting {

namespace {

using Platform::ErrorKind;

// One reusable buffer per thread for the mid-sized texts, so that validation as the user
// types does not allocate a fresh buffer for every check.
struct PooledSlot
{
    std::unique_ptr<char[]> data;
    qsizetype capacity = 0;
};
thread_local PooledSlot t_pooled;

// The UTF-8 copy of a text: on the stack when small, the thread's reusable buffer up to
// PooledBufferLimit, a fresh allocation above that.
class Utf8Buffer
{
public:
    explicit Utf8Buffer(qsizetype size)
    {
        if (size <= StackBufferLimit) {
            m_data = m_stack;
        } else if (size <= PooledBufferLimit) {
            if (t_pooled.capacity >= size) {
                m_owned = std::move(t_pooled.data);
                m_capacity = t_pooled.capacity;
                t_pooled.capacity = 0;
            } else {
                m_capacity = std::max<qsizetype>(size, std::min<qsizetype>(t_pooled.capacity * 2, PooledBufferLimit));
                m_owned = std::make_unique_for_overwrite<char[]>(std::size_t(m_capacity));
            }
            m_pooled = true;
            m_data = m_owned.get();
        } else {
            m_owned = std::make_unique_for_overwrite<char[]>(std::size_t(size));
            m_data = m_owned.get();
        }
    }

    ~Utf8Buffer()
    {
        if (m_pooled && m_capacity > t_pooled.capacity) {
            t_pooled.data = std::move(m_owned);
            t_pooled.capacity = m_capacity;
        }
    }

    Utf8Buffer(const Utf8Buffer&) = delete;
    Utf8Buffer& operator=(const Utf8Buffer&) = delete;

    char* Data() noexcept { return m_data; }

private:
    char m_stack[StackBufferLimit];
    std::unique_ptr<char[]> m_owned;
    qsizetype m_capacity = 0;
    bool m_pooled = false;
    char* m_data = nullptr;
};

constexpr std::uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80ull;

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

bool IsJsonSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool IsValueEnd(char16_t c)
{
    return IsJsonSpace(c) || c == u',' || c == u']' || c == u'}' || c == u'/';
}

bool IsPunctuation(char16_t c)
{
    return c == u',' || c == u':' || c == u'[' || c == u']' || c == u'{' || c == u'}';
}

[[noreturn]] void ThrowFormattedTooLarge()
{
    Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Форматированный JSON превышает 64 МиБ."));
}

// Reads every token, testing the cancellation token every 256 tokens and at the end.
template <typename OnToken>
void ReadAll(JsonReader& reader, const std::stop_token& token, OnToken&& onToken)
{
    std::uint32_t count = 0;
    while (reader.Read()) {
        if ((++count & 0xFF) == 0)
            Platform::ThrowIfCancellationRequested(token);
        onToken();
    }
    Platform::ThrowIfCancellationRequested(token);
}

void AppendIndentedBreak(QString& output, qsizetype depth)
{
    static constexpr char spaces[] = "                                                                ";
    constexpr qsizetype chunk = sizeof spaces - 1;
    output.append(QLatin1String("\r\n"));
    for (qsizetype left = depth * 2; left > 0; left -= chunk)
        output.append(QLatin1String(spaces, std::min(left, chunk)));
}

} // namespace

qsizetype Utf8Length(QStringView characters) noexcept
{
    const char16_t* p = characters.utf16();
    const char16_t* const end = p + characters.size();
    qsizetype bytes = 0;
    while (p < end) {
        while (end - p >= 4) {
            std::uint64_t units;
            std::memcpy(&units, p, 8);
            if (units & kNonAsciiUnits)
                break;
            p += 4;
            bytes += 4;
        }
        if (p >= end)
            break;
        const char16_t c = *p++;
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (IsHighSurrogate(c) && p < end && IsLowSurrogate(*p)) {
            ++p;
            bytes += 4;
        } else
            bytes += 3;
    }
    return bytes;
}

qsizetype Encode(QStringView characters, char* destination)
{
    const char16_t* p = characters.utf16();
    const char16_t* const end = p + characters.size();
    char* out = destination;
    while (p < end) {
        while (end - p >= 4) {
            std::uint64_t units;
            std::memcpy(&units, p, 8);
            if (units & kNonAsciiUnits)
                break;
            out[0] = char(p[0]);
            out[1] = char(p[1]);
            out[2] = char(p[2]);
            out[3] = char(p[3]);
            p += 4;
            out += 4;
        }
        if (p >= end)
            break;
        const char16_t c = *p++;
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            if (!IsHighSurrogate(c) || p >= end || !IsLowSurrogate(*p))
                Platform::ThrowError(ErrorKind::Argument, QStringLiteral("JSON содержит недопустимую последовательность UTF-16."));
            const char32_t scalar = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
            *out++ = char(0xF0 | (scalar >> 18));
            *out++ = char(0x80 | ((scalar >> 12) & 0x3F));
            *out++ = char(0x80 | ((scalar >> 6) & 0x3F));
            *out++ = char(0x80 | (scalar & 0x3F));
        } else {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    return out - destination;
}

void MaskComments(QStringView characters, std::span<char> bytes, const std::stop_token& token)
{
    qsizetype characterPosition = 0;
    std::size_t bytePosition = 0;
    for (;;) {
        const QStringView rest = characters.sliced(characterPosition);
        const qsizetype start = JsonLexing::FindComment(rest, token);
        if (start < 0)
            return;
        bool closed = false;
        const qsizetype length = JsonLexing::CommentLength(rest.sliced(start), closed);
        if (!closed)
            return; // the reader reports the error where the comment starts
        bytePosition += std::size_t(Utf8Length(rest.first(start)));
        const std::size_t commentBytes = std::size_t(Utf8Length(rest.sliced(start, length)));
        char* comment = bytes.data() + bytePosition;
        for (std::size_t i = 0; i < commentBytes; ++i) {
            if ((i & 4095) == 0)
                Platform::ThrowIfCancellationRequested(token);
            if (comment[i] != '\r' && comment[i] != '\n')
                comment[i] = ' ';
        }
        bytePosition += commentBytes;
        characterPosition += start + length;
    }
}

void Validate(QStringView characters, qsizetype utf8Length, const std::stop_token& token, bool maskComments)
{
    if (utf8Length < 0)
        utf8Length = Utf8Length(characters);
    Utf8Buffer buffer(utf8Length);
    const qsizetype size = Encode(characters, buffer.Data());
    if (maskComments)
        MaskComments(characters, std::span<char>(buffer.Data(), std::size_t(size)), token);
    JsonReader reader(std::string_view(buffer.Data(), std::size_t(size)));
    ReadAll(reader, token, [] {});
}

QString FormatWithComments(QStringView characters, qsizetype utf8Length, qsizetype characterLimit,
                           const std::stop_token& token)
{
    Validate(characters, utf8Length, token, true);

    QString output;
    output.reserve(std::min<qsizetype>(characters.size(), 65'536));
    qsizetype depth = 0;
    char16_t previous = 0; // none
    bool previousWasLineComment = false;
    const qsizetype size = characters.size();
    qsizetype i = 0;
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        const qsizetype skippedStart = i;
        while (i < size && IsJsonSpace(characters[i].unicode()))
            ++i;
        if (i >= size)
            break;
        const QStringView skipped = characters.sliced(skippedStart, i - skippedStart);
        const char16_t c = characters[i].unicode();
        const bool isCloser = c == u']' || c == u'}';
        const bool isComment = c == u'/';
        if (isCloser)
            --depth;

        if (previous != 0) {
            const bool previousOpened = previous == u'[' || previous == u'{';
            const bool ownLineComment = isComment && (skipped.contains(u'\r') || skipped.contains(u'\n'));
            const bool code = !isComment && c != u',' && c != u':';
            const bool codeOnNewLine = code
                && ((isCloser && !previousOpened)
                    || (!isCloser && (previousOpened || previous == u',' || previous == u'/')));
            if (ownLineComment || previousWasLineComment || codeOnNewLine)
                AppendIndentedBreak(output, depth);
            else if (isComment || previous == u':')
                output.append(QLatin1Char(' '));
        }

        qsizetype length = 1;
        bool closed = false;
        if (c == u'"') {
            length = JsonLexing::StringLength(characters.sliced(i), closed, token);
        } else if (isComment) {
            length = JsonLexing::CommentLength(characters.sliced(i), closed);
        } else if (!IsPunctuation(c)) {
            length = 1;
            while (i + length < size && !IsValueEnd(characters[i + length].unicode()))
                ++length;
        }
        if (output.size() + length > characterLimit)
            ThrowFormattedTooLarge();
        output.append(characters.sliced(i, length));

        previous = c;
        previousWasLineComment = isComment && length >= 2 && characters[i + 1] == u'/';
        if (c == u'[' || c == u'{')
            ++depth;
        i += length;
    }
    return output;
}

std::optional<QString> TryFormat(QStringView characters, qsizetype utf8Length, const std::stop_token& token)
{
    if (utf8Length < 0)
        utf8Length = Utf8Length(characters);
    if (utf8Length > FastPathLimit)
        return std::nullopt;
    Utf8Buffer input(utf8Length);
    const qsizetype size = Encode(characters, input.Data());
    std::string output;
    output.reserve(std::size_t(std::min<qsizetype>(size + size / 2 + 256, PooledBufferLimit)));
    JsonReader reader(std::string_view(input.Data(), std::size_t(size)));
    JsonWriter writer(output, true);
    std::uint32_t count = 0;
    while (reader.Read()) {
        if ((++count & 0xFF) == 0)
            Platform::ThrowIfCancellationRequested(token);
        const JsonTokenType type = reader.TokenType();
        // Escaped text is left to the general writer, which rewrites the escapes.
        if ((type == JsonTokenType::String || type == JsonTokenType::PropertyName) && reader.TokenHasEscape())
            return std::nullopt;
        writer.WriteToken(type, reader.TokenBytes(), false);
        if (qsizetype(output.size()) > PooledBufferLimit)
            return std::nullopt;
    }
    Platform::ThrowIfCancellationRequested(token);
    return QString::fromUtf8(output.data(), qsizetype(output.size()));
}

bool WriteFormatted(QStringView characters, qsizetype utf8Length, bool indented, std::string& output,
                    const std::stop_token& token)
{
    if (utf8Length < 0)
        utf8Length = Utf8Length(characters);
    Utf8Buffer input(utf8Length);
    const qsizetype size = Encode(characters, input.Data());
    JsonReader reader(std::string_view(input.Data(), std::size_t(size)));
    JsonWriter writer(output, indented);
    bool withinLimit = qsizetype(output.size()) <= SizeLimit;
    ReadAll(reader, token, [&] {
        if (!withinLimit)
            return; // keep reading: a syntax error further on is the error to report
        writer.WriteToken(reader.TokenType(), reader.TokenBytes(), reader.TokenHasEscape());
        withinLimit = qsizetype(output.size()) <= SizeLimit;
    });
    return withinLimit;
}

} // namespace Velkaris::Demo::Editor::JsonFormatting
