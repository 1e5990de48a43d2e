#include "logs/engine/LogLevels.h"

#include "logs/engine/LogDataReader.h"
#include "platform/Errors.h"
#include "platform/FileExtensions.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <array>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Velkaris::Demo::Logs {

QString ToString(LogLevel level)
{
    switch (level) {
    case LogLevel::Other: return QStringLiteral("Other");
    case LogLevel::Trace: return QStringLiteral("Trace");
    case LogLevel::Debug: return QStringLiteral("Debug");
    case LogLevel::Info: return QStringLiteral("Info");
    case LogLevel::Warning: return QStringLiteral("Warning");
    case LogLevel::Error: return QStringLiteral("Error");
    case LogLevel::Fatal: return QStringLiteral("Fatal");
    case LogLevel::All: return QStringLiteral("All");
    }
    return QString::number(std::int32_t(level));
}

namespace LogLevels {

namespace {

// A structured level key (`level=`, `"severity":`, `@l:` …) and the letters of its value.
constexpr char16_t StructuredLevelPattern[] =
    uR"re((?:^|[\s{,|])["']?(?:@l|level|loglevel|log_level|severity|severityText|log\.level)["']?\s*[:=]\s*["']?(?<level>[A-Za-z]+)\b)re";
// A level word at the head of a line (after a date, a time and up to four bracketed
// fields), right after "[" (and an optional time), or right after "|".
constexpr char16_t HeaderLevelPattern[] =
    uR"re((?:^\s*(?:(?:\d{4}[-/.]\d\d[-/.]\d\d[T ]+)?\d\d:\d\d:\d\d[\d.,Z:+-]*\s+)?(?:\[[^\]\r\n]{1,64}\]\s*){0,4}|\[\s*(?:\d\d:\d\d:\d\d[\d.,]*\s+)?|\|\s*)(?<level>trc|trce|trace|vrb|verbose|dbg|dbug|debug|inf|info|information|notice|wrn|warn|warning|err|error|fail|ftl|fatal|crit|critical|panic)(?=$|[\s\]|):,;-]))re";
// The header pattern split at its alternation, for ASCII lines: its first branch can match
// only at the start of the line, the other two only at a "[" or "|". Tried as "the first
// branch at 0, else the others from 0 on", they find the same first match as the whole
// pattern, but the engine can skip to the next "[" or "|" instead of trying every position.
// The general path keeps the whole pattern, and a property test holds the two paths to the
// same answers.
constexpr char16_t HeaderHeadPattern[] =
    uR"re(^\s*(?:(?:\d{4}[-/.]\d\d[-/.]\d\d[T ]+)?\d\d:\d\d:\d\d[\d.,Z:+-]*\s+)?(?:\[[^\]\r\n]{1,64}\]\s*){0,4}(?<level>trc|trce|trace|vrb|verbose|dbg|dbug|debug|inf|info|information|notice|wrn|warn|warning|err|error|fail|ftl|fatal|crit|critical|panic)(?=$|[\s\]|):,;-]))re";
constexpr char16_t HeaderBracketPattern[] =
    uR"re((?:\[\s*(?:\d\d:\d\d:\d\d[\d.,]*\s+)?|\|\s*)(?<level>trc|trce|trace|vrb|verbose|dbg|dbug|debug|inf|info|information|notice|wrn|warn|warning|err|error|fail|ftl|fatal|crit|critical|panic)(?=$|[\s\]|):,;-]))re";
// A line that begins with a date in year-month-day order and a time.
constexpr char16_t DatedHeaderPattern[] = uR"re(^\s*\[?\d{4}[-/.]\d\d[-/.]\d\d[T ]\d\d:\d\d:\d\d\b)re";

constexpr qsizetype WindowLength = 1024;
constexpr qsizetype HeaderWindowLength = 256;
constexpr qsizetype LongestLevelWord = 11;

enum PatternId {
    Structured,
    Header,
    Dated,
    // The forms for windows of ASCII text only (see ClassifyAscii).
    StructuredAscii,
    HeaderHead,
    HeaderBracket,
    PatternCount,
};

// How a pattern is compiled: for any text (UTF-16 with Unicode classes, where a lone
// surrogate matches nothing and fails nothing), or for ASCII text only, where Unicode
// classes and code-unit classes agree and the engine runs faster without decoding.
enum class Subject { AnyText, AsciiOnly };

struct Pattern
{
    pcre2_code* code = nullptr;
    bool jit = false;
    std::uint32_t levelGroup = 0; // 0: no named group
};

struct Patterns
{
    std::array<Pattern, PatternCount> items;

    Patterns()
    {
        Compile(items[Structured], StructuredLevelPattern, true, Subject::AnyText);
        Compile(items[Header], HeaderLevelPattern, true, Subject::AnyText);
        Compile(items[Dated], DatedHeaderPattern, false, Subject::AnyText);
        Compile(items[StructuredAscii], StructuredLevelPattern, true, Subject::AsciiOnly);
        Compile(items[HeaderHead], HeaderHeadPattern, true, Subject::AsciiOnly);
        Compile(items[HeaderBracket], HeaderBracketPattern, true, Subject::AsciiOnly);
    }
    ~Patterns()
    {
        for (Pattern& pattern : items)
            pcre2_code_free(pattern.code);
    }

    template <std::size_t N>
    static void Compile(Pattern& pattern, const char16_t (&source)[N], bool ignoreCase, Subject subject)
    {
        // UTF with invalid-UTF matching: a lone surrogate in a line is a character that
        // matches nothing, never an error. UCP: \d, \s and \b follow Unicode.
        std::uint32_t options = subject == Subject::AnyText ? PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF : 0;
        if (ignoreCase)
            options |= PCRE2_CASELESS;
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        pattern.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), N - 1, options, &errorCode, &errorOffset, nullptr);
        if (pattern.code == nullptr)
            std::abort(); // the patterns are constants: a failure here is a build fault
        pattern.jit = pcre2_jit_compile(pattern.code, PCRE2_JIT_COMPLETE) == 0;
        const int group = pcre2_substring_number_from_name(pattern.code, reinterpret_cast<PCRE2_SPTR>(u"level"));
        pattern.levelGroup = group > 0 ? std::uint32_t(group) : 0;
    }
};

const Patterns& ThePatterns()
{
    static const Patterns patterns;
    return patterns;
}

// One match-data block per pattern and thread, made on the thread's first match and kept,
// so that matching allocates nothing afterwards.
struct ThreadMatchData
{
    std::array<pcre2_match_data*, PatternCount> blocks{};
    ~ThreadMatchData()
    {
        for (pcre2_match_data* block : blocks)
            pcre2_match_data_free(block);
    }
    pcre2_match_data* For(PatternId id)
    {
        if (blocks[id] == nullptr)
            blocks[id] = pcre2_match_data_create_from_pattern(ThePatterns().items[id].code, nullptr);
        return blocks[id];
    }
};

thread_local ThreadMatchData t_matchData;

struct Match
{
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype levelStart = 0;
    qsizetype levelEnd = 0;
};

std::optional<Match> FirstMatch(PatternId id, QStringView subject)
{
    const Pattern& pattern = ThePatterns().items[id];
    pcre2_match_data* data = t_matchData.For(id);
    const auto* units = reinterpret_cast<PCRE2_SPTR>(subject.utf16());
    const auto length = PCRE2_SIZE(subject.size());
    const int rc = pattern.jit ? pcre2_jit_match(pattern.code, units, length, 0, 0, data, nullptr)
                               : pcre2_match(pattern.code, units, length, 0, 0, data, nullptr);
    if (rc < 0)
        return std::nullopt; // no match, or a limit: either way no level
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    Match match{qsizetype(ovector[0]), qsizetype(ovector[1]), 0, 0};
    if (pattern.levelGroup != 0 && ovector[2 * pattern.levelGroup] != PCRE2_UNSET) {
        match.levelStart = qsizetype(ovector[2 * pattern.levelGroup]);
        match.levelEnd = qsizetype(ovector[2 * pattern.levelGroup + 1]);
    }
    return match;
}

bool IsAscii(QStringView text) noexcept
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    for (; end - p >= 8; p += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) != 0xFFFF)
            return false;
    }
#endif
    for (; p < end; ++p) {
        if (*p >= 0x80)
            return false;
    }
    return true;
}

constexpr char16_t AsciiLower(char16_t c) noexcept
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

bool IsAsciiLetter(char16_t c) noexcept
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Whether the ASCII text holds "@l", "level" or "severity", ignoring case: every key of
// the structured pattern contains one of them, so without one the pattern cannot match.
// The first two letters of a key ("@l", "le", "se") pick the places worth a closer look.
bool ContainsStructuredKey(QStringView text) noexcept
{
    const char16_t* p = text.utf16();
    const qsizetype size = text.size();
    const auto matchesAt = [&](qsizetype i, const char* key, qsizetype length) {
        if (i + length > size)
            return false;
        for (qsizetype k = 2; k < length; ++k) {
            if (AsciiLower(p[i + k]) != char16_t(key[k]))
                return false;
        }
        return true;
    };
    const auto candidateAt = [&](qsizetype i) {
        const char16_t first = AsciiLower(p[i]);
        const char16_t second = AsciiLower(p[i + 1]);
        return (first == u'@' && second == u'l') || (first == u'l' && second == u'e' && matchesAt(i, "level", 5))
               || (first == u's' && second == u'e' && matchesAt(i, "severity", 8));
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight places at a time: a letter pair that can begin a key, then a closer look.
    const __m128i caseBit = _mm_set1_epi16(0x20);
    for (; size - i >= 9; i += 8) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i hereLower = _mm_or_si128(here, caseBit);
        const __m128i nextLower = _mm_or_si128(next, caseBit);
        const __m128i nextE = _mm_cmpeq_epi16(nextLower, _mm_set1_epi16(u'e'));
        const __m128i startsKey = _mm_or_si128(
            _mm_and_si128(_mm_cmpeq_epi16(here, _mm_set1_epi16(u'@')), _mm_cmpeq_epi16(nextLower, _mm_set1_epi16(u'l'))),
            _mm_and_si128(nextE, _mm_or_si128(_mm_cmpeq_epi16(hereLower, _mm_set1_epi16(u'l')),
                                              _mm_cmpeq_epi16(hereLower, _mm_set1_epi16(u's')))));
        unsigned mask = unsigned(_mm_movemask_epi8(startsKey));
        while (mask != 0) {
            if (candidateAt(i + __builtin_ctz(mask) / 2))
                return true;
            mask &= mask - 1;
            mask &= mask - 1; // both bytes of the unit
        }
    }
#endif
    for (; i + 1 < size; ++i) {
        const char16_t second = AsciiLower(p[i + 1]);
        if (second != u'l' && second != u'e')
            continue;
        const char16_t first = AsciiLower(p[i]);
        if ((first == u'@' && second == u'l') || (first == u'l' && second == u'e' && matchesAt(i, "level", 5))
            || (first == u's' && second == u'e' && matchesAt(i, "severity", 8)))
            return true;
    }
    return false;
}

bool IsWhiteSpace(QChar c) noexcept
{
    return c.isSpace();
}

QStringView TrimStart(QStringView text) noexcept
{
    qsizetype i = 0;
    while (i < text.size() && IsWhiteSpace(text[i]))
        ++i;
    return text.sliced(i);
}

bool IsAsciiDigit(char16_t c) noexcept
{
    return c >= u'0' && c <= u'9';
}

// What \s is on ASCII text.
bool IsAsciiSpace(char16_t c) noexcept
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// What may follow a level word in the header pattern.
bool IsAllowedAfterLevel(char16_t c) noexcept
{
    return IsAsciiSpace(c) || c == u']' || c == u'|' || c == u')' || c == u':' || c == u',' || c == u';' || c == u'-';
}

// The most common head of a log line, "yyyy-mm-dd hh:mm:ss[.fff…] [WORD] …", decided
// without the engine. There the header pattern's first branch can only match when the text
// right after the bracket (and its blanks) is itself a level word; otherwise the first match
// is the bracket's. Any other shape (a second bracket, a word that is no level, a time
// written another way) is left to the engine. A property test holds this to the pattern.
std::optional<LogLevel> ClassifyDatedBracketHead(QStringView head, bool strict)
{
    const char16_t* p = head.utf16();
    const qsizetype n = head.size();
    qsizetype i = 0;
    const auto digits = [&](int count) {
        for (int k = 0; k < count; ++k, ++i) {
            if (i >= n || !IsAsciiDigit(p[i]))
                return false;
        }
        return true;
    };
    const auto one = [&](std::u16string_view set) {
        if (i >= n || set.find(p[i]) == std::u16string_view::npos)
            return false;
        ++i;
        return true;
    };
    if (!digits(4) || !one(u"-/.") || !digits(2) || !one(u"-/.") || !digits(2) || !one(u"T ") || !digits(2) || !one(u":")
        || !digits(2) || !one(u":") || !digits(2))
        return std::nullopt;
    while (i < n && (IsAsciiDigit(p[i]) || std::u16string_view(u".,Z:+-").find(p[i]) != std::u16string_view::npos))
        ++i;
    if (i >= n || !IsAsciiSpace(p[i]))
        return std::nullopt;
    while (i < n && IsAsciiSpace(p[i]))
        ++i;
    if (i >= n || p[i] != u'[')
        return std::nullopt;
    const qsizetype wordStart = ++i;
    while (i < n && IsAsciiLetter(p[i]))
        ++i;
    const qsizetype wordEnd = i;
    if (wordEnd == wordStart || i >= n || p[i] != u']')
        return std::nullopt;
    ++i;
    while (i < n && IsAsciiSpace(p[i]))
        ++i;
    if (i < n && p[i] == u'[')
        return std::nullopt;
    const qsizetype runStart = i;
    while (i < n && IsAsciiLetter(p[i]))
        ++i;
    if (i > runStart && (i == n || IsAllowedAfterLevel(p[i]))) {
        const LogLevel atHead = ClassifyToken(head.sliced(runStart, i - runStart));
        if (atHead != LogLevel::Other)
            return atHead; // the first branch matches at the start of the line
    }
    if (strict)
        return LogLevel::Other; // any match starts at the bracket or later
    const LogLevel bracketed = ClassifyToken(head.sliced(wordStart, wordEnd - wordStart));
    if (bracketed != LogLevel::Other)
        return bracketed;
    return std::nullopt;
}

std::optional<LogLevel> SyslogLevel(QStringView text) noexcept
{
    if (text.isEmpty() || text[0] != u'<')
        return std::nullopt;
    const qsizetype close = text.first(std::min<qsizetype>(text.size(), 5)).indexOf(u'>');
    if (close < 2)
        return std::nullopt;
    int value = 0;
    for (qsizetype i = 1; i < close; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    if (value > 191)
        return std::nullopt;
    switch (value % 8) {
    case 0:
    case 1:
    case 2:
        return LogLevel::Fatal;
    case 3:
        return LogLevel::Error;
    case 4:
        return LogLevel::Warning;
    case 5:
    case 6:
        return LogLevel::Info;
    default:
        return LogLevel::Debug;
    }
}

} // namespace

bool IsLogPath(QStringView path)
{
    return Platform::HasExtension(path, u".log");
}

LogLevel ClassifyToken(QStringView word)
{
    const qsizetype length = word.size();
    if (length == 0 || length > LongestLevelWord)
        return LogLevel::Other;
    char16_t upper[LongestLevelWord] = {};
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = word[i].unicode();
        upper[i] = c < 0x80 ? (c >= u'a' && c <= u'z' ? char16_t(c - 32) : c) : char16_t(QChar::toUpper(c));
    }
    const std::u16string_view word16(upper, std::size_t(length));
    const auto is = [&](std::u16string_view candidate) { return candidate == word16; };
    switch (upper[0]) {
    case u'T':
        if (is(u"TRC") || is(u"TRCE") || is(u"TRACE"))
            return LogLevel::Trace;
        break;
    case u'V':
        if (is(u"VRB") || is(u"VERBOSE"))
            return LogLevel::Trace;
        break;
    case u'D':
        if (is(u"DBG") || is(u"DBUG") || is(u"DEBUG"))
            return LogLevel::Debug;
        break;
    case u'I':
        if (is(u"INF") || is(u"INFO") || is(u"INFORMATION"))
            return LogLevel::Info;
        break;
    case u'N':
        if (is(u"NOTICE"))
            return LogLevel::Info;
        break;
    case u'W':
        if (is(u"WRN") || is(u"WARN") || is(u"WARNING"))
            return LogLevel::Warning;
        break;
    case u'E':
        if (is(u"ERR") || is(u"ERROR"))
            return LogLevel::Error;
        break;
    case u'F':
        if (is(u"FAIL"))
            return LogLevel::Error;
        if (is(u"FTL") || is(u"FATAL"))
            return LogLevel::Fatal;
        break;
    case u'C':
        if (is(u"CRIT") || is(u"CRITICAL"))
            return LogLevel::Fatal;
        break;
    case u'P':
        if (is(u"PANIC"))
            return LogLevel::Fatal;
        break;
    default:
        break;
    }
    return LogLevel::Other;
}

LogLevel ClassifyAsciiMatch(QStringView match)
{
    qsizetype start = match.size();
    while (start > 0 && IsAsciiLetter(match[start - 1].unicode()))
        --start;
    return ClassifyToken(match.sliced(start));
}

LogLevel ClassifyAscii(QStringView window, bool strict, bool isJson)
{
    if (ContainsStructuredKey(window)) {
        const auto match = FirstMatch(StructuredAscii, window);
        if (match && (!strict || match->start == 0 || isJson))
            return ClassifyAsciiMatch(window.sliced(match->start, match->end - match->start));
    }
    if (isJson)
        return LogLevel::Other;
    const QStringView head = window.first(std::min(window.size(), HeaderWindowLength));
    if (const auto level = ClassifyDatedBracketHead(head, strict))
        return *level;
    auto match = FirstMatch(HeaderHead, head);
    if (!match)
        match = FirstMatch(HeaderBracket, head);
    if (!match || (strict && match->start != 0))
        return LogLevel::Other;
    return ClassifyAsciiMatch(window.sliced(match->start, match->end - match->start));
}

LogLevel ClassifyUnicode(QStringView window, bool strict, bool isJson)
{
    // a. The structured key decides when its match is taken.
    const auto structured = FirstMatch(Structured, window);
    std::optional<Match> taken;
    if (structured && (!strict || structured->start == 0 || isJson))
        taken = structured;
    // b. Otherwise the header word, in the first 256 characters.
    if (!taken) {
        if (isJson)
            return LogLevel::Other;
        const auto header = FirstMatch(Header, window.first(std::min(window.size(), HeaderWindowLength)));
        if (!header || (strict && header->start != 0))
            return LogLevel::Other;
        taken = header;
    }
    // c.
    return ClassifyToken(window.sliced(taken->levelStart, taken->levelEnd - taken->levelStart));
}

LogLevel Classify(QStringView text, bool strict)
{
    if (text.isEmpty())
        return LogLevel::Other;
    // A syslog priority.
    if (const auto level = SyslogLevel(text))
        return *level;
    const QStringView window = text.first(std::min(text.size(), WindowLength));
    const QStringView rest = TrimStart(text);
    const bool isJson = !rest.isEmpty() && rest[0] == u'{';
    // And 5.
    return IsAscii(window) ? ClassifyAscii(window, strict, isJson) : ClassifyUnicode(window, strict, isJson);
}

bool IsDatedHeader(QStringView text)
{
    return FirstMatch(Dated, text).has_value();
}

bool StartsRecord(QStringView line)
{
    return IsDatedHeader(line) || Classify(line, true) != LogLevel::Other;
}

bool HasLogRecords(const QString& path, std::optional<TextEncodingKind> encoding, const std::stop_token& token)
{
    // The first page.
    LogPage page;
    {
        const Platform::UniqueFd file = LogDataReader::Open(path);
        const TextEncodingKind kind = LogDataReader::DetectEncoding(file.Get(), encoding);
        const LogDataReader reader(file.Get(), kind);
        page = reader.ReadPage(FileOffset(0), 32, 16384, 16384, token);
    }
    const auto& rows = page.RowList();
    // Binary content is not a log.
    for (const LogRow& row : rows) {
        if (row.Text.contains(QChar(u'\0')))
            return false;
    }
    // To 5.
    int recognised = 0;
    int nonBlank = 0;
    for (const LogRow& row : rows) {
        if (row.ContinuesLine)
            continue;
        const QStringView trimmed = TrimStart(row.Text);
        if (trimmed.isEmpty())
            continue;
        ++nonBlank;
        if (Classify(trimmed, false) == LogLevel::Other) {
            if (IsDatedHeader(trimmed))
                ++recognised;
            continue;
        }
        qsizetype close = -1;
        if (trimmed[0] == u'<')
            close = trimmed.first(std::min<qsizetype>(trimmed.size(), 5)).indexOf(u'>');
        else if (trimmed[0] == u'[')
            close = trimmed.first(std::min<qsizetype>(trimmed.size(), 32)).indexOf(u']');
        // A level in a bracketed prefix of its own is a log's mark.
        if (close > 0 && Classify(trimmed.first(close + 1), false) != LogLevel::Other)
            return true;
        ++recognised;
    }
    return recognised >= 2 && 2 * recognised >= nonBlank;
}

} // namespace LogLevels

} // namespace Velkaris::Demo::Logs
