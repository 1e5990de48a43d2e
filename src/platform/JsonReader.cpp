/*
 * Turns UTF-8 JSON text into a tree of JsonValue nodes in one forward pass, and raises a Json
 * error with line and byte position at the first violation. ParseJson runs a Parser whose single
 * cursor is shared by its methods: ParseValue picks a branch by the first byte, and objects and
 * arrays call back into it for their contents. Each method leaves the cursor just past what it
 * consumed, so the next one continues from there. Strings are copied out of the input, and numbers
 * are stored as signed, unsigned or floating values depending on sign and size.
 */
#include "platform/JsonReader.h"

#include "platform/Errors.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <array>
#include <charconv>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Velkaris::Demo::Platform {

// Scans the members in document order, so with duplicate names the first one wins; the parser
// keeps duplicates and does not refuse them. The pointer leads into this value's own vector and is
// valid only while that vector is unchanged.
const JsonValue* JsonValue::Find(std::string_view name) const
{
    for (const JsonMember& member : members) {
        if (member.name == name)
            return &member.value;
    }
    return nullptr;
}

namespace {

// A strict recursive-descent parser; recursion is bounded by the depth limit.
class Parser
{
public:
    // Keeps pointers into the caller's buffer and does not copy it, so the bytes must stay alive
    // and unchanged until ParseDocument returns.
    Parser(QByteArrayView utf8, int maxDepth)
        : m_begin(utf8.data()), m_pos(utf8.data()), m_end(utf8.data() + utf8.size()), m_maxDepth(maxDepth)
    {
    }

    JsonValue ParseDocument()
    {
        // A leading UTF-8 byte order mark is skipped. The length is tested first because Byte does
        // no bounds check.
        if (m_end - m_pos >= 3 && Byte(0) == 0xEF && Byte(1) == 0xBB && Byte(2) == 0xBF)
            m_pos += 3;
        SkipWhiteSpace();
        if (m_pos == m_end)
            Fail(QStringLiteral("документ пуст"));
        JsonValue root;
        // The root starts at depth 0 and each container adds one before it is checked: with a
        // limit of 1, [1] is accepted and [[1]] is refused.
        ParseValue(root, 0);
        SkipWhiteSpace();
        if (m_pos != m_end)
            Fail(QStringLiteral("после корневого значения есть другие данные"));
        return root;
    }

private:
    // The cast matters where char is signed: a byte such as 0xEF would otherwise compare as
    // negative. The caller must know that the byte lies before m_end.
    unsigned char Byte(std::ptrdiff_t ahead) const { return static_cast<unsigned char>(m_pos[ahead]); }

    [[noreturn]] void Fail(const QString& reason) const
    {
        qsizetype line = 1;
        const char* lineStart = m_begin;
        for (const char* p = m_begin; p < m_pos; ++p) {
            if (*p == '\n') {
                ++line;
                lineStart = p + 1;
            }
        }
        ThrowError(ErrorKind::Json, QStringLiteral("Некорректный JSON (строка %1, байт %2): %3.")
                                        .arg(line)
                                        .arg(qsizetype(m_pos - lineStart) + 1)
                                        .arg(reason));
    }

    static bool IsWhiteSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    void SkipWhiteSpace()
    {
        const char* p = m_pos;
        // Testing one byte first keeps the frequent case of no white space away from the vector
        // setup.
        if (p < m_end && IsWhiteSpace(*p)) {
            ++p;
#if defined(__SSE2__)
            // Indentation comes in runs; they are passed sixteen bytes at a time.
            const __m128i space = _mm_set1_epi8(' ');
            const __m128i newLine = _mm_set1_epi8('\n');
            const __m128i carriageReturn = _mm_set1_epi8('\r');
            const __m128i tab = _mm_set1_epi8('\t');
            while (m_end - p >= 16) {
                const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, space), _mm_cmpeq_epi8(chunk, newLine)),
                                                   _mm_or_si128(_mm_cmpeq_epi8(chunk, carriageReturn), _mm_cmpeq_epi8(chunk, tab)));
                // The movemask has a bit for each blank byte, so its inverse marks the others. The
                // 0xFFFF mask drops the upper 16 bits, which the inversion sets; without it an
                // all-blank chunk would look as if it ended the run. With four blanks before a
                // quote the lowest set bit is 4, and the cursor moves by 4.
                const unsigned other = ~unsigned(_mm_movemask_epi8(blank)) & 0xFFFFu;
                if (other != 0) {
                    m_pos = p + __builtin_ctz(other);
                    return;
                }
                p += 16;
            }
#endif
            // Handles the last bytes, fewer than sixteen, or the whole run where SSE2 is not
            // available.
            while (p < m_end && IsWhiteSpace(*p))
                ++p;
        }
        m_pos = p;
    }

    void Expect(char c, const char* what)
    {
        SkipWhiteSpace();
        if (m_pos == m_end || *m_pos != c)
            Fail(m_pos == m_end ? QStringLiteral("документ оборван") : QStringLiteral("ожидалось %1").arg(QLatin1String(what)));
        ++m_pos;
    }

    // Fills a freshly constructed value: the branches set the kind and append to text, members or
    // items without clearing them first. The depth is the number of containers already open around
    // the value.
    void ParseValue(JsonValue& out, int depth)
    {
        SkipWhiteSpace();
        if (m_pos == m_end)
            Fail(QStringLiteral("документ оборван"));
        switch (*m_pos) {
        case '{': ParseObject(out, depth + 1); return;
        case '[': ParseArray(out, depth + 1); return;
        case '"':
            out.kind = JsonValue::Kind::String;
            ParseString(out.text);
            return;
        case 't': ParseLiteral("true", out, JsonValue::Kind::True); return;
        case 'f': ParseLiteral("false", out, JsonValue::Kind::False); return;
        case 'n': ParseLiteral("null", out, JsonValue::Kind::Null); return;
        default:
            if (*m_pos == '-' || (*m_pos >= '0' && *m_pos <= '9')) {
                ParseNumber(out);
                return;
            }
            Fail(QStringLiteral("недопустимый символ"));
        }
    }

    // Runs before the opening bracket is consumed, so an error points at that bracket. It also
    // bounds the native stack, since ParseObject and ParseArray are where the recursion deepens.
    void EnterContainer(int depth) const
    {
        if (depth > m_maxDepth)
            Fail(QStringLiteral("глубина вложенности превышает %1").arg(m_maxDepth));
    }

    void ParseObject(JsonValue& out, int depth)
    {
        EnterContainer(depth);
        out.kind = JsonValue::Kind::Object;
        ++m_pos;
        SkipWhiteSpace();
        if (m_pos < m_end && *m_pos == '}') {
            ++m_pos;
            return;
        }
        const bool hinted = depth < HintedDepths;
        // Reserves as many members as the last non-empty object at this depth had, or 8 when there
        // is no sample yet or the depth is beyond the table.
        out.members.reserve(hinted && m_memberHint[depth] ? m_memberHint[depth] : 8);
        for (;;) {
            // A name is required here after a comma too, so a trailing comma as in {"a":1,} is
            // refused.
            SkipWhiteSpace();
            if (m_pos == m_end || *m_pos != '"')
                Fail(m_pos == m_end ? QStringLiteral("документ оборван") : QStringLiteral("ожидалось имя свойства"));
            // The reference stays valid through the nested parse, because that grows only the
            // vectors inside member.value and not this one.
            JsonMember& member = out.members.emplace_back();
            ParseString(member.name);
            Expect(':', "«:»");
            ParseValue(member.value, depth);
            SkipWhiteSpace();
            if (m_pos < m_end && *m_pos == ',') {
                ++m_pos;
                continue;
            }
            Expect('}', "«,» или «}»");
            if (hinted)
                m_memberHint[depth] = std::uint16_t(std::min<std::size_t>(out.members.size(), MaxHint));
            return;
        }
    }

    void ParseArray(JsonValue& out, int depth)
    {
        EnterContainer(depth);
        out.kind = JsonValue::Kind::Array;
        ++m_pos;
        SkipWhiteSpace();
        if (m_pos < m_end && *m_pos == ']') {
            ++m_pos;
            return;
        }
        const bool hinted = depth < HintedDepths;
        if (hinted && m_itemHint[depth])
            out.items.reserve(m_itemHint[depth]);
        for (;;) {
            // After a comma another value must follow, so in [1,] the closing bracket reaches
            // ParseValue and is refused as an invalid character.
            ParseValue(out.items.emplace_back(), depth);
            SkipWhiteSpace();
            if (m_pos < m_end && *m_pos == ',') {
                ++m_pos;
                continue;
            }
            Expect(']', "«,» или «]»");
            if (hinted)
                m_itemHint[depth] = std::uint16_t(std::min<std::size_t>(out.items.size(), MaxHint));
            return;
        }
    }

    // Compares just the length of the word. In [trueX] the literal is accepted, and the X then
    // fails as neither a comma nor a closing bracket.
    void ParseLiteral(std::string_view word, JsonValue& out, JsonValue::Kind kind)
    {
        if (std::size_t(m_end - m_pos) < word.size() || std::string_view(m_pos, word.size()) != word)
            Fail(QStringLiteral("недопустимое значение"));
        m_pos += word.size();
        out.kind = kind;
    }

    // A plain integer of up to 18 digits (every id, size and time in a profile) without
    // the general path; anything else is left to ParseNumber.
    bool TryParseShortInteger(JsonValue& out)
    {
        const char* p = m_pos;
        const bool negative = *p == '-';
        if (negative)
            ++p;
        const char* digits = p;
        // Eighteen digits give at most 999999999999999999, which is below 2^63, so neither the
        // accumulation nor the later negation can overflow.
        const char* limit = m_end - p > 18 ? p + 18 : m_end;
        std::uint64_t value = 0;
        // Converting to unsigned turns characters below '0' into huge numbers, so one comparison
        // covers both ends of the digit range.
        while (p < limit && unsigned(*p - '0') <= 9) {
            value = value * 10 + unsigned(*p - '0');
            ++p;
        }
        const std::ptrdiff_t count = p - digits;
        // No digits, or a leading zero as in 012: m_pos has not moved, so ParseNumber reads the
        // number again from its start and reports the error.
        if (count == 0 || (count > 1 && *digits == '0'))
            return false;
        // A nineteenth digit, a fraction or an exponent means that the number is not complete here
        // and needs the general path.
        if (p < m_end && (unsigned(*p - '0') <= 9 || *p == '.' || *p == 'e' || *p == 'E'))
            return false;
        // Only numbers below zero become Integer: -42 is Integer, while 42 and -0 are Unsigned.
        // Code reading the value must therefore look at the kind before choosing a field.
        if (negative && value != 0) {
            out.kind = JsonValue::Kind::Integer;
            out.integer = -std::int64_t(value);
        } else {
            out.kind = JsonValue::Kind::Unsigned;
            out.unsignedValue = value;
        }
        m_pos = p;
        return true;
    }

    // Checks the JSON grammar by hand before converting, because std::from_chars is more lenient:
    // it would accept 012 or "1." as they stand. The local p runs ahead while m_pos stays at the
    // start, and m_pos moves only on success or to mark the place of an error.
    void ParseNumber(JsonValue& out)
    {
        if (TryParseShortInteger(out))
            return;
        const char* start = m_pos;
        const char* p = m_pos;
        auto digits = [&] {
            const char* first = p;
            while (p < m_end && *p >= '0' && *p <= '9')
                ++p;
            return p - first;
        };
        if (*p == '-')
            ++p;
        if (p < m_end && *p == '0') {
            // After a leading zero only a fraction, an exponent or the end of the number may
            // follow.
            ++p;
            if (p < m_end && *p >= '0' && *p <= '9') {
                m_pos = p;
                Fail(QStringLiteral("число с ведущим нулём"));
            }
        } else if (digits() == 0) {
            m_pos = p;
            Fail(QStringLiteral("некорректное число"));
        }
        bool integer = true;
        if (p < m_end && *p == '.') {
            ++p;
            integer = false;
            if (digits() == 0) {
                m_pos = p;
                Fail(QStringLiteral("некорректное число"));
            }
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            ++p;
            integer = false;
            if (p < m_end && (*p == '+' || *p == '-'))
                ++p;
            if (digits() == 0) {
                m_pos = p;
                Fail(QStringLiteral("некорректное число"));
            }
        }
        // Integers reach this point with 19 digits or more. 18446744073709551615 still fits the
        // unsigned type; one more makes from_chars report a range error, and the number falls
        // through to the double conversion below.
        if (integer) {
            if (*start == '-') {
                std::int64_t value = 0;
                if (std::from_chars(start, p, value).ec == std::errc()) {
                    if (value == 0) {
                        out.kind = JsonValue::Kind::Unsigned;
                        out.unsignedValue = 0;
                    } else {
                        out.kind = JsonValue::Kind::Integer;
                        out.integer = value;
                    }
                    m_pos = p;
                    return;
                }
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(start, p, value).ec == std::errc()) {
                    out.kind = JsonValue::Kind::Unsigned;
                    out.unsignedValue = value;
                    m_pos = p;
                    return;
                }
            }
            // Beyond 64 bits: kept as a double, which integer members refuse.
        }
        double value = 0;
        const auto result = std::from_chars(start, p, value);
        // Reached by numbers too large for a double, such as 1e400. m_pos is still at the first
        // character of the number, so the error points there.
        if (result.ec != std::errc()) {
            Fail(QStringLiteral("число вне допустимого диапазона"));
        }
        out.kind = JsonValue::Kind::Float;
        out.floating = value;
        m_pos = p;
    }

    // Spreads the code point over one to four bytes, six bits in each continuation byte: U+20AC
    // becomes E2 82 AC. Surrogates must not be passed in; ParseEscape refuses or combines them
    // beforehand.
    static void AppendUtf8(std::string& out, char32_t cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    char16_t ParseHex4()
    {
        if (m_end - m_pos < 4)
            Fail(QStringLiteral("документ оборван"));
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_pos++;
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= char16_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= char16_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= char16_t(c - 'A' + 10);
            else
                Fail(QStringLiteral("некорректная escape-последовательность \\u"));
        }
        return unit;
    }

    // Starts just past the backslash and appends the decoded character to the text gathered so
    // far.
    void ParseEscape(std::string& out)
    {
        if (m_pos == m_end)
            Fail(QStringLiteral("документ оборван"));
        const char c = *m_pos++;
        switch (c) {
        case '"': out += '"'; return;
        case '\\': out += '\\'; return;
        case '/': out += '/'; return;
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'u': {
            const char16_t unit = ParseHex4();
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                Fail(QStringLiteral("непарная половина суррогатной пары"));
            // A high half must be followed at once by an escaped low half, since neither has a
            // valid UTF-8 form alone.
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (m_end - m_pos < 2 || m_pos[0] != '\\' || m_pos[1] != 'u')
                    Fail(QStringLiteral("непарная половина суррогатной пары"));
                m_pos += 2;
                const char16_t low = ParseHex4();
                if (low < 0xDC00 || low > 0xDFFF)
                    Fail(QStringLiteral("непарная половина суррогатной пары"));
                // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                return;
            }
            // An escaped zero unit is allowed and puts a NUL byte into the text, so the result
            // must be handled by its length and not as a C string.
            AppendUtf8(out, unit);
            return;
        }
        default:
            // Steps back so that the error points at the unknown letter and not past it.
            --m_pos;
            Fail(QStringLiteral("недопустимая escape-последовательность"));
        }
    }

    // Moves past printable ASCII that needs no attention: anything but '"', '\\', control
    // bytes and bytes of multi-byte sequences, sixteen bytes at a time while that many remain.
    void SkipPlainAscii()
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i below = _mm_set1_epi8(0x20); // signed: also true for bytes 0x80 and up
        while (m_end - m_pos >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_pos));
            const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                                 _mm_cmplt_epi8(chunk, below));
            // One bit per byte that needs attention; the lowest set bit is the distance to the
            // first of them, so the cursor stops exactly on it.
            const unsigned mask = unsigned(_mm_movemask_epi8(special));
            if (mask != 0) {
                m_pos += __builtin_ctz(mask);
                return;
            }
            m_pos += 16;
        }
#endif
        // Applies the same test byte by byte to the remainder, or to the whole text without SSE2.
        while (m_pos < m_end) {
            const unsigned char c = Byte(0);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                return;
            ++m_pos;
        }
    }

    // Copies the text in runs: the cursor moves over plain ASCII and valid multi-byte sequences,
    // and one append takes the whole stretch up to a quote, an escape or an error. It appends to
    // out, which the callers pass in empty.
    void ParseString(std::string& out)
    {
        ++m_pos; // opening quote
        for (;;) {
            const char* run = m_pos;
            while (m_pos < m_end) {
                SkipPlainAscii();
                if (m_pos == m_end)
                    break;
                const unsigned char c = Byte(0);
                if (c < 0x80) // '"', '\\' or a control byte
                    break;
                // Multi-byte sequences are validated but stay in the current run, so text outside
                // ASCII does not split the copy.
                const int length = Utf8::ValidSequenceLength(m_pos, m_end);
                if (length == 0)
                    Fail(QStringLiteral("некорректная последовательность UTF-8"));
                m_pos += length;
            }
            // The run has to be stored before the byte that ended it is handled, because an escape
            // appends its own character after it.
            out.append(run, std::size_t(m_pos - run));
            if (m_pos == m_end)
                Fail(QStringLiteral("строка не закрыта"));
            const char c = *m_pos;
            if (c == '"') {
                ++m_pos;
                return;
            }
            if (c == '\\') {
                ++m_pos;
                ParseEscape(out);
                continue;
            }
            // What is left here is a raw byte below 0x20, such as an unescaped newline, which JSON
            // forbids inside strings.
            Fail(QStringLiteral("управляющий символ в строке"));
        }
    }

    const char* m_begin;
    // The cursor stays between m_begin and m_end; the input need not end in a NUL, so reads are
    // preceded by a comparison with m_end.
    const char* m_pos;
    const char* m_end;
    int m_maxDepth;
    // Objects and arrays at one depth usually have the same shape (the entries of a list),
    // so each reserves what the previous one at its depth needed.
    static constexpr int HintedDepths = 16;
    // Caps the hint so that one very long list does not make each later one at its depth reserve
    // as much; longer lists still grow as usual.
    static constexpr std::size_t MaxHint = 64;
    // Indexed by depth, with zero meaning that no non-empty container has finished there yet. A
    // wrong hint costs memory or a reallocation and never changes the result.
    std::array<std::uint16_t, HintedDepths> m_memberHint{};
    std::array<std::uint16_t, HintedDepths> m_itemHint{};
};

} // namespace

// Each call has its own Parser, so calls share no cursor or hints. A maxDepth of 0 admits only a
// scalar root.
JsonValue ParseJson(QByteArrayView utf8, int maxDepth)
{
    return Parser(utf8, maxDepth).ParseDocument();
}

} // namespace Velkaris::Demo::Platform
