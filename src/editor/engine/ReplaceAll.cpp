/*
 * Replaces the matches of a search in a text and, when a list of per-line endings is given, builds
 * the matching list for the result. ReplaceAll sends plain ordinal work without endings to
 * ReplaceOrdinal, which counts, allocates once and fills. Other work goes through ReplaceRun,
 * which appends source gaps and replacements in match order. Analyze finds the group references of
 * a pattern once; Substitution expands text from them and ReplacementLineEndings picks endings
 * from them. For each match, ReplaceRun::Replace must come before the replacement's endings are
 * added, because it creates the endings object and records the gap first.
 */
#include "editor/engine/ReplaceAll.h"

#include "editor/engine/OrdinalSearch.h"
#include "editor/engine/TextSearch.h"
#include "platform/Errors.h"

#include <QChar>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace Velkaris::Demo::Editor {

using Platform::ErrorKind;
using Reference = ReplacementLineEndings::Reference;

namespace {

// Matches handled by ReplaceOrdinal between two looks at cancellation and the time budget.
constexpr int kCheckEvery = 64;
// Line breaks walked between two calls of the check while endings are processed.
constexpr std::size_t kBreaksPerCheck = 16384;

// Accepts ASCII digits alone, unlike IsNameUnit; NamedOrNumberedGroup relies on this when it
// narrows the digits to char for parsing.
bool IsDigitUnit(char16_t unit) noexcept { return unit >= u'0' && unit <= u'9'; }

// A character of a "${name}" token: a letter, a non-spacing mark, a decimal digit, a
// connector, or a zero-width (non-)joiner.
bool IsNameUnit(char16_t unit) noexcept
{
    // The two joiners are format characters, which the category switch below would refuse.
    if (unit == 0x200C || unit == 0x200D)
        return true;
    // Judged one code unit at a time, so half of a surrogate pair is refused and a character
    // outside the basic plane ends the name.
    switch (QChar(unit).category()) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return false;
    }
}

// Length of the substitution token at `i` ("$$", "$&", "$`", "$'", "$+", "$_", "$" digits,
// "${" name "}"), 0 when no token starts there.
std::size_t TokenLengthAt(std::u16string_view pattern, std::size_t i) noexcept
{
    if (pattern[i] != u'$' || i + 1 >= pattern.size())
        return 0;
    const char16_t next = pattern[i + 1];
    if (next == u'$' || next == u'&' || next == u'`' || next == u'\'' || next == u'+' || next == u'_')
        return 2;
    std::size_t j = i + 1;
    // Takes the whole run of digits: "$12" is one token of length 3, with no fallback to group 1
    // followed by a literal 2.
    if (IsDigitUnit(next)) {
        while (j < pattern.size() && IsDigitUnit(pattern[j]))
            ++j;
        return j - i;
    }
    if (next == u'{') {
        j = i + 2;
        while (j < pattern.size() && IsNameUnit(pattern[j]))
            ++j;
        // At least one name character and the closing brace are required, so "${}" and "${ab" are
        // plain text, while "${ab}" gives 5.
        if (j > i + 2 && j < pattern.size() && pattern[j] == u'}')
            return j + 1 - i;
    }
    return 0;
}

// Visits the tokens from left to right without overlap. "$$1" is therefore the token "$$" followed
// by a literal 1, not a reference to group 1.
template <typename Visit>
void ForEachToken(std::u16string_view pattern, Visit&& visit)
{
    for (std::size_t i = 0; i < pattern.size();) {
        const std::size_t length = TokenLengthAt(pattern, i);
        if (length == 0) {
            ++i;
            continue;
        }
        visit(i, length);
        i += length;
    }
}

// The substitution pattern prepared once per run: literal pieces of the pattern and references.
class Substitution
{
public:
    // The references must come from Analyze on this same pattern: they are consumed by one forward
    // iterator that matches them to tokens by index. The pattern is kept as a view, so its
    // characters must outlive this object.
    Substitution(std::u16string_view pattern, const std::vector<Reference>& references)
    {
        std::size_t literalStart = 0;
        auto reference = references.begin();
        ForEachToken(pattern, [&](std::size_t index, std::size_t length) {
            const bool isDollar = pattern[index + 1] == u'$';
            const bool isReference = reference != references.end() && std::size_t(reference->Index) == index;
            if (!isDollar && !isReference)
                return; // a token naming no group stays in the literal text
            AddLiteral(literalStart, index - literalStart);
            // "$$" contributes its second dollar as a literal piece, so "a$$b" becomes the pieces
            // "a", "$" and "b".
            if (isDollar)
                AddLiteral(index + 1, 1);
            else
                m_pieces.push_back({Piece::Copy, 0, 0, *reference++});
            literalStart = index + length;
        });
        AddLiteral(literalStart, pattern.size() - literalStart);
        m_pattern = pattern;
    }

    // Replaces the contents of `out` with the expansion for the current match; `input` must be the
    // text the match was found in, since references are copied from it by offset.
    void Expand(const TextMatcher::Matches& match, std::u16string_view input, QString& out) const
    {
        out.clear();
        for (const Piece& piece : m_pieces) {
            if (piece.Kind == Piece::Literal) {
                out.append(reinterpret_cast<const QChar*>(m_pattern.data() + piece.Start), qsizetype(piece.Length));
            } else {
                const auto [first, last] = piece.Ref.Source(match, input.size());
                out.append(reinterpret_cast<const QChar*>(input.data() + first), qsizetype(last - first));
            }
        }
    }

private:
    // Start and Length describe a Literal piece as a range of the pattern; Ref is meaningful for a
    // Copy piece.
    struct Piece
    {
        enum KindType { Literal, Copy } Kind;
        std::size_t Start;
        std::size_t Length;
        Reference Ref;
    };

    void AddLiteral(std::size_t start, std::size_t length)
    {
        // Adjacent tokens, or a token at either end of the pattern, leave an empty range, which
        // gets no piece.
        if (length > 0)
            m_pieces.push_back({Piece::Literal, start, length, {}});
    }

    std::u16string_view m_pattern;
    std::vector<Piece> m_pieces;
};

// The general path's state: the result built so far and the endings that go with it.
class ReplaceRun
{
public:
    // The text and the endings list are held by reference and the substitution as a view, so all
    // three must outlive the run. The length limit is derived from the original text, not from the
    // growing result.
    ReplaceRun(const QString& text, const std::optional<LineEndingList>& perLineEndings,
        std::u16string_view substitution, std::vector<Reference> references, ReplacementLineEndings::Check check)
        : m_text(text)
        , m_source(Utf16View(text))
        , m_perLineEndings(perLineEndings)
        , m_substitution(substitution)
        , m_references(std::move(references))
        , m_check(std::move(check))
        , m_limit(TextOperations::ReplacementLimit(text.size()))
    {
    }

    qint64 Limit() const noexcept { return m_limit; }
    qint64 ResultLength() const noexcept { return m_result.size(); }
    std::size_t Position() const noexcept { return m_position; }
    // Null until the first Replace, and for the whole run when no endings list was given.
    ReplacementLineEndings* Endings() noexcept { return m_endings ? &*m_endings : nullptr; }

    // Replaces the match at [index, index + length) by `replacement`.
    void Replace(std::size_t index, std::size_t length, std::u16string_view replacement)
    {
        // Checks the length after both appends before anything is copied. With 10 units built,
        // position 4, a match at 9 and a replacement of 3, it tests 10 + 5 + 3 = 18.
        TextOperations::CheckReplacementLength(
            m_result.size() + qint64(index) - qint64(m_position) + qint64(replacement.size()), m_limit);
        // Deferred to the first match, so a run that finds nothing neither reserves a buffer nor
        // scans the source for breaks.
        if (m_count == 0) {
            m_result.reserve(m_text.size());
            if (m_perLineEndings)
                m_endings.emplace(m_source, *m_perLineEndings, m_substitution, m_references, m_check);
        }
        m_result.append(reinterpret_cast<const QChar*>(m_source.data() + m_position), qsizetype(index - m_position));
        m_result.append(reinterpret_cast<const QChar*>(replacement.data()), qsizetype(replacement.size()));
        // Covers the gap before the match; the caller adds the endings of the replacement itself.
        if (m_endings)
            m_endings->AppendSource(m_position, index);
        // Steps over the matched text. After a zero-length match the position stays at the index,
        // so the next gap still copies the following unit.
        m_position = index + length;
        ++m_count;
    }

    ReplaceAllResult Finish()
    {
        // Without a match the original text and its endings list are handed back as they came.
        if (m_count == 0)
            return {m_text, 0, m_perLineEndings};
        // The tail after the last match has not been measured yet, so the limit is tested once
        // more.
        TextOperations::CheckReplacementLength(m_result.size() + qint64(m_source.size()) - qint64(m_position), m_limit);
        m_result.append(reinterpret_cast<const QChar*>(m_source.data() + m_position),
            qsizetype(m_source.size() - m_position));
        std::optional<LineEndingList> endings;
        if (m_endings) {
            m_endings->AppendSource(m_position, m_source.size());
            endings = m_endings->Take();
        }
        // The result is moved out, so Finish ends the life of the run and is to be called once.
        return {std::move(m_result), m_count, std::move(endings)};
    }

private:
    const QString& m_text;
    std::u16string_view m_source;
    const std::optional<LineEndingList>& m_perLineEndings;
    std::u16string_view m_substitution;
    std::vector<Reference> m_references;
    ReplacementLineEndings::Check m_check;
    qint64 m_limit;
    QString m_result;
    std::optional<ReplacementLineEndings> m_endings;
    // Source units before this offset are already copied into the result or replaced.
    std::size_t m_position = 0;
    int m_count = 0;
};

} // namespace

// --- ReplacementLineEndings --------------------------------------------------------------------

std::pair<std::size_t, std::size_t> Reference::Source(const TextMatcher::Matches& match, std::size_t inputLength) const
{
    // Each reference resolves to a half-open range of the input, which serves both for copying
    // text and for copying endings. With "XYZ" matched in "abcXYZdef", Before gives [0, 3), After
    // [6, 9) and Input [0, 9).
    const TextMatch current = match.Current();
    switch (GroupNumber) {
    case Before:
        return {0, std::size_t(current.Index)};
    case After:
        return {std::size_t(current.Index + current.Length), inputLength};
    case Input:
        return {0, inputLength};
    default:
        if (const auto group = match.Group(GroupNumber))
            return {std::size_t(group->Index), std::size_t(group->Index + group->Length)};
        // A group that took no part in the match yields an empty range, so it adds neither text
        // nor endings.
        return {0, 0};
    }
}

ReplacementLineEndings::Analysis ReplacementLineEndings::Analyze(const Regex& expression, std::u16string_view pattern,
    const Check& check)
{
    Analysis analysis;
    // Starts from the full pattern and is reduced to the units that stay literal. For "a$1$$" with
    // a group 1 it goes from 5 to 3 for the reference and to 2 for the doubled dollar, leaving "a"
    // and "$".
    analysis.LiteralLength = int(pattern.size());
    ForEachToken(pattern, [&](std::size_t index, std::size_t length) {
        if (check)
            check();
        int group = NoGroup;
        switch (pattern[index + 1]) {
        case u'$':
            analysis.LiteralLength -= 1;
            return;
        case u'&': group = 0; break;
        case u'`': group = Reference::Before; break;
        case u'\'': group = Reference::After; break;
        case u'_': group = Reference::Input; break;
        // The last of the expression's group numbers; the whole match when it has no groups.
        case u'+': group = expression.GroupCount(); break;
        default: group = NamedOrNumberedGroup(expression, pattern.substr(index + 1, length - 1)); break;
        }
        // An unknown group leaves the token in the literal length, in step with Substitution,
        // which emits such a token as typed.
        if (group == NoGroup)
            return;
        // Tokens arrive in ascending order, so the references are sorted by Index; Substitution
        // and AppendReplacement both depend on it.
        analysis.References.push_back({int(index), int(length), group});
        analysis.LiteralLength -= int(length);
    });
    return analysis;
}

int ReplacementLineEndings::NamedOrNumberedGroup(const Regex& expression, std::u16string_view token)
{
    // Braces are dropped first, so "{12}" and "12" name the same group.
    if (token.size() >= 2 && token.front() == u'{' && token.back() == u'}')
        token = token.substr(1, token.size() - 2);
    if (token.empty())
        return NoGroup;
    int candidate = -1;
    if (std::all_of(token.begin(), token.end(), IsDigitUnit)) {
        std::string digits(token.begin(), token.end());
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), candidate);
        // A number too large for int fails to parse and counts as no group, which leaves the token
        // in the text.
        if (error != std::errc() || end != digits.data() + digits.size())
            return NoGroup;
    } else {
        candidate = expression.GroupNumber(token);
    }
    return expression.HasGroup(candidate) ? candidate : NoGroup;
}

ReplacementLineEndings::ReplacementLineEndings(std::u16string_view source, const LineEndingList& sourceEndings,
    std::u16string_view pattern, std::vector<Reference> references, Check check)
    : m_source(source)
    , m_sourceEndings(sourceEndings)
    , m_pattern(pattern)
    , m_references(std::move(references))
    , m_check(std::move(check))
{
    // Records one offset per break, ascending, so that break k of the source pairs with
    // sourceEndings[k]. A CR LF is stored at its LF: "a\r\nb\rc\n" gives 2, 4 and 6.
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char16_t unit = source[i];
        if (unit != u'\n' && unit != u'\r')
            continue;
        if (unit == u'\r' && i + 1 < source.size() && source[i + 1] == u'\n')
            ++i;
        m_breaks.push_back(i);
        if (m_breaks.size() % kBreaksPerCheck == 0 && m_check)
            m_check();
    }
}

// The index of the first break at or after `offset`, which is also the number of breaks before it.
// With breaks at 2, 4 and 6, offset 3 gives 1 and offset 7 gives 3, one past the last.
std::size_t ReplacementLineEndings::FirstBreakAt(std::size_t offset) const
{
    return std::size_t(std::lower_bound(m_breaks.begin(), m_breaks.end(), offset) - m_breaks.begin());
}

void ReplacementLineEndings::AppendSource(std::size_t start, std::size_t end)
{
    // An empty piece adds no text, so a CR pending from the piece before stays pending.
    if (start == end)
        return;
    std::size_t a = FirstBreakAt(start);
    std::size_t b = FirstBreakAt(end);
    // A CR LF split across two pieces is one break, counted with the piece holding its CR.
    if (m_pendingCr && m_source[start] == u'\n')
        ++a;
    // Remembers whether the result now ends in a CR. The LF of a split pair lies at or beyond
    // `end`, where b does not count it. For "a\r\nb" the piece [0, 2) raises b from 0 to 1, and
    // the piece [2, 4) then skips that break.
    m_pendingCr = m_source[end - 1] == u'\r';
    if (m_pendingCr && end < m_source.size() && m_source[end] == u'\n')
        ++b;
    const std::size_t e = std::min(b, m_sourceEndings.size());
    if (e > a)
        m_result.insert(m_result.end(), m_sourceEndings.begin() + std::ptrdiff_t(a), m_sourceEndings.begin() + std::ptrdiff_t(e));
    // Breaks beyond the end of the endings list become LF. With a = 1, b = 4 and three listed
    // endings, entries 1 and 2 are copied and one LF is added.
    const std::size_t copied = std::max(a, e);
    if (b > copied)
        m_result.insert(m_result.end(), b - copied, LineEndingKind::Lf);
}

// Adds the endings for replacement text. Its breaks take over, in order, the endings of source
// breaks from `first` up to `limit`, those inside the match; once these run out, further breaks
// get LF.
void ReplacementLineEndings::Append(std::u16string_view text, std::size_t first, std::size_t limit)
{
    if (text.empty())
        return;
    std::size_t k = first;
    bool endsWithCr = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit != u'\n' && unit != u'\r')
            continue;
        // An LF that opens this piece right after a CR finishes a break that already has its
        // entry, so none is added.
        const bool completesCr = unit == u'\n' && i == 0 && m_pendingCr;
        if (!completesCr)
            m_result.push_back(k < limit && k < m_sourceEndings.size() ? m_sourceEndings[k] : LineEndingKind::Lf);
        m_pendingCr = false;
        endsWithCr = false;
        if (unit == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            else
                endsWithCr = i + 1 == text.size();
        }
        ++k;
        if (k % kBreaksPerCheck == 0 && m_check)
            m_check();
    }
    m_pendingCr = endsWithCr;
}

// Adds the endings of one expanded replacement. Literal parts inherit from the breaks inside the
// match, while references bring the endings of the source range they copy.
void ReplacementLineEndings::AppendReplacement(const TextMatcher::Matches& match, std::u16string_view expanded)
{
    const TextMatch current = match.Current();
    const std::size_t first = FirstBreakAt(std::size_t(current.Index));
    const std::size_t limit = FirstBreakAt(std::size_t(current.Index + current.Length));
    // The growth of m_result since this point tells how many breaks the replacement has produced
    // so far.
    const std::size_t base = m_result.size();
    if (m_references.empty()) {
        Append(expanded, first, limit);
        return;
    }
    std::size_t literalStart = 0;
    for (const Reference& reference : m_references) {
        // Literal breaks continue after those already produced: with first = 3 and one break added
        // by an earlier reference, the next one looks at ending 4. The raw pattern can stand in
        // for the expanded text here, since a "$$" left in it holds no break.
        Append(m_pattern.substr(literalStart, std::size_t(reference.Index) - literalStart),
            first + (m_result.size() - base), limit);
        const auto [from, to] = reference.Source(match, m_source.size());
        AppendSource(from, to);
        literalStart = std::size_t(reference.Index + reference.Length);
    }
    Append(m_pattern.substr(literalStart), first + (m_result.size() - base), limit);
}

// --- Replace all -------------------------------------------------------------------------------

void TextOperations::CheckReplacementLength(qint64 length, qint64 limit)
{
    // A result of exactly the limit is still accepted.
    if (length > limit)
        Platform::ThrowError(ErrorKind::InvalidData,
            QStringLiteral("Результат замены превышает лимит редактора. Замените текст частями."));
}

ReplaceAllResult TextOperations::ReplaceOrdinal(const QString& text, const TextMatcher& matcher,
    const QString& replacement, std::int64_t startTimestamp, std::stop_token token)
{
    const std::u16string_view source = Utf16View(text);
    const std::u16string_view pattern = Utf16View(matcher.OrdinalPattern());
    const std::u16string_view substitute = Utf16View(replacement);
    const auto checkEvery64 = [&](qint64 count) {
        if (count % kCheckEvery == 0) {
            Platform::ThrowIfCancellationRequested(token);
            CheckBudget(startTimestamp);
        }
    };

    // First pass: counts the matches so that the result can be allocated at its final size.
    // Searching on from the end of each match keeps matches apart, so "aa" occurs once in "aaa".
    // The pattern must not be empty, or the search would stay at the same offset.
    qint64 count = 0;
    for (std::size_t at = Ordinal::IndexOf(source, pattern, 0); at != Ordinal::NotFound;
        at = Ordinal::IndexOf(source, pattern, at + pattern.size())) {
        checkEvery64(count);
        ++count;
    }
    // The check inside the loop runs at matches, so a text without matches gets its look at
    // cancellation here.
    Platform::ThrowIfCancellationRequested(token);
    if (count == 0)
        return {text, 0, std::nullopt};

    // Signed arithmetic, because a shorter replacement makes the difference negative. For 10
    // units, 3 matches, a pattern of 2 and a replacement of 5 it gives 10 + 3 * 3 = 19.
    const qint64 newLength = qint64(source.size()) + (qint64(substitute.size()) - qint64(pattern.size())) * count;
    CheckReplacementLength(newLength, ReplacementLimit(text.size()));

    // The buffer starts uninitialized; the second pass repeats the same search on the same text,
    // so its copies together with the tail fill exactly newLength units.
    QString result(qsizetype(newLength), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    std::size_t previousEnd = 0;
    qint64 filled = 0;
    for (std::size_t at = Ordinal::IndexOf(source, pattern, 0); at != Ordinal::NotFound;
        at = Ordinal::IndexOf(source, pattern, at + pattern.size())) {
        checkEvery64(filled);
        std::memcpy(out, source.data() + previousEnd, (at - previousEnd) * sizeof(char16_t));
        out += at - previousEnd;
        std::memcpy(out, substitute.data(), substitute.size() * sizeof(char16_t));
        out += substitute.size();
        previousEnd = at + pattern.size();
        ++filled;
    }
    std::memcpy(out, source.data() + previousEnd, (source.size() - previousEnd) * sizeof(char16_t));
    Platform::ThrowIfCancellationRequested(token);
    CheckBudget(startTimestamp);
    return {std::move(result), int(count), std::nullopt};
}

// Gives the replacement text for a single match. An ordinal matcher returns it as typed; otherwise
// the pattern is analysed anew on every call, which ReplaceAll avoids by preparing it once.
QString TextOperations::ExpandReplacement(const TextMatcher& matcher, const TextMatcher::Matches& match,
    std::u16string_view input, const QString& replacement)
{
    if (matcher.IsOrdinal())
        return replacement;
    const std::u16string_view substitution = Utf16View(replacement);
    const ReplacementLineEndings::Check none = [] {};
    const ReplacementLineEndings::Analysis analysis =
        ReplacementLineEndings::Analyze(matcher.Expression(), substitution, none);
    const Substitution plan(substitution, analysis.References);
    QString expanded;
    plan.Expand(match, input, expanded);
    return expanded;
}

ReplaceAllResult TextOperations::ReplaceAll(const QString& text, const TextMatcher& matcher,
    const QString& replacement, bool isRegex, std::stop_token token,
    const std::optional<LineEndingList>& perLineEndings)
{
    Platform::ThrowIfCancellationRequested(token);
    // Taken before any matching so that the time budget covers the analysis and the whole search.
    const std::int64_t started = StartTimestamp();
    if (matcher.IsOrdinal() && !perLineEndings && !isRegex)
        return ReplaceOrdinal(text, matcher, replacement, started, token);

    // Holds the token by reference, so the check and the copies given to the run are valid during
    // this call.
    const ReplacementLineEndings::Check check = [&token, started] {
        Platform::ThrowIfCancellationRequested(token);
        CheckBudget(started);
    };
    const std::u16string_view source = Utf16View(text);
    const std::u16string_view substitution = Utf16View(replacement);
    // Substitution tokens only mean something to an expression matcher; an ordinal matcher
    // replaces by the text as typed.
    const bool expand = isRegex && !matcher.IsOrdinal();

    // Stays empty when nothing is expanded, so the run then carries no references.
    ReplacementLineEndings::Analysis analysis;
    if (expand)
        analysis = ReplacementLineEndings::Analyze(matcher.Expression(), substitution, check);
    ReplaceRun run(text, perLineEndings, substitution, analysis.References, check);
    auto matches = matcher.EnumerateMatches(source, 0);

    if (expand) {
        const Substitution plan(substitution, analysis.References);
        QString expanded;
        while (matches.MoveNext()) {
            check();
            const TextMatch match = matches.Current();
            // Estimate the expansion from the analysed pattern before building it.
            qint64 estimate = analysis.LiteralLength;
            for (const Reference& reference : analysis.References) {
                const auto [from, to] = reference.Source(matches, source.size());
                estimate += qint64(to - from);
                // Tested after each reference so that a pattern repeating large ranges stops
                // early. For a text of 1,000 units, "$_$_" is estimated at 1,000 and then 2,000.
                CheckReplacementLength(estimate, run.Limit());
            }
            // Adds the text built so far and the gap before the match, so an oversized result is
            // refused before the expansion is allocated.
            CheckReplacementLength(run.ResultLength() + match.Index - qint64(run.Position()) + estimate, run.Limit());
            plan.Expand(matches, source, expanded);
            run.Replace(std::size_t(match.Index), std::size_t(match.Length), Utf16View(expanded));
            // Fetched after Replace, since the first call to it creates the object.
            if (ReplacementLineEndings* endings = run.Endings())
                endings->AppendReplacement(matches, Utf16View(expanded));
        }
    } else {
        while (matches.MoveNext()) {
            check();
            const TextMatch match = matches.Current();
            run.Replace(std::size_t(match.Index), std::size_t(match.Length), substitution);
            // The two break indexes bound the source breaks inside the match, whose endings the
            // typed replacement takes over.
            if (ReplacementLineEndings* endings = run.Endings())
                endings->Append(substitution, endings->FirstBreakAt(std::size_t(match.Index)),
                    endings->FirstBreakAt(std::size_t(match.Index + match.Length)));
        }
    }
    return run.Finish();
}

} // namespace Velkaris::Demo::Editor
