/*
 * Checks JSON, blanks out its comments and lays it out again, mostly by way of a UTF-8 copy of the
 * UTF-16 text. The copy is sized first, filled by Encode and read token by token through
 * JsonReader, so a count from Utf8Length has to cover all that Encode writes. TryFormat and
 * WriteFormatted pass the tokens to a JsonWriter and give up at a comment. FormatWithComments uses
 * the reader just to validate, then walks the original characters itself so that comments survive.
 * Long loops test the stop token as they go.
 */
#include "editor/engine/JsonFormatting.h"

#include "editor/engine/JsonLexing.h"
#include "editor/engine/JsonReader.h"
#include "editor/engine/JsonWriter.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cstring>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
                // The buffer leaves the slot while in use and the capacity drops to zero, so a
                // second Utf8Buffer alive on the same thread allocates its own instead of sharing
                // these bytes.
                m_owned = std::move(t_pooled.data);
                m_capacity = t_pooled.capacity;
                t_pooled.capacity = 0;
            } else {
                // Growth at least doubles the slot, up to the limit: a slot of 100,000 bytes asked
                // for 120,000 becomes 200,000 if PooledBufferLimit allows it. Slowly growing texts
                // thus do not reallocate at each check.
                m_capacity = std::max<qsizetype>(size, std::min<qsizetype>(t_pooled.capacity * 2, PooledBufferLimit));
                m_owned = std::make_unique_for_overwrite<char[]>(std::size_t(m_capacity));
            }
            m_pooled = true;
            m_data = m_owned.get();
        } else {
            m_large.Resize(std::size_t(size), 0);
            m_data = m_large.Data();
        }
    }

    ~Utf8Buffer()
    {
        // The larger buffer stays with the thread; one that is no larger than the slot's is freed
        // with m_owned.
        if (m_pooled && m_capacity > t_pooled.capacity) {
            t_pooled.data = std::move(m_owned);
            t_pooled.capacity = m_capacity;
        }
    }

    // m_data may point into this object's own m_stack, so a copied pointer would refer to the
    // wrong object.
    Utf8Buffer(const Utf8Buffer&) = delete;
    Utf8Buffer& operator=(const Utf8Buffer&) = delete;

    char* Data() noexcept { return m_data; }

private:
    char m_stack[StackBufferLimit];
    std::unique_ptr<char[]> m_owned;
    JsonBlock m_large;
    qsizetype m_capacity = 0;
    bool m_pooled = false;
    char* m_data = nullptr;
};

// Covers four UTF-16 units at once: a unit of 0x80 or more has a bit in its 0xFF80 lane.
constexpr std::uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80ull;

#ifdef __SSE2__
// Whether 16 UTF-16 units at p are all ASCII; if so, their bytes in `ascii`.
inline bool LoadAscii16(const char16_t* p, __m128i& ascii)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(short(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
        return false;
    ascii = _mm_packus_epi16(a, b);
    return true;
}
#endif

constexpr std::uint64_t kByteOnes = 0x0101010101010101ull;
constexpr std::uint64_t kByteHighs = 0x8080808080808080ull;

constexpr std::uint64_t HasByte(std::uint64_t bytes, char c)
{
    // A matching byte becomes 0, and subtracting 1 then sets its high bit; ~v drops bytes whose
    // high bit was set before. Searching for '/' (0x2F), the byte 0x2F gives 0x80 and 0x30 gives
    // 0. A borrow can also mark the byte above a match, so the result says whether there is a
    // match, not where.
    const std::uint64_t v = bytes ^ (kByteOnes * std::uint8_t(c));
    return (v - kByteOnes) & ~v & kByteHighs;
}

std::uint64_t LoadBytes(const char* p)
{
    std::uint64_t bytes;
    // memcpy reads from an address of any alignment without breaking the aliasing rules.
    std::memcpy(&bytes, p, sizeof bytes);
    return bytes;
}

// The byte forms of JsonLexing's searches; every delimiter is ASCII, which never occurs
// inside a multi-byte UTF-8 sequence, so they find the same places.
const char* NextQuoteOrSlash(const char* p, const char* end)
{
    for (; end - p >= 8; p += 8) {
        const std::uint64_t bytes = LoadBytes(p);
        if (HasByte(bytes, '"') | HasByte(bytes, '/'))
            break;
    }
    // Finds the exact byte inside the word that stopped the loop above, and covers the last bytes
    // when fewer than eight remain.
    while (p < end && *p != '"' && *p != '/')
        ++p;
    return p;
}

const char* NextStringScanByte(const char* p, const char* end)
{
    for (; end - p >= 8; p += 8) {
        const std::uint64_t bytes = LoadBytes(p);
        if (HasByte(bytes, '"') | HasByte(bytes, '\\') | HasByte(bytes, '\r') | HasByte(bytes, '\n'))
            break;
    }
    while (p < end && *p != '"' && *p != '\\' && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

// The end of the string that starts at p (a quotation mark), as JsonLexing::StringLength.
const char* SkipString(const char* p, const char* end)
{
    ++p;
    for (;;) {
        p = NextStringScanByte(p, end);
        if (p >= end || *p == '\r' || *p == '\n')
            return p;
        if (*p == '"')
            return p + 1;
        if (p + 1 >= end)
            return end;
        // An escaped character is stepped over with its backslash, so \" does not close the
        // string. Before a line break only the backslash is passed, and the next round stops at
        // the break as for any unterminated string.
        p += (p[1] == '\r' || p[1] == '\n') ? 1 : 2;
    }
}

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

[[noreturn]] void ThrowInputTooLarge()
{
    Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("JSON превышает 64 МиБ."));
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
    // Leaves out the terminating zero of the literal. Indentation is two spaces per level, so
    // depth 3 appends CRLF and six spaces; deeper levels take several chunks.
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
    // Counts one character, taking both halves of a surrogate pair. A lone surrogate counts as
    // three bytes instead of raising an error; Encode is the one that rejects it.
    const auto countOne = [&] {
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
    };
#ifdef __SSE2__
    // Eight units at a time while no surrogate is in sight: three bytes per unit, one less
    // below U+0800 and another below U+0080.
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 8) {
        __m128i less = zero; // per lane: minus the bytes below three per unit, at most 2 a round
        // Rounds down to whole blocks of eight and allows at most 8192 rounds. A lane loses at
        // most 2 per round, so it reaches -16384 at the lowest and cannot overflow its 16 bits.
        const char16_t* const stop = p + std::min<qsizetype>((end - p) & ~qsizetype(7), 8 * 8192);
        const char16_t* const start = p;
        while (p < stop) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // The top five bits are 11011 for high and low surrogates alike and zero for units
            // below U+0800, so one mask serves both tests.
            const __m128i high5 = _mm_and_si128(v, _mm_set1_epi16(short(0xF800)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(high5, _mm_set1_epi16(short(0xD800)))) != 0)
                break;
            const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF80))), zero);
            const __m128i below800 = _mm_cmpeq_epi16(high5, zero);
            // A true comparison is -1 in its lane, so an ASCII unit adds -2, one below U+0800 adds
            // -1 and the others 0.
            less = _mm_add_epi16(less, _mm_add_epi16(ascii, below800));
            p += 8;
        }
        alignas(16) std::int32_t lanes[4];
        // Multiplying by one and adding neighbours widens eight 16-bit lanes to four 32-bit sums.
        // They are negative: eight ASCII units give 3 * 8 - 16 = 8 bytes.
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_madd_epi16(less, _mm_set1_epi16(1)));
        bytes += 3 * (p - start) + lanes[0] + lanes[1] + lanes[2] + lanes[3];
        // Stopping short of the end means a surrogate was met. A pair that begins on the block's
        // eighth unit carries p one past the block, so it is not split.
        if (p < stop) {
            // Surrogates among the next eight units: count them one by one.
            for (const char16_t* const blockEnd = p + 8; p < blockEnd;)
                countOne();
        }
    }
#endif
    while (p < end) {
        while (end - p >= 4) {
            std::uint64_t units;
            std::memcpy(&units, p, 8);
            if (units & kNonAsciiUnits)
                break;
            p += 4;
            bytes += 4;
        }
        if (p < end)
            countOne();
    }
    return bytes;
}

// Writes no terminator and does not check the room: the destination has to hold the whole
// encoding, for which three bytes per unit are enough. Returns the number of bytes written.
qsizetype Encode(QStringView characters, char* destination)
{
    const char16_t* p = characters.utf16();
    const char16_t* const end = p + characters.size();
    char* out = destination;
    const auto encodeOne = [&] {
        const char16_t c = *p++;
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            // Rejects a low surrogate that comes first as well as a high one without its partner.
            if (!IsHighSurrogate(c) || p >= end || !IsLowSurrogate(*p))
                Platform::ThrowError(ErrorKind::Argument, QStringLiteral("JSON содержит недопустимую последовательность UTF-16."));
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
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
    };
#ifdef __SSE2__
    // Sixteen units at a time: their low bytes are stored at once, which is right for the
    // ASCII prefix; the rest is overwritten, and sixteen units never encode to fewer than
    // sixteen bytes, so the store stays inside the encoded text.
    const __m128i zero = _mm_setzero_si128();
    const __m128i nonAscii = _mm_set1_epi16(short(0xFF80));
    while (end - p >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
        // Each unit yields two equal mask bits, and sixteen units fill all 32.
        const unsigned ascii = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, nonAscii), zero)))
            | (unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(b, nonAscii), zero))) << 16);
        if (ascii == 0xFFFFFFFFu) {
            p += 16;
            out += 16;
            continue;
        }
        // If unit 5 is the first beyond ASCII, bits 10 and 11 are clear and 10 / 2 = 5. The
        // inverted mask cannot be zero here, for which __builtin_ctz would be undefined, because
        // the full mask was handled above.
        const int prefix = __builtin_ctz(~ascii) / 2;
        p += prefix;
        out += prefix;
        // The first unit is known to be non-ASCII. Staying in this loop for the whole run spares
        // text in other scripts a vector load for each character.
        do
            encodeOne();
        while (p < end && *p >= 0x80);
    }
#endif
    while (p < end)
        encodeOne();
    return out - destination;
}

// Overwrites comments with spaces in place and leaves line breaks alone, so all that follows keeps
// its byte offset and line number.
void MaskComments(std::span<char> bytes, const std::stop_token& token)
{
    char* p = bytes.data();
    char* const end = p + bytes.size();
    if (!std::memchr(p, '/', bytes.size()))
        return;
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        p = const_cast<char*>(NextQuoteOrSlash(p, end));
        if (p >= end)
            return;
        if (*p == '"') {
            // Strings are passed whole, so the slashes in "a//b" do not start a comment.
            p = const_cast<char*>(SkipString(p, end));
            continue;
        }
        if (end - p < 2 || (p[1] != '/' && p[1] != '*')) {
            ++p; // a lone '/' is not a comment
            continue;
        }
        char* commentEnd;
        if (p[1] == '/') {
            commentEnd = p + 2;
            while (commentEnd < end && *commentEnd != '\r' && *commentEnd != '\n')
                ++commentEnd;
        } else {
            const std::string_view rest(p + 2, std::size_t(end - p - 2));
            const std::size_t close = rest.find("*/");
            if (close == std::string_view::npos)
                return; // the reader reports the error where the comment starts
            commentEnd = p + 2 + close + 2;
        }
        for (std::size_t i = 0; p < commentEnd; ++p, ++i) {
            if ((i & 4095) == 4095)
                Platform::ThrowIfCancellationRequested(token);
            if (*p != '\r' && *p != '\n')
                *p = ' ';
        }
    }
}

void Validate(QStringView characters, qsizetype utf8Length, const std::stop_token& token, bool maskComments)
{
    // A short text (a JSON line, say) fits the stack buffer whatever its characters: no
    // need to count its bytes first.
    if (utf8Length == CountWhileEncoding) {
        // Mapped memory is touched only as far as it is written, so the worst-case size
        // costs nothing beyond address space.
        JsonBlock block(std::size_t(characters.size()) * 3);
        qsizetype size = 0;
        try {
            // Three bytes per unit always suffice: a single unit needs at most three, and a
            // surrogate pair four for its two units.
            size = Encode(characters, block.Data());
        } catch (const Platform::Error&) {
            // Excess size takes precedence over a broken surrogate as the reported error, so the
            // full length is counted only on this path.
            if (Utf8Length(characters) > SizeLimit)
                ThrowInputTooLarge();
            throw;
        }
        if (size > SizeLimit)
            ThrowInputTooLarge();
        JsonReader reader(std::string_view(block.Data(), std::size_t(size)), maskComments);
        ReadAll(reader, token, [] {});
        return;
    }
    if (utf8Length < 0)
        utf8Length = characters.size() * 3 <= StackBufferLimit ? characters.size() * 3 : Utf8Length(characters);
    // A length handed in by the caller is used unchecked and must be no smaller than what Encode
    // writes.
    Utf8Buffer buffer(utf8Length);
    const qsizetype size = Encode(characters, buffer.Data());
    // The reader passes over comments as if MaskComments had blanked them out, without a
    // separate pass over the text.
    JsonReader reader(std::string_view(buffer.Data(), std::size_t(size)), maskComments);
    ReadAll(reader, token, [] {});
}

QString FormatWithComments(QStringView characters, qsizetype utf8Length, qsizetype characterLimit,
                           const std::stop_token& token)
{
    // The loop below does no syntax checks of its own. It relies on this pass for balanced
    // brackets, which keep depth from going negative, and for closed strings and comments.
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
        // The skipped whitespace is not copied, but it shows whether a comment stood on a line of
        // its own.
        const qsizetype skippedStart = i;
        while (i < size && IsJsonSpace(characters[i].unicode()))
            ++i;
        if (i >= size)
            break;
        const QStringView skipped = characters.sliced(skippedStart, i - skippedStart);
        const char16_t c = characters[i].unicode();
        const bool isCloser = c == u']' || c == u'}';
        const bool isComment = c == u'/';
        // Lowered before the break is written, so a closer lines up with the line of its opener.
        if (isCloser)
            --depth;

        if (previous != 0) {
            const bool previousOpened = previous == u'[' || previous == u'{';
            const bool ownLineComment = isComment && (skipped.contains(u'\r') || skipped.contains(u'\n'));
            // Commas and colons are excluded because they stay attached to what precedes them.
            const bool code = !isComment && c != u',' && c != u':';
            // A closer gets a new line unless it directly follows an opener, so {} stays together.
            // Other code gets one after an opener, a comma or a comment: [1,{}] becomes the four
            // lines "[", "  1,", "  {}" and "]".
            const bool codeOnNewLine = code
                && ((isCloser && !previousOpened)
                    || (!isCloser && (previousOpened || previous == u',' || previous == u'/')));
            // After a line comment even a comma must move to a new line, or it would become part
            // of the comment. Without a break, a comment or whatever follows a colon is set off by
            // one space.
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
        // Counts UTF-16 units, including the break or space just added for this token, so a
        // returned text does not exceed the limit.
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

// An empty result means that this path does not handle the text, not that the JSON is wrong;
// errors in the text are thrown.
std::optional<QString> TryFormat(QStringView characters, qsizetype utf8Length, const std::stop_token& token)
{
    if (utf8Length < 0)
        utf8Length = Utf8Length(characters);
    if (utf8Length > FastPathLimit)
        return std::nullopt;
    Utf8Buffer input(utf8Length);
    const qsizetype size = Encode(characters, input.Data());
    JsonOutput output;
    // Leaves room for indentation: 1,000 bytes of input reserve 1,756, with PooledBufferLimit as
    // the cap.
    output.Reserve(std::size_t(std::min<qsizetype>(size + size / 2 + 256, PooledBufferLimit)));
    JsonReader reader(std::string_view(input.Data(), std::size_t(size)), true);
    JsonWriter writer(output, true);
    std::uint32_t count = 0;
    while (reader.Read()) {
        if ((++count & 0xFF) == 0)
            Platform::ThrowIfCancellationRequested(token);
        if (reader.SawComment())
            return std::nullopt;
        const JsonTokenType type = reader.TokenType();
        // Escaped text is left to the general writer, which rewrites the escapes.
        if ((type == JsonTokenType::String || type == JsonTokenType::PropertyName) && reader.TokenHasEscape())
            return std::nullopt;
        writer.WriteToken(type, reader.TokenBytes(), false);
        if (qsizetype(output.Size()) > PooledBufferLimit)
            return std::nullopt;
    }
    Platform::ThrowIfCancellationRequested(token);
    // Asked once more because a comment behind the last token has no further token after it whose
    // check could notice it.
    if (reader.SawComment())
        return std::nullopt;
    return QString::fromUtf8(output.View().data(), qsizetype(output.Size()));
}

// Tokens are written as they are read, so for CommentFound, TooLarge or an exception the output
// may hold a partial text. Use it only after Written.
WriteResult WriteFormatted(QStringView characters, qsizetype utf8Length, bool indented, bool commentsAllowed,
                           JsonOutput& output, const std::stop_token& token)
{
    if (utf8Length < 0)
        utf8Length = Utf8Length(characters);
    Utf8Buffer input(utf8Length);
    const qsizetype size = Encode(characters, input.Data());
    JsonReader reader(std::string_view(input.Data(), std::size_t(size)), commentsAllowed);
    JsonWriter writer(output, indented);
    // Text already in the output counts towards the limit.
    bool withinLimit = qsizetype(output.Size()) <= SizeLimit;
    std::uint32_t count = 0;
    while (reader.Read()) {
        if ((++count & 0xFF) == 0)
            Platform::ThrowIfCancellationRequested(token);
        // Tested before the size, so a comment is reported even when the output has already grown
        // too large.
        if (reader.SawComment())
            return WriteResult::CommentFound;
        if (!withinLimit)
            continue; // keep reading: a syntax error further on is the error to report
        writer.WriteToken(reader.TokenType(), reader.TokenBytes(), reader.TokenHasEscape());
        // Measured after the write, so the output may pass the limit by one token before writing
        // stops.
        withinLimit = qsizetype(output.Size()) <= SizeLimit;
    }
    Platform::ThrowIfCancellationRequested(token);
    if (reader.SawComment())
        return WriteResult::CommentFound;
    return withinLimit ? WriteResult::Written : WriteResult::TooLarge;
}

} // namespace Velkaris::Demo::Editor::JsonFormatting
