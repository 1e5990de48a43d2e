#include "logs/engine/LogLevels.h"

#include "logs/engine/LogDataReader.h"
#include "platform/Errors.h"
#include "platform/FileExtensions.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <array>
#include <string_view>

#if defined(__SSE2__)
#include <immintrin.h>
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

bool IsAsciiText(QStringView text) noexcept
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (; end - p >= 8; p += 8)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(any, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128())) != 0xFFFF)
        return false;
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

// Every key of the structured pattern contains "@l", "level" or "severity" (ASCII case
// ignored), so a window without one cannot match it. The key's first two letters ("@l",
// "le", "se") pick the places worth a closer look.
bool KeyAt(const char16_t* p, qsizetype size, qsizetype i) noexcept
{
    const auto spells = [&](const char* key, qsizetype length) {
        if (i + length > size)
            return false;
        for (qsizetype k = 2; k < length; ++k) {
            if (AsciiLower(p[i + k]) != char16_t(key[k]))
                return false;
        }
        return true;
    };
    switch (AsciiLower(p[i])) {
    case u'@': return AsciiLower(p[i + 1]) == u'l';
    case u'l': return AsciiLower(p[i + 1]) == u'e' && spells("level", 5);
    case u's': return AsciiLower(p[i + 1]) == u'e' && spells("severity", 8);
    default: return false;
    }
}

using WindowScanning::WindowScan;

// The pairs of letters that can begin a key, block by block. Each block gives, per unit,
// whether it is "e", "l", "s" (ASCII case ignored) or "@"; a place begins a candidate when
// its letter and the next one pair up. The next letter may lie in the following block, so
// each block's candidates are settled one block later.
template <int Width>
struct KeyPairs
{
    static_assert(Width == 16 || Width == 32);
    const char16_t* p;
    qsizetype size;
    bool found = false;
    std::uint64_t lsPrev = 0, atPrev = 0, ePrev = 0, lPrev = 0;

    void Settle(qsizetype base, std::uint64_t e, std::uint64_t l) noexcept
    {
        constexpr std::uint64_t All = (std::uint64_t(1) << Width) - 1;
        const std::uint64_t eNext = (ePrev | (e << Width)) >> 1;
        const std::uint64_t lNext = (lPrev | (l << Width)) >> 1;
        std::uint64_t candidates = ((lsPrev & eNext) | (atPrev & lNext)) & All;
        while (candidates != 0 && !found) {
            found = KeyAt(p, size, base + __builtin_ctzll(candidates));
            candidates &= candidates - 1;
        }
    }
    // The masks of the block that begins at unit base.
    void Add(qsizetype base, std::uint64_t e, std::uint64_t l, std::uint64_t s, std::uint64_t at) noexcept
    {
        if (!found)
            Settle(base - Width, e, l);
        lsPrev = l | s;
        atPrev = at;
        ePrev = e;
        lPrev = l;
    }
    void Finish(qsizetype end) noexcept
    {
        if (!found)
            Settle(end - Width, 0, 0);
    }
};

// Both vector scans walk a window in blocks: whole blocks, then the last block's width
// again with the units already seen dropped (or, in a window shorter than one block, a
// zeroed copy: zeros begin no key and pair with nothing). Units are narrowed to bytes,
// which is exact for ASCII; a window with anything else is told apart by the OR of all its
// units and takes the general path whatever the bytes said (no unit above 0x7F narrows to a
// letter or "@", so the key answer stays exact anyway). The block steps are written out in
// each function: a lambda would not be inlined across the AVX2 target attribute.
#if defined(__SSE2__)
WindowScan ScanWindowSse2(const char16_t* p, qsizetype size) noexcept
{
    KeyPairs<16> pairs{p, size};
    __m128i any = _mm_setzero_si128();
    alignas(16) char16_t tail[16] = {};
    qsizetype base = 0;
    const qsizetype blocks = (size + 15) / 16;
    for (qsizetype block = 0; block < blocks; ++block, base += 16) {
        const char16_t* units = p + base;
        int skip = 0;
        if (size - base < 16) {
            if (size >= 16) {
                units = p + size - 16;
                skip = int(16 - (size - base));
            } else {
                std::copy(p, p + size, tail);
                units = tail;
            }
        }
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
        any = _mm_or_si128(any, _mm_or_si128(a, b));
        const __m128i bytes = _mm_packus_epi16(a, b);
        const __m128i lower = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
        const std::uint64_t e = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lower, _mm_set1_epi8('e')))) >> skip;
        const std::uint64_t l = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lower, _mm_set1_epi8('l')))) >> skip;
        const std::uint64_t s = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lower, _mm_set1_epi8('s')))) >> skip;
        const std::uint64_t at = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('@')))) >> skip;
        pairs.Add(base, e, l, s, at);
    }
    pairs.Finish(base);
    const bool ascii =
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(any, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128())) == 0xFFFF;
    return WindowScan{ascii, pairs.found};
}

__attribute__((target("avx2"))) WindowScan ScanWindowAvx2(const char16_t* p, qsizetype size) noexcept
{
    KeyPairs<32> pairs{p, size};
    __m256i any = _mm256_setzero_si256();
    alignas(32) char16_t tail[32] = {};
    qsizetype base = 0;
    const qsizetype blocks = (size + 31) / 32;
    for (qsizetype block = 0; block < blocks; ++block, base += 32) {
        const char16_t* units = p + base;
        int skip = 0;
        if (size - base < 32) {
            if (size >= 32) {
                units = p + size - 32;
                skip = int(32 - (size - base));
            } else {
                std::copy(p, p + size, tail);
                units = tail;
            }
        }
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + 16));
        any = _mm256_or_si256(any, _mm256_or_si256(a, b));
        // The pack works within 128-bit lanes: the permutation puts the bytes in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        const __m256i lower = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
        const std::uint64_t e = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lower, _mm256_set1_epi8('e')))) >> skip;
        const std::uint64_t l = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lower, _mm256_set1_epi8('l')))) >> skip;
        const std::uint64_t s = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lower, _mm256_set1_epi8('s')))) >> skip;
        const std::uint64_t at = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('@')))) >> skip;
        pairs.Add(base, e, l, s, at);
    }
    pairs.Finish(base);
    const bool ascii = _mm256_testz_si256(any, _mm256_set1_epi16(short(0xFF80))) != 0;
    return WindowScan{ascii, pairs.found};
}
#endif

struct ScanChoice
{
    WindowScan (*function)(QStringView) noexcept;
    const char* name;
};

const ScanChoice& ChosenScan() noexcept
{
    static const ScanChoice choice = WindowScanning::HasAvx2()   ? ScanChoice{&WindowScanning::ScanAvx2, "avx2"}
                                     : WindowScanning::HasSse2() ? ScanChoice{&WindowScanning::ScanSse2, "sse2"}
                                                                 : ScanChoice{&WindowScanning::ScanScalar, "scalar"};
    return choice;
}

WindowScan ScanWindow(QStringView window) noexcept
{
    return ChosenScan().function(window);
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

// The end of the run of ASCII letters that starts at i. Without a data-dependent loop exit
// where sixteen units can be read at once: level words vary in length from line to line,
// and a mispredicted exit costs more than the whole look.
qsizetype LetterRunEnd(const char16_t* p, qsizetype i, qsizetype n) noexcept
{
#if defined(__SSE2__)
    while (n - i >= 16) {
        const auto letters = [](__m128i units) {
            const __m128i fromA = _mm_sub_epi16(_mm_or_si128(units, _mm_set1_epi16(0x20)), _mm_set1_epi16(u'a'));
            return _mm_cmpeq_epi16(_mm_subs_epu16(fromA, _mm_set1_epi16(25)), _mm_setzero_si128());
        };
        const __m128i a = letters(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        const __m128i b = letters(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8)));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        if (mask != 0xFFFF)
            return i + __builtin_ctz(~mask);
        i += 16;
    }
#endif
    while (i < n && IsAsciiLetter(p[i]))
        ++i;
    return i;
}

// What may follow the seconds in the header pattern: [\d.,Z:+-] (a mask of ASCII 0x20..0x5F).
bool IsTimeTail(char16_t c) noexcept
{
    constexpr std::uint64_t Set = [] {
        std::uint64_t set = 0;
        for (const char member : std::string_view("0123456789.,Z:+-"))
            set |= std::uint64_t(1) << (member - 0x20);
        return set;
    }();
    const unsigned index = unsigned(c) - 0x20u;
    return index < 64 && ((Set >> index) & 1) != 0;
}

// What may follow a level word in the header pattern.
bool IsAllowedAfterLevel(char16_t c) noexcept
{
    return IsAsciiSpace(c) || c == u']' || c == u'|' || c == u')' || c == u':' || c == u',' || c == u';' || c == u'-';
}

// Up to eight ASCII characters in one number, the first in the lowest byte.
constexpr std::uint64_t PackWord(std::string_view word) noexcept
{
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < word.size() && i < 8; ++i)
        packed |= std::uint64_t(std::uint8_t(word[i])) << (8 * i);
    return packed;
}

// The level words (upper case) with their levels.
struct LevelWord
{
    std::string_view word;
    LogLevel level;
};
constexpr LevelWord LevelWords[] = {
    {"TRC", LogLevel::Trace},   {"TRCE", LogLevel::Trace},   {"TRACE", LogLevel::Trace},     {"VRB", LogLevel::Trace},
    {"VERBOSE", LogLevel::Trace}, {"DBG", LogLevel::Debug},  {"DBUG", LogLevel::Debug},      {"DEBUG", LogLevel::Debug},
    {"INF", LogLevel::Info},    {"INFO", LogLevel::Info},    {"INFORMATION", LogLevel::Info}, {"NOTICE", LogLevel::Info},
    {"WRN", LogLevel::Warning}, {"WARN", LogLevel::Warning}, {"WARNING", LogLevel::Warning}, {"ERR", LogLevel::Error},
    {"ERROR", LogLevel::Error}, {"FAIL", LogLevel::Error},   {"FTL", LogLevel::Fatal},       {"FATAL", LogLevel::Fatal},
    {"CRIT", LogLevel::Fatal},  {"CRITICAL", LogLevel::Fatal}, {"PANIC", LogLevel::Fatal},
};

LogLevel LevelOfUpperWord(std::u16string_view upper) noexcept
{
    for (const LevelWord& entry : LevelWords) {
        if (entry.word.size() == upper.size() && std::equal(entry.word.begin(), entry.word.end(), upper.begin()))
            return entry.level;
    }
    return LogLevel::Other;
}

// The ASCII words: clearing bit 5 upper-cases a letter and turns no other ASCII character
// into a letter, so a packed compare is exact. The one word longer than eight characters
// is compared apart.
LogLevel LevelOfAsciiWord(const char16_t* units, qsizetype length) noexcept
{
    std::uint64_t packed = 0;
    for (qsizetype i = 0; i < length && i < 8; ++i)
        packed |= std::uint64_t(units[i] & 0xDF) << (8 * i);
    switch (length) {
    case 3:
        switch (packed) {
        case PackWord("TRC"): case PackWord("VRB"): return LogLevel::Trace;
        case PackWord("DBG"): return LogLevel::Debug;
        case PackWord("INF"): return LogLevel::Info;
        case PackWord("WRN"): return LogLevel::Warning;
        case PackWord("ERR"): return LogLevel::Error;
        case PackWord("FTL"): return LogLevel::Fatal;
        default: return LogLevel::Other;
        }
    case 4:
        switch (packed) {
        case PackWord("TRCE"): return LogLevel::Trace;
        case PackWord("DBUG"): return LogLevel::Debug;
        case PackWord("INFO"): return LogLevel::Info;
        case PackWord("WARN"): return LogLevel::Warning;
        case PackWord("FAIL"): return LogLevel::Error;
        case PackWord("CRIT"): return LogLevel::Fatal;
        default: return LogLevel::Other;
        }
    case 5:
        switch (packed) {
        case PackWord("TRACE"): return LogLevel::Trace;
        case PackWord("DEBUG"): return LogLevel::Debug;
        case PackWord("ERROR"): return LogLevel::Error;
        case PackWord("FATAL"): case PackWord("PANIC"): return LogLevel::Fatal;
        default: return LogLevel::Other;
        }
    case 6: return packed == PackWord("NOTICE") ? LogLevel::Info : LogLevel::Other;
    case 7:
        switch (packed) {
        case PackWord("VERBOSE"): return LogLevel::Trace;
        case PackWord("WARNING"): return LogLevel::Warning;
        default: return LogLevel::Other;
        }
    case 8: return packed == PackWord("CRITICAL") ? LogLevel::Fatal : LogLevel::Other;
    case 11:
        return packed == PackWord("INFORMAT") && (units[8] & 0xDF) == u'I' && (units[9] & 0xDF) == u'O'
                       && (units[10] & 0xDF) == u'N'
                   ? LogLevel::Info
                   : LogLevel::Other;
    default: return LogLevel::Other;
    }
}

// The most common head of a log line, "yyyy-mm-dd hh:mm:ss[.fff…] [WORD] …", decided
// without the engine. There the header pattern's first branch can only match when the text
// right after the bracket (and its blanks) is itself a level word; otherwise the first match
// is the bracket's. Any other shape (a second bracket, a word that is no level, a time
// written another way) is left to the engine. A property test holds this to the pattern.
// The answer is a plain level (no optional, whose byte flag the caller would read back
// through a wider load, stalling every call).
constexpr LogLevel Undecided = LogLevel(0);
LogLevel ClassifyDatedBracketHead(QStringView head, bool strict)
{
    const char16_t* p = head.utf16();
    const qsizetype n = head.size();
    // "dddd?dd?dd?dd:dd:dd" at fixed places, then the fraction and zone characters.
    constexpr qsizetype TimeEnd = 19;
    if (n <= TimeEnd)
        return Undecided;
    const auto digit = [p](int place) { return IsAsciiDigit(p[place]); };
    const auto dateSeparator = [p](int place) { return p[place] == u'-' || p[place] == u'/' || p[place] == u'.'; };
    if (!(digit(0) && digit(1) && digit(2) && digit(3) && dateSeparator(4) && digit(5) && digit(6) && dateSeparator(7)
          && digit(8) && digit(9) && (p[10] == u'T' || p[10] == u' ') && digit(11) && digit(12) && p[13] == u':'
          && digit(14) && digit(15) && p[16] == u':' && digit(17) && digit(18)))
        return Undecided;
    qsizetype i = TimeEnd;
    while (i < n && IsTimeTail(p[i]))
        ++i;
    if (i >= n || !IsAsciiSpace(p[i]))
        return Undecided;
    while (i < n && IsAsciiSpace(p[i]))
        ++i;
    if (i >= n || p[i] != u'[')
        return Undecided;
    const qsizetype wordStart = ++i;
    i = LetterRunEnd(p, i, n);
    const qsizetype wordEnd = i;
    if (wordEnd == wordStart || i >= n || p[i] != u']')
        return Undecided;
    ++i;
    while (i < n && IsAsciiSpace(p[i]))
        ++i;
    if (i < n && p[i] == u'[')
        return Undecided;
    const qsizetype runStart = i;
    i = LetterRunEnd(p, i, n);
    if (i > runStart && (i == n || IsAllowedAfterLevel(p[i]))) {
        const LogLevel atHead = LevelOfAsciiWord(p + runStart, i - runStart);
        if (atHead != LogLevel::Other)
            return atHead; // the first branch matches at the start of the line
    }
    if (strict)
        return LogLevel::Other; // any match starts at the bracket or later
    const LogLevel bracketed = LevelOfAsciiWord(p + wordStart, wordEnd - wordStart);
    if (bracketed != LogLevel::Other)
        return bracketed;
    return Undecided;
}

LogLevel SyslogLevel(QStringView text) noexcept
{
    if (text.isEmpty() || text[0] != u'<')
        return Undecided;
    const qsizetype close = text.first(std::min<qsizetype>(text.size(), 5)).indexOf(u'>');
    if (close < 2)
        return Undecided;
    int value = 0;
    for (qsizetype i = 1; i < close; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return Undecided;
        value = value * 10 + (c - u'0');
    }
    if (value > 191)
        return Undecided;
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

namespace WindowScanning {

WindowScan ScanScalar(QStringView window) noexcept
{
    const char16_t* const p = window.utf16();
    const qsizetype size = window.size();
    WindowScan scan;
    for (qsizetype i = 0; i < size; ++i) {
        scan.Ascii = scan.Ascii && p[i] < 0x80;
        if (!scan.StructuredKey && i + 1 < size)
            scan.StructuredKey = KeyAt(p, size, i);
    }
    return scan;
}

#if defined(__SSE2__)
WindowScan ScanSse2(QStringView window) noexcept
{
    return ScanWindowSse2(window.utf16(), window.size());
}
WindowScan ScanAvx2(QStringView window) noexcept
{
    return ScanWindowAvx2(window.utf16(), window.size());
}
bool HasSse2() noexcept
{
    return __builtin_cpu_supports("sse2");
}
bool HasAvx2() noexcept
{
    return __builtin_cpu_supports("avx2");
}
#else
WindowScan ScanSse2(QStringView window) noexcept
{
    return ScanScalar(window);
}
WindowScan ScanAvx2(QStringView window) noexcept
{
    return ScanScalar(window);
}
bool HasSse2() noexcept
{
    return false;
}
bool HasAvx2() noexcept
{
    return false;
}
#endif

const char* ChosenVariant() noexcept
{
    return ChosenScan().name;
}

} // namespace WindowScanning

bool IsLogPath(QStringView path)
{
    return Platform::HasExtension(path, u".log");
}

LogLevel ClassifyToken(QStringView word)
{
    const qsizetype length = word.size();
    if (length == 0 || length > LongestLevelWord)
        return LogLevel::Other;
    const char16_t* units = word.utf16();
    bool ascii = true;
    for (qsizetype i = 0; i < length; ++i)
        ascii = ascii && units[i] < 0x80;
    if (ascii)
        return LevelOfAsciiWord(units, length);
    // Other characters upper-case through Unicode: a dotless i makes an I.
    char16_t upper[LongestLevelWord] = {};
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = units[i];
        upper[i] = c < 0x80 ? (c >= u'a' && c <= u'z' ? char16_t(c - 32) : c) : char16_t(QChar::toUpper(c));
    }
    return LevelOfUpperWord(std::u16string_view(upper, std::size_t(length)));
}

LogLevel ClassifyAsciiMatch(QStringView match)
{
    qsizetype start = match.size();
    while (start > 0 && IsAsciiLetter(match[start - 1].unicode()))
        --start;
    return ClassifyToken(match.sliced(start));
}

namespace {

LogLevel ClassifyScannedAscii(QStringView window, bool strict, bool isJson, bool structuredKey)
{
    if (structuredKey) {
        const auto match = FirstMatch(StructuredAscii, window);
        if (match && (!strict || match->start == 0 || isJson))
            return ClassifyAsciiMatch(window.sliced(match->start, match->end - match->start));
    }
    if (isJson)
        return LogLevel::Other;
    const QStringView head = window.first(std::min(window.size(), HeaderWindowLength));
    if (const LogLevel level = ClassifyDatedBracketHead(head, strict); level != Undecided)
        return level;
    auto match = FirstMatch(HeaderHead, head);
    if (!match)
        match = FirstMatch(HeaderBracket, head);
    if (!match || (strict && match->start != 0))
        return LogLevel::Other;
    return ClassifyAsciiMatch(window.sliced(match->start, match->end - match->start));
}

} // namespace

LogLevel ClassifyAscii(QStringView window, bool strict, bool isJson)
{
    return ClassifyScannedAscii(window, strict, isJson, ScanWindow(window).StructuredKey);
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

namespace {

// The steps every line takes before a path is picked; fast is false for the plain rule.
LogLevel ClassifyLine(QStringView text, bool strict, bool fast)
{
    if (text.isEmpty())
        return LogLevel::Other;
    // A syslog priority.
    if (const LogLevel level = SyslogLevel(text); level != Undecided)
        return level;
    const QStringView window = text.first(std::min(text.size(), WindowLength));
    const QStringView rest = TrimStart(text);
    const bool isJson = !rest.isEmpty() && rest[0] == u'{';
    if (!fast)
        return ClassifyUnicode(window, strict, isJson);
    const WindowScan scan = ScanWindow(window);
    // Without a structured key only the head is matched, so a line whose other characters
    // all lie beyond the head (a message in Cyrillic after an ASCII header) takes the ASCII
    // path too: on ASCII text the two paths agree.
    if (scan.Ascii || (!scan.StructuredKey && IsAsciiText(window.first(std::min(window.size(), HeaderWindowLength)))))
        return ClassifyScannedAscii(window, strict, isJson, scan.StructuredKey);
    return ClassifyUnicode(window, strict, isJson);
}

} // namespace

LogLevel Classify(QStringView text, bool strict)
{
    return ClassifyLine(text, strict, true);
}

LogLevel ClassifyGeneral(QStringView text, bool strict)
{
    return ClassifyLine(text, strict, false);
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
