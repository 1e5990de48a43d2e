#include "textedit/HighlightingMatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <bitset>
#include <stdexcept>

namespace Velkaris::TextEdit {

namespace {

// Bounds a pathological expression on a long line; a line that hits it stays uncoloured
// from there on.
constexpr std::uint32_t kMatchLimit = 200'000;
constexpr std::uint32_t kOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;

PCRE2_SPTR16 Units(const QString& text)
{
    return reinterpret_cast<PCRE2_SPTR16>(text.utf16());
}

QString ErrorText(int code)
{
    PCRE2_UCHAR16 buffer[256];
    const int length = pcre2_get_error_message(code, buffer, 256);
    return length > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length) : QString::number(code);
}

pcre2_code* Compile(const QString& pattern, std::uint32_t options, QString* error)
{
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(Units(pattern), static_cast<PCRE2_SIZE>(pattern.size()), options, &code, &offset, nullptr);
    if (!compiled && error)
        *error = QStringLiteral("%1 (at %2)").arg(ErrorText(code)).arg(offset);
    return compiled;
}

} // namespace

struct HighlightingMatchData::Data
{
    pcre2_match_data* MatchData = nullptr;
    pcre2_match_context* Context = nullptr;
};

HighlightingMatchData::HighlightingMatchData(int slots) : m_data(std::make_unique<Data>())
{
    m_data->MatchData = pcre2_match_data_create(static_cast<std::uint32_t>(std::max(1, slots)), nullptr);
    m_data->Context = pcre2_match_context_create(nullptr);
    if (!m_data->MatchData || !m_data->Context)
        throw std::bad_alloc();
    pcre2_set_match_limit(m_data->Context, kMatchLimit);
}

HighlightingMatchData::~HighlightingMatchData()
{
    pcre2_match_data_free(m_data->MatchData);
    pcre2_match_context_free(m_data->Context);
}

struct HighlightingMatcher::Code
{
    pcre2_code* Compiled = nullptr;
    bool Jit = false;
    ~Code() { pcre2_code_free(Compiled); }
};

QString HighlightingMatcher::Check(const QString& pattern)
{
    QString error;
    pcre2_code* compiled = Compile(pattern, kOptions, &error);
    pcre2_code_free(compiled);
    return compiled ? QString() : error;
}

HighlightingMatcher::HighlightingMatcher(const QStringList& patterns, const std::vector<bool>& caseless)
    : m_code(std::make_unique<Code>())
{
    // (?:(p0)|(p1)|...): each expression in a group of its own; the groups of the
    // expressions inside it shift the numbers of the following ones.
    QString combined = QStringLiteral("(?:");
    int group = 1;
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        const QString& pattern = patterns[i];
        const bool ignoreCase = i < static_cast<qsizetype>(caseless.size()) && caseless[static_cast<std::size_t>(i)];
        QString error;
        pcre2_code* single = Compile(pattern, kOptions | (ignoreCase ? PCRE2_CASELESS : 0), &error);
        if (!single)
            throw std::invalid_argument(QStringLiteral("the expression \"%1\" does not compile: %2").arg(pattern, error).toStdString());
        std::uint32_t captures = 0;
        pcre2_pattern_info(single, PCRE2_INFO_CAPTURECOUNT, &captures);
        std::uint32_t backReference = 0;
        pcre2_pattern_info(single, PCRE2_INFO_BACKREFMAX, &backReference);
        pcre2_code_free(single);
        if (backReference > 0)
            throw std::invalid_argument(QStringLiteral("the expression \"%1\" uses a back reference").arg(pattern).toStdString());
        if (i > 0)
            combined += u'|';
        combined += ignoreCase ? QStringLiteral("((?i)") : QStringLiteral("(");
        combined += pattern;
        combined += u')';
        m_groups.push_back(group);
        group += 1 + static_cast<int>(captures);
    }
    combined += u')';
    m_slots = group;
    QString error;
    m_code->Compiled = Compile(combined, kOptions, &error);
    if (!m_code->Compiled)
        throw std::invalid_argument(QStringLiteral("the expressions do not compile together: %1").arg(error).toStdString());
    m_code->Jit = pcre2_jit_compile(m_code->Compiled, PCRE2_JIT_COMPLETE) == 0;
}

HighlightingMatcher::~HighlightingMatcher() = default;

std::optional<HighlightingMatcher::Match> HighlightingMatcher::Find(const char16_t* text, int length, int from,
    HighlightingMatchData& data) const
{
    Match match;
    if (!Find(text, length, from, data, match))
        return std::nullopt;
    return match;
}

bool HighlightingMatcher::Find(const char16_t* text, int length, int from, HighlightingMatchData& data, Match& match) const
{
    if (m_groups.empty() || from > length)
        return false;
    const auto subject = reinterpret_cast<PCRE2_SPTR16>(text);
    int rc = m_code->Jit
        ? pcre2_jit_match(m_code->Compiled, subject, static_cast<PCRE2_SIZE>(length), static_cast<PCRE2_SIZE>(from), 0,
              data.m_data->MatchData, data.m_data->Context)
        : PCRE2_ERROR_JIT_BADOPTION;
    if (rc == PCRE2_ERROR_JIT_BADOPTION || rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(m_code->Compiled, subject, static_cast<PCRE2_SIZE>(length), static_cast<PCRE2_SIZE>(from), 0,
            data.m_data->MatchData, data.m_data->Context);
    if (rc <= 0)
        return false; // no match, a limit, or match data too small (cannot happen)
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.m_data->MatchData);
    const auto pairs = static_cast<int>(pcre2_get_ovector_count(data.m_data->MatchData));
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        const int group = m_groups[i];
        if (group >= pairs || group >= rc)
            break;
        if (vector[2 * group] != PCRE2_UNSET) {
            match = Match{static_cast<int>(i), static_cast<int>(vector[0]), static_cast<int>(vector[1])};
            return true;
        }
    }
    return false;
}

namespace {

// A set of UTF-16 code units: ASCII exactly, everything beyond ASCII as one member.
struct UnitSet
{
    std::bitset<128> Ascii;
    bool Other = false;

    void Add(char16_t unit)
    {
        if (unit < 128)
            Ascii.set(unit);
        else
            Other = true;
    }
    void AddRange(char16_t first, char16_t last)
    {
        for (char16_t unit = first; unit <= last && unit < 128; ++unit)
            Ascii.set(unit);
        if (last >= 128)
            Other = true;
    }
    void AddAll()
    {
        Ascii.set();
        Other = true;
    }
    void Merge(const UnitSet& other)
    {
        Ascii |= other.Ascii;
        Other = Other || other.Other;
    }
    bool Intersects(const UnitSet& other) const { return (Ascii & other.Ascii).any() || (Other && other.Other); }
};

bool IsHexDigit(char16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

std::uint32_t HexValue(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    return (unit | 0x20U) - u'a' + 10U;
}

// Reads the escape whose letter is at text[i] (after the backslash) and moves i past it.
// Adds what it can consume; false when unsure (the caller then assumes anything).
bool ReadEscape(const QString& text, qsizetype& i, bool inClass, UnitSet& set)
{
    const char16_t letter = text[i].unicode();
    ++i;
    switch (letter) {
    case u'w':
        set.AddRange(u'a', u'z');
        set.AddRange(u'A', u'Z');
        set.AddRange(u'0', u'9');
        set.Add(u'_');
        set.Other = true;
        return true;
    case u'd':
        set.AddRange(u'0', u'9');
        set.Other = true;
        return true;
    case u's':
        set.AddRange(u'\t', u'\r');
        set.Add(u' ');
        set.Other = true;
        return true;
    case u'b':
        if (inClass)
            set.Add(u'\b');
        return true; // a word boundary consumes nothing
    case u'B':
    case u'A':
    case u'z':
    case u'Z':
        return !inClass;
    case u'n': set.Add(u'\n'); return true;
    case u't': set.Add(u'\t'); return true;
    case u'r': set.Add(u'\r'); return true;
    case u'f': set.Add(u'\f'); return true;
    case u'a': set.Add(u'\a'); return true;
    case u'e': set.Add(u'\x1b'); return true;
    case u'x': {
        std::uint32_t value = 0;
        if (i < text.size() && text[i] == u'{') {
            ++i;
            int digits = 0;
            while (i < text.size() && IsHexDigit(text[i].unicode()) && digits < 8) {
                value = value * 16 + HexValue(text[i].unicode());
                ++i;
                ++digits;
            }
            if (i >= text.size() || text[i] != u'}' || digits == 0)
                return false;
            ++i;
        } else {
            for (int digits = 0; digits < 2 && i < text.size() && IsHexDigit(text[i].unicode()); ++digits, ++i)
                value = value * 16 + HexValue(text[i].unicode());
        }
        if (value < 128)
            set.Add(static_cast<char16_t>(value));
        else
            set.Other = true;
        return true;
    }
    default:
        // Escaped punctuation stands for itself; any other escape is not worked out.
        if (letter < 128 && !QChar(letter).isLetterOrNumber()) {
            set.Add(letter);
            return true;
        }
        return false;
    }
}

// Moves i (at a group's "(") past the group's ")"; false when the group does not end.
bool SkipGroup(const QString& text, qsizetype& i)
{
    int depth = 0;
    while (i < text.size()) {
        const char16_t unit = text[i].unicode();
        if (unit == u'\\') {
            i += 2;
            continue;
        }
        if (unit == u'[') {
            ++i;
            if (i < text.size() && text[i] == u'^')
                ++i;
            if (i < text.size() && text[i] == u']')
                ++i;
            while (i < text.size() && text[i] != u']') {
                if (text[i] == u'[' && i + 1 < text.size() && text[i + 1] == u':')
                    return false;
                i += text[i] == u'\\' ? 2 : 1;
            }
            ++i;
            continue;
        }
        if (unit == u'(')
            ++depth;
        else if (unit == u')' && --depth == 0) {
            ++i;
            return true;
        }
        ++i;
    }
    return false;
}

// Reads a character class (i at "[") into set and moves past it; false when unsure.
bool ReadClass(const QString& text, qsizetype& i, UnitSet& set)
{
    ++i;
    if (i < text.size() && text[i] == u'^')
        return false; // a negated class consumes almost anything
    bool first = true;
    while (i < text.size()) {
        if (text[i] == u']' && !first) {
            ++i;
            return true;
        }
        first = false;
        if (text[i] == u'[' && i + 1 < text.size() && text[i + 1] == u':')
            return false;
        // One member: a character, an escape, or a range of characters.
        char16_t low = 0;
        bool single = true;
        if (text[i] == u'\\') {
            ++i;
            if (i >= text.size())
                return false;
            UnitSet member;
            if (!ReadEscape(text, i, true, member))
                return false;
            set.Merge(member);
            single = member.Ascii.count() == 1 && !member.Other;
            if (single)
                for (char16_t unit = 0; unit < 128; ++unit)
                    if (member.Ascii[unit])
                        low = unit;
        } else {
            low = text[i].unicode();
            set.Add(low);
            ++i;
        }
        if (i + 1 < text.size() && text[i] == u'-' && text[i + 1] != u']') {
            if (!single)
                return false;
            ++i;
            char16_t high = 0;
            if (text[i] == u'\\') {
                ++i;
                if (i >= text.size())
                    return false;
                UnitSet member;
                if (!ReadEscape(text, i, true, member) || member.Ascii.count() != 1 || member.Other)
                    return false;
                for (char16_t unit = 0; unit < 128; ++unit)
                    if (member.Ascii[unit])
                        high = unit;
            } else {
                high = text[i].unicode();
                ++i;
            }
            if (high < low)
                return false;
            set.AddRange(low, high);
        }
    }
    return false;
}

// The code units a match of the expression can consume (its text, without what its
// assertions look at), as a superset; everything when the expression is too involved.
UnitSet ConsumedUnits(const QString& pattern, bool caseless)
{
    UnitSet all;
    all.AddAll();
    UnitSet set;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const char16_t unit = pattern[i].unicode();
        if (unit == u'\\') {
            ++i;
            if (i >= pattern.size() || !ReadEscape(pattern, i, false, set))
                return all;
        } else if (unit == u'[') {
            if (!ReadClass(pattern, i, set))
                return all;
        } else if (unit == u'(') {
            const QStringView rest = QStringView(pattern).mid(i + 1);
            if (rest.startsWith(u"?=") || rest.startsWith(u"?!") || rest.startsWith(u"?<=") || rest.startsWith(u"?<!")) {
                if (!SkipGroup(pattern, i))
                    return all; // an assertion consumes nothing
            } else if (rest.startsWith(u"?:") || rest.startsWith(u"?>")) {
                i += 3;
            } else if (rest.startsWith(u"?")) {
                // Option settings such as (?i) or (?i: are fine; anything else is not read.
                qsizetype j = i + 2;
                while (j < pattern.size() && (pattern[j].isLetter() || pattern[j] == u'-'))
                    ++j;
                if (j >= pattern.size() || (pattern[j] != u')' && pattern[j] != u':'))
                    return all;
                caseless = true; // whichever options: assume one ignores case
                i = j + 1;
            } else {
                ++i;
            }
        } else if (unit == u'.') {
            return all;
        } else if (unit == u')' || unit == u'|' || unit == u'*' || unit == u'+' || unit == u'?' || unit == u'^' || unit == u'$') {
            ++i;
        } else {
            set.Add(unit); // a literal ("{" of a quantifier too: a superset)
            ++i;
        }
    }
    if (caseless) {
        // Beyond ASCII some characters match ASCII letters when case is ignored, and back.
        if (set.Other)
            return all;
        for (char16_t letter = u'a'; letter <= u'z'; ++letter) {
            const char16_t upper = static_cast<char16_t>(letter - u'a' + u'A');
            if (set.Ascii[letter] || set.Ascii[upper]) {
                set.Add(letter);
                set.Add(upper);
                set.Other = true;
            }
        }
    }
    return set;
}

// The code units a match of the compiled expression can start with, or none when unknown
// or when it can match empty.
std::optional<UnitSet> StartUnits(const pcre2_code* code)
{
    std::uint32_t minimum = 0;
    if (pcre2_pattern_info(code, PCRE2_INFO_MINLENGTH, &minimum) != 0 || minimum == 0)
        return std::nullopt;
    std::uint32_t type = 0;
    if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &type) != 0)
        return std::nullopt;
    UnitSet set;
    if (type == 1) {
        std::uint32_t unit = 0;
        pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit);
        if (unit >= 128)
            return std::nullopt; // could be its other case, perhaps in ASCII
        set.Add(static_cast<char16_t>(unit));
        const QChar character(static_cast<char16_t>(unit));
        if (character.isLetter()) {
            // The unit may be matched ignoring case (options inside the expression).
            set.Add(character.toLower().unicode());
            set.Add(character.toUpper().unicode());
            set.Other = true;
        }
        return set;
    }
    if (type != 0)
        return std::nullopt; // anchored at a line start: not worked out
    const std::uint8_t* bitmap = nullptr;
    if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bitmap) != 0 || !bitmap)
        return std::nullopt;
    for (unsigned unit = 0; unit < 256; ++unit) {
        if ((bitmap[unit / 8] >> (unit % 8)) & 1U)
            set.Add(static_cast<char16_t>(unit)); // the bit of 255 stands for every unit above too
    }
    return set;
}

} // namespace

HighlightingStateMatcher::HighlightingStateMatcher(const QStringList& patterns, const std::vector<bool>& caseless,
    const std::vector<bool>& delimiter)
{
    const auto count = static_cast<std::size_t>(patterns.size());
    auto ignoresCase = [&](std::size_t i) { return i < caseless.size() && caseless[i]; };
    auto keepAll = [&] {
        m_kept.clear();
        for (std::size_t i = 0; i < count; ++i)
            m_kept.push_back(static_cast<int>(i));
        m_startsKnown = false;
    };
    // Where every expression starts; a search offset moved past characters no expression
    // starts with gives the same matches unless an expression looks at the offset itself.
    std::vector<std::optional<UnitSet>> starts(count);
    bool involved = false;
    for (std::size_t i = 0; i < count; ++i) {
        const QString& pattern = patterns[static_cast<qsizetype>(i)];
        // \G and backtracking verbs such as (*COMMIT) depend on where a search starts, and
        // \K on where a match is reported to start.
        if (pattern.contains(QLatin1StringView("\\G")) || pattern.contains(QLatin1StringView("\\K"))
            || pattern.contains(QLatin1StringView("(*")))
            involved = true;
        pcre2_code* compiled = Compile(pattern, kOptions | (ignoresCase(i) ? PCRE2_CASELESS : 0), nullptr);
        if (compiled)
            starts[i] = StartUnits(compiled);
        pcre2_code_free(compiled);
    }
    std::vector<bool> kept(count, false);
    UnitSet keptStarts;
    bool known = !involved;
    for (std::size_t i = 0; i < count && known; ++i) {
        if (i < delimiter.size() && delimiter[i]) {
            kept[i] = true;
            if (!starts[i])
                known = false;
            else
                keptStarts.Merge(*starts[i]);
        }
    }
    // A rule stays when what it consumes could start a kept expression (it could hide a
    // delimiter), or when it can match empty; keeping one may make others stay.
    for (bool changed = known; changed && known;) {
        changed = false;
        for (std::size_t i = 0; i < count && known; ++i) {
            if (kept[i])
                continue;
            const bool stays = !starts[i] || ConsumedUnits(patterns[static_cast<qsizetype>(i)], ignoresCase(i)).Intersects(keptStarts);
            if (!stays)
                continue;
            kept[i] = true;
            changed = true;
            if (!starts[i])
                known = false;
            else
                keptStarts.Merge(*starts[i]);
        }
    }
    if (known) {
        for (std::size_t i = 0; i < count; ++i) {
            if (kept[i])
                m_kept.push_back(static_cast<int>(i));
        }
        m_startsKnown = true;
        for (std::size_t unit = 0; unit < 128; ++unit)
            m_starts[unit] = keptStarts.Ascii[unit] ? 1 : 0;
        m_starts[128] = keptStarts.Other ? 1 : 0;
    } else {
        keepAll();
    }
    if (m_kept.empty())
        return;
    QStringList keptPatterns;
    std::vector<bool> keptCaseless;
    for (const int index : m_kept) {
        keptPatterns.append(patterns[index]);
        keptCaseless.push_back(ignoresCase(static_cast<std::size_t>(index)));
    }
    m_matcher = std::make_unique<HighlightingMatcher>(keptPatterns, keptCaseless);
}

HighlightingStateMatcher::~HighlightingStateMatcher() = default;

std::optional<HighlightingMatcher::Match> HighlightingStateMatcher::Find(const char16_t* text, int length, int from,
    HighlightingMatchData& data) const
{
    HighlightingMatcher::Match match;
    if (!Find(text, length, from, data, match))
        return std::nullopt;
    return match;
}

bool HighlightingStateMatcher::Find(const char16_t* text, int length, int from, HighlightingMatchData& data,
    HighlightingMatcher::Match& match) const
{
    if (!m_matcher)
        return false;
    int start = from;
    if (m_startsKnown) {
        int i = std::max(from, 0);
        while (i < length && !m_starts[std::min<char16_t>(text[i], 128)])
            ++i;
        if (i >= length)
            return false; // no kept expression can start here (none matches empty)
        if (text[i] < 128)
            start = i; // (beyond ASCII the search starts where asked: a pair stays whole)
    }
    if (!m_matcher->Find(text, length, start, data, match))
        return false;
    match.Index = m_kept[static_cast<std::size_t>(match.Index)];
    return true;
}

} // namespace Velkaris::TextEdit
