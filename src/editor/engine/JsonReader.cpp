/*
 * Pulls JSON tokens one at a time out of a UTF-8 buffer and throws a positioned error at the first
 * syntax fault. Each Read call skips white space, lets the current state decide what may come
 * next, and hands over to a reader for strings, numbers, literals or brackets, which moves the
 * position and sets the token. Tokens are views into the caller's buffer, so that buffer must
 * outlive the reader and its tokens. Nesting is kept as a depth and one bit per level, without a
 * heap stack. Failures end in FailMessage, which works out the line and byte position.
 */
#include "editor/engine/JsonReader.h"

#include "platform/Utf8.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Velkaris::Demo::Editor {

JsonReaderError::JsonReaderError(QString message, std::int64_t lineNumber, std::int64_t bytePositionInLine)
    : Platform::Error(Platform::ErrorKind::Json, std::move(message))
    , m_lineNumber(lineNumber)
    , m_bytePositionInLine(bytePositionInLine)
{
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Subtracting one from a zero byte borrows and sets its top bit, while ~v drops bytes whose top
// bit was already set. A 0x01 just above a zero byte can be flagged through the borrow, but a zero
// byte is never missed.
constexpr std::uint64_t HasZeroByte(std::uint64_t v)
{
    return (v - kOnes) & ~v & kHighs;
}

// Non-zero when eight string bytes hold something other than plain printable ASCII: a
// quotation mark, a reverse solidus, a control character or a non-ASCII byte. It may also
// flag a harmless byte next to a real hit, which the byte loop then passes over.
constexpr std::uint64_t NeedsAttention(std::uint64_t x)
{
    // XOR with a repeated character turns matching bytes into zero for HasZeroByte. The last term
    // finds control characters the same way: 0x0A - 0x20 wraps to 0xEA, whose top bit is set,
    // while 0x41 - 0x20 = 0x21 stays unflagged.
    return (x & kHighs) | HasZeroByte(x ^ (kOnes * '"')) | HasZeroByte(x ^ (kOnes * '\\'))
        | ((x - kOnes * 0x20) & ~x & kHighs);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsJsonWhiteSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

QString CodePointName(char32_t c)
{
    // Four digits are a minimum width: 0x7 gives U+0007, and 0x1F600 keeps its five digits.
    return QStringLiteral("U+%1").arg(unsigned(c), 4, 16, QLatin1Char('0')).toUpper();
}

// How the error message names what the reader found at `at`.
QString DescribeFound(const char* at, const char* end)
{
    if (at >= end)
        return QStringLiteral("конец текста");
    const auto* p = reinterpret_cast<const unsigned char*>(at);
    const unsigned char b = *p;
    if (b < 0x20 || b == 0x7F)
        return QStringLiteral("управляющий символ ") + CodePointName(b);
    if (b < 0x80)
        return QStringLiteral("символ '%1'").arg(QChar(b));
    // A broken sequence has no character to show, so its first byte is named in hexadecimal
    // instead.
    const Platform::Utf8::Sequence sequence = Platform::Utf8::DecodeSequence(p, std::size_t(end - at));
    if (sequence.outcome != Platform::Utf8::Outcome::Done)
        return QStringLiteral("байт 0x") + QString::number(b, 16).toUpper();
    return QStringLiteral("символ '%1' (%2)").arg(QString::fromUtf8(at, sequence.length), CodePointName(sequence.value));
}

} // namespace

JsonReader::JsonReader(std::string_view utf8, bool allowComments) noexcept
    : m_begin(utf8.data())
    , m_pos(utf8.data())
    , m_end(utf8.data() + utf8.size())
    , m_allowComments(allowComments)
{
}

void JsonReader::Fail(const char* expected, const char* at) const
{
    // Where a comment starts, a reader of the blanked-out text finds a space.
    const QString found = (m_allowComments && at < m_end && *at == '/' && CommentAt(at) > 0)
        ? QStringLiteral("символ ' '")
        : DescribeFound(at, m_end);
    FailMessage(QString::fromUtf8(expected) + QStringLiteral(", найден ") + found + QLatin1Char('.'), at);
}

void JsonReader::FailInString(const char* expected, const char* at) const
{
    FailMessage(QString::fromUtf8(expected) + QStringLiteral(", найден ") + DescribeFound(at, m_end) + QLatin1Char('.'), at);
}

void JsonReader::FailMessage(const QString& message, const char* at) const
{
    // Lines are counted only now: every LF before the error was white space (or inside a
    // comment), since a string ends in an error at its first control character.
    std::int64_t line = 0;
    const char* lineStart = m_begin;
    for (const char* p = m_begin; p < at; ++p) {
        if (*p == '\n') {
            ++line;
            lineStart = p + 1;
        }
    }
    throw JsonReaderError(message, line, at - lineStart);
}

// Returns the comment's length in bytes, leaving out the line break that ends a line comment. Zero
// means either no comment or an unterminated block comment; callers treat both as an ordinary '/'.
std::size_t JsonReader::CommentAt(const char* p) const noexcept
{
    if (m_end - p < 2 || p[0] != '/')
        return 0;
    if (p[1] == '/') {
        const char* q = p + 2;
        while (q < m_end && *q != '\r' && *q != '\n')
            ++q;
        return std::size_t(q - p);
    }
    if (p[1] == '*') {
        const std::string_view rest(p + 2, std::size_t(m_end - p - 2));
        const std::size_t close = rest.find("*/");
        return close == std::string_view::npos ? 0 : close + 4;
    }
    return 0;
}

inline void JsonReader::SkipWhiteSpace() noexcept
{
    const char* p = m_pos;
    const char* const end = m_end;
    // The usual cases: a token right here, or after one space.
    if (p < end && !IsJsonWhiteSpace(*p) && *p != '/')
        return;
    if (end - p >= 2 && p[0] == ' ' && !IsJsonWhiteSpace(p[1]) && p[1] != '/') {
        m_pos = p + 1;
        return;
    }
    // Goes round again after each comment, since more white space or another comment may follow
    // it. The position is stored only once, at the end.
    for (;;) {
        // Usually a token follows directly; otherwise a line break and its indentation,
        // sixteen bytes at a time.
        if (p < end && IsJsonWhiteSpace(*p)) {
#ifdef __SSE2__
            while (end - p >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i space = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
                // The mask has a 1 for each white space byte, so inverting it marks the others,
                // and the lowest set bit is the first of them: LF, four spaces and a quotation
                // mark give 5. Without the 0xFFFF the inverted upper bits would keep the value
                // from ever being zero.
                const unsigned other = ~unsigned(_mm_movemask_epi8(space)) & 0xFFFFu;
                if (other != 0) {
                    p += __builtin_ctz(other);
                    break;
                }
                p += 16;
            }
#endif
            // Handles the last bytes, fewer than sixteen, and stops at once when the block loop
            // has already found a token.
            while (p < end && IsJsonWhiteSpace(*p))
                ++p;
        }
        if (!m_allowComments || p >= end || *p != '/')
            break;
        const std::size_t comment = CommentAt(p);
        if (comment == 0)
            break; // an unterminated comment is an error where it starts
        p += comment;
        // Never cleared here, so it records that at least one comment was passed so far.
        m_sawComment = true;
    }
    m_pos = p;
}

// Needs a depth of at least one; Read checks for zero first. At depth 66 the index is 65, which is
// bit 1 of word 1.
bool JsonReader::InObject() const noexcept
{
    const int index = m_depth - 1;
    return (m_objectBits[index / 64] >> (index % 64)) & 1u;
}

void JsonReader::PushContainer(bool isObject, JsonTokenType type)
{
    // Checked before anything is stored, which also keeps the bit index below within MaxDepth.
    if (m_depth >= MaxDepth) {
        FailMessage(QStringLiteral("Ожидалась вложенность не глубже %1 уровней, найден символ '%2' на уровне %3.")
                        .arg(MaxDepth)
                        .arg(QChar(*m_pos))
                        .arg(m_depth + 1),
                    m_pos);
    }
    // The bit must be cleared for an array, because PopContainer leaves old bits behind. In
    // "[{},[1]]" the object sets the bit of the second level, and the inner array reuses that
    // level; a stale bit would make Read expect '}' there.
    const std::uint64_t bit = std::uint64_t(1) << (m_depth % 64);
    if (isObject)
        m_objectBits[m_depth / 64] |= bit;
    else
        m_objectBits[m_depth / 64] &= ~bit;
    ++m_depth;
    m_token = std::string_view(m_pos, 1);
    m_tokenType = type;
    ++m_pos;
    m_state = isObject ? State::AfterOpenObject : State::AfterOpenArray;
}

// The caller has already matched the bracket with the innermost container. A closed container
// counts as a finished value of its parent, hence the state; at depth zero only the end of the
// text may follow.
void JsonReader::PopContainer(JsonTokenType type)
{
    --m_depth;
    m_token = std::string_view(m_pos, 1);
    m_tokenType = type;
    ++m_pos;
    m_state = State::AfterValue;
}

// Starts on the opening quotation mark and serves both values and names, so the callers set the
// token type. Escape sequences are checked but not decoded.
void JsonReader::ReadString()
{
    const char* p = m_pos + 1;
    const char* const end = m_end;
    bool escape = false;
    for (;;) {
#ifdef __SSE2__
        // Sixteen bytes at a time up to the first quotation mark, reverse solidus, control
        // character or non-ASCII byte.
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // SSE2 has no unsigned byte comparison, so control characters are found with a
            // maximum: max(v, 0x1F) equals 0x1F only for bytes up to 0x1F.
            const __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F)));
            // The sign bits of v itself add every byte from 0x80 up, so multi-byte characters are
            // also left to the checks below.
            const unsigned mask = unsigned(_mm_movemask_epi8(special)) | unsigned(_mm_movemask_epi8(v));
            if (mask != 0) {
                p += __builtin_ctz(mask);
                // The hit lies inside the block just loaded, so the end check can be skipped.
                goto special;
            }
            p += 16;
        }
#endif
        while (end - p >= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, p, 8);
            // Leaves p at the start of the chunk, not at the hit. The checks below then advance
            // over one character and the outer loop tries again.
            if (NeedsAttention(chunk))
                break;
            p += 8;
        }
        if (p >= end)
            FailInString("Ожидалась закрывающая кавычка строки", p);
#ifdef __SSE2__
    special:
#endif
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"')
            break;
        if (c == '\\') {
            escape = true;
            if (p + 1 >= end)
                FailInString("Ожидалась закрывающая кавычка строки", end);
            switch (p[1]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                p += 2;
                break;
            case 'u':
                for (int i = 2; i < 6; ++i) {
                    if (p + i >= end || !IsHexDigit(p[i]))
                        FailInString("Ожидалась шестнадцатеричная цифра в \\uXXXX", p + i);
                }
                p += 6;
                break;
            default:
                FailInString("Ожидалась escape-последовательность \\\", \\\\, \\/, \\b, \\f, \\n, \\r, \\t или \\uXXXX", p + 1);
            }
        } else if (c < 0x20) {
            // Raw line breaks end up here too, so a string never spans lines.
            FailInString("Ожидался символ строки", p);
        } else if (c >= 0xC2 && c < 0xE0 && end - p >= 2 && (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) {
            p += 2; // the common two-byte sequence
        } else if (c >= 0x80) {
            // Also receives 0xC0 and 0xC1, which can only begin overlong forms, and two-byte
            // sequences that are cut short.
            const int length = Platform::Utf8::ValidSequenceLength(p, end);
            if (length == 0)
                FailInString("Ожидалась корректная последовательность UTF-8", p);
            p += length;
        } else {
            ++p;
        }
    }
    // The view leaves out both quotation marks: for "ab" p stands 3 bytes after the opening mark,
    // giving length 2. Escape sequences stay as written, and the flag tells the user of the token
    // that they are there.
    m_token = std::string_view(m_pos + 1, std::size_t(p - m_pos - 1));
    m_tokenHasEscape = escape;
    m_pos = p + 1;
}

void JsonReader::ReadNumber()
{
    const char* p = m_pos;
    const char* const end = m_end;
    if (*p == '-') {
        ++p;
        if (p >= end || !IsDigit(*p))
            Fail("Ожидалась цифра после '-'", p);
    }
    // A leading zero must stand alone, so "0", "-0" and "0.5" pass while "01" fails at the 1.
    if (*p == '0') {
        ++p;
        if (p < end && IsDigit(*p))
            Fail("Ожидался конец числа после ведущего '0'", p);
    } else {
        while (p < end && IsDigit(*p))
            ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p >= end || !IsDigit(*p))
            Fail("Ожидалась цифра после '.'", p);
        while (p < end && IsDigit(*p))
            ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (p >= end || !IsDigit(*p))
            Fail("Ожидалась цифра в показателе степени", p);
        while (p < end && IsDigit(*p))
            ++p;
    }
    // The number stays text, so no precision or range is lost. What follows is not checked here:
    // "12x" yields the token 12, and the next Read fails at the x.
    m_token = std::string_view(m_pos, std::size_t(p - m_pos));
    m_tokenType = JsonTokenType::Number;
    m_pos = p;
}

void JsonReader::ReadLiteral(std::string_view literal, JsonTokenType type)
{
    // Comparing byte by byte puts the error at the first wrong one: "trux" fails at the x, and
    // "tr" at the end of the text.
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (m_pos + i >= m_end || m_pos[i] != literal[i]) {
            const QString expected = QStringLiteral("Ожидался литерал %1").arg(QLatin1String(literal.data(), qsizetype(literal.size())));
            Fail(expected.toUtf8().constData(), m_pos + i);
        }
    }
    m_token = std::string_view(m_pos, literal.size());
    m_tokenType = type;
    m_pos += literal.size();
}

void JsonReader::ReadValue(const char* expectedValue)
{
    if (m_pos >= m_end)
        Fail(expectedValue, m_pos);
    switch (*m_pos) {
    case '{':
        PushContainer(true, JsonTokenType::StartObject);
        // Returns rather than breaks, because PushContainer has set the state for the container's
        // first item, and the assignment after the switch would overwrite it.
        return;
    case '[':
        PushContainer(false, JsonTokenType::StartArray);
        return;
    case '"':
        ReadString();
        m_tokenType = JsonTokenType::String;
        break;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        ReadNumber();
        break;
    case 't':
        ReadLiteral("true", JsonTokenType::True);
        break;
    case 'f':
        ReadLiteral("false", JsonTokenType::False);
        break;
    case 'n':
        ReadLiteral("null", JsonTokenType::Null);
        break;
    default:
        Fail(expectedValue, m_pos);
    }
    m_state = State::AfterValue;
}

void JsonReader::ReadPropertyName(const char* expected)
{
    if (m_pos >= m_end || *m_pos != '"')
        Fail(expected, m_pos);
    ReadString();
    m_tokenType = JsonTokenType::PropertyName;
    m_state = State::AfterName;
}

// Returns true with one token, or false once the single top-level value has ended and nothing
// follows it. For {"a":1} the calls give StartObject, PropertyName a, Number 1, EndObject and then
// false; commas and colons produce no token.
bool JsonReader::Read()
{
    // Only ReadString sets this flag, so without the reset a number after an escaped string would
    // still carry it.
    m_tokenHasEscape = false;
    for (;;) {
        SkipWhiteSpace();
        switch (m_state) {
        case State::Start:
            if (m_pos >= m_end)
                FailMessage(QStringLiteral("Ожидалось значение JSON, найден конец текста: текст не содержит ни одного токена JSON."), m_pos);
            ReadValue("Ожидалось значение JSON");
            return true;
        case State::AfterOpenArray:
            if (m_pos < m_end && *m_pos == ']') {
                PopContainer(JsonTokenType::EndArray);
                return true;
            }
            ReadValue("Ожидалось значение JSON или ']'");
            return true;
        case State::AfterArrayComma:
            // Unlike right after '[', a closing bracket is not accepted here, so "[1,]" is an
            // error at the ']'.
            ReadValue("Ожидалось значение JSON после ','");
            return true;
        case State::AfterOpenObject:
            if (m_pos < m_end && *m_pos == '}') {
                PopContainer(JsonTokenType::EndObject);
                return true;
            }
            ReadPropertyName("Ожидалось имя свойства в кавычках или '}'");
            return true;
        case State::AfterObjectComma:
            ReadPropertyName("Ожидалось имя свойства в кавычках после ','");
            return true;
        case State::AfterName:
            if (m_pos >= m_end || *m_pos != ':')
                Fail("Ожидалось ':' после имени свойства", m_pos);
            // The colon and the value are taken in the same call, so white space has to be skipped
            // again between them.
            ++m_pos;
            SkipWhiteSpace();
            ReadValue("Ожидалось значение JSON после ':'");
            return true;
        case State::AfterValue: {
            if (m_depth == 0) {
                if (m_pos < m_end)
                    Fail("Ожидался конец текста после значения JSON", m_pos);
                m_state = State::Done;
                m_tokenType = JsonTokenType::None;
                m_token = {};
                return false;
            }
            const bool inObject = InObject();
            if (m_pos < m_end) {
                if (*m_pos == ',') {
                    ++m_pos;
                    m_state = inObject ? State::AfterObjectComma : State::AfterArrayComma;
                    // Loops instead of returning, so the same call skips white space and reads the
                    // item after the comma.
                    continue;
                }
                if (*m_pos == (inObject ? '}' : ']')) {
                    PopContainer(inObject ? JsonTokenType::EndObject : JsonTokenType::EndArray);
                    return true;
                }
            }
            // Reached at the end of the text as well as at a wrong byte, including a bracket of
            // the other kind, as in "[1}".
            Fail(inObject ? "Ожидалась ',' или '}'" : "Ожидалась ',' или ']'", m_pos);
        }
        case State::Done:
            return false;
        }
    }
}

} // namespace Velkaris::Demo::Editor
