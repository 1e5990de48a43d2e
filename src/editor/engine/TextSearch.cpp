/*
 * Searches a text for the matches of a TextMatcher, either gathering them in one pass or stepping
 * to the next or previous one with wrap-around. Find picks a source of matches; FindWith pulls
 * from it and hands the matches to a FindCollector, which builds the count, carets, previews and
 * minimap markers and asks a LineTracker for line numbers when they are needed. Matches must
 * arrive in rising order, because the tracker and the marker thinning only move forward. The time
 * budget is one process-wide atomic: Find answers a spent budget with a partial summary, while the
 * backward walk of FindNext throws.
 */
#include "editor/engine/TextSearch.h"

#include "editor/engine/OrdinalSearch.h"
#include "platform/Errors.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace Velkaris::Demo::Editor {

using Platform::ErrorKind;

namespace {

// Time and cancellation are read once per this many matches.
constexpr int kSearchCheckEvery = 64;

// Follows line numbers lazily: only as far as the latest match that needs them, counting the
// breaks in between in bulk.
class LineTracker
{
public:
    explicit LineTracker(std::u16string_view text) : m_text(text) {}

    // Brings the current line up to the one holding `index`. A match that starts on a '\n'
    // belongs to the line that '\n' ends. `breaksBefore`, when the caller counted them on the
    // way, is the number of '\n' before `index`.
    void AdvanceTo(std::size_t index, std::optional<std::size_t> breaksBefore = std::nullopt)
    {
        // The end itself counts as inside, which keeps a match on a '\n' on the line it ends.
        // Indexes must not go backwards: a smaller one would be given the current, later line.
        if (m_endKnown && index <= m_end)
            return;
        const std::size_t from = m_endKnown ? m_end + 1 : 0;
        // Past the current line's end, that line and all before it end in a '\n'.
        const std::size_t passed = m_endKnown ? std::size_t(m_line) : 0;
        const std::size_t breaks = breaksBefore ? *breaksBefore - passed : Ordinal::Count(m_text, u'\n', from, index);
        m_line += int(breaks) + (m_endKnown ? 1 : 0);
        // The breaks passed lie in [from, index), so looking back never goes past `from`.
        m_start = breaks == 0 ? from : Ordinal::LastIndexOf(m_text, u'\n', from, index) + 1;
        // The search begins at the index itself, so a match on a '\n' finds that very break as its
        // line end.
        const std::size_t end = Ordinal::IndexOf(m_text, u'\n', index);
        m_end = end == Ordinal::NotFound ? m_text.size() : end;
        m_endKnown = true;
    }

    int Line() const noexcept { return m_line; }
    std::size_t Start() const noexcept { return m_start; }
    std::size_t End() const noexcept { return m_end; }

private:
    std::u16string_view m_text;
    int m_line = 1;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    bool m_endKnown = false;
};

// Gathers one Find's results.
class FindCollector
{
public:
    // Bucket sizes round up so that 1024 buckets cover the whole text: 5000 lines give 4999 / 1024
    // + 1 = 5 lines per bucket. A count of 0 still gives 1, which keeps the later divisions valid.
    FindCollector(std::u16string_view text, int maximumHits, int caretLimit, int lineCount)
        : m_text(text)
        , m_maximumHits(std::max(0, maximumHits))
        , m_caretLimit(caretLimit)
        , m_lineCount(lineCount)
        , m_lineBucketSize(std::max(1, (lineCount - 1) / 1024 + 1))
        , m_offsetBucketSize(std::max<qint64>(1, (qint64(text.size()) - 1) / 1024 + 1))
        , m_lines(text)
    {
        // The reservation is capped, so a very large hit limit does not claim memory before
        // anything is found.
        m_summary.Hits.reserve(std::size_t(std::min(m_maximumHits, 256)));
        if (caretLimit > 0)
            m_summary.Carets.emplace();
    }

    int Count() const noexcept { return m_summary.Count; }

    void Add(TextMatch match, std::optional<std::size_t> breaksBefore)
    {
        // Counted before the early return, so matches beyond the hit and caret limits still show
        // in the total.
        ++m_summary.Count;
        if (m_summary.Carets && int(m_summary.Carets->size()) < m_caretLimit)
            m_summary.Carets->push_back({match.Index, match.Index + match.Length});
        const bool wantsHit = int(m_summary.Hits.size()) < m_maximumHits;
        const bool wantsMarker = m_lineCount > 0 && match.Length > 0;
        if (!wantsHit && !wantsMarker)
            return;
        // Matches that need no line may be skipped here, because breaksBefore counts from the
        // start of the text and not from the previous call.
        m_lines.AdvanceTo(std::size_t(match.Index), breaksBefore);
        if (wantsMarker)
            AddMarker(match.Index);
        if (wantsHit)
            AddHit(match);
    }

    // Moves the summary out, so the collector is spent after one call.
    SearchSummary Finish(bool timedOut)
    {
        m_summary.TimedOut = timedOut;
        m_summary.MinimapOffsets = m_overflow ? std::move(m_thinned) : std::move(m_exact);
        return std::move(m_summary);
    }

private:
    // Fills the exact and the thinned list side by side. Whether the exact one overflows is known
    // only at match 2049, and by then the thinned one must already cover the earlier matches.
    void AddMarker(int index)
    {
        if (int(m_exact.size()) >= TextOperations::ExactMinimapOffsets)
            m_overflow = true;
        else
            m_exact.push_back(index);
        const qint64 lineBucket = (m_lines.Line() - 1) / m_lineBucketSize;
        const qint64 offsetBucket = index / m_offsetBucketSize;
        // Comparing with the last buckets is enough because offsets rise. A marker is kept when
        // either bucket changes, so many matches on one very long line still spread over the map;
        // the initial -1 lets the first one in.
        if (lineBucket != m_lastLineBucket || offsetBucket != m_lastOffsetBucket) {
            m_thinned.push_back(index);
            m_lastLineBucket = lineBucket;
            m_lastOffsetBucket = offsetBucket;
        }
    }

    void AddHit(TextMatch match)
    {
        const std::size_t start = std::max<qint64>(qint64(m_lines.Start()), qint64(match.Index) - TextOperations::PreviewLead);
        const std::size_t end = std::min(start + TextOperations::PreviewLength, m_lines.End());
        const std::u16string_view preview = m_text.substr(start, end - start);
        m_summary.Hits.push_back({match.Index, match.Length, m_lines.Line(),
            QString::fromUtf16(preview.data(), qsizetype(preview.size()))});
    }

    std::u16string_view m_text;
    int m_maximumHits;
    int m_caretLimit;
    int m_lineCount;
    qint64 m_lineBucketSize;
    qint64 m_offsetBucketSize;
    LineTracker m_lines;
    SearchSummary m_summary;
    std::vector<int> m_exact;
    std::vector<int> m_thinned;
    bool m_overflow = false;
    qint64 m_lastLineBucket = -1;
    qint64 m_lastOffsetBucket = -1;
};

// Matches of the matcher, one after another.
class MatcherSource
{
public:
    MatcherSource(std::u16string_view text, const TextMatcher& matcher) : m_matches(matcher.EnumerateMatches(text, 0)) {}
    bool MoveNext() { return m_matches.MoveNext(); }
    TextMatch Current() const noexcept { return m_matches.Current(); }
    // Having no count makes the tracker count the breaks itself.
    std::optional<std::size_t> BreaksBefore() const noexcept { return std::nullopt; }

private:
    TextMatcher::Matches m_matches;
};

// Ordinal matches that count the line breaks on the way, so that line numbers cost no second
// pass over the text.
class CountingOrdinalSource
{
public:
    // The view m_pattern points into m_patternText and m_patternBreaks is counted from that view,
    // so these members must stay declared in this order.
    CountingOrdinalSource(std::u16string_view text, const QString& pattern)
        : m_text(text)
        , m_patternText(pattern)
        , m_pattern(Utf16View(m_patternText))
        , m_patternBreaks(std::size_t(std::count(m_pattern.begin(), m_pattern.end(), u'\n')))
    {
        // Offsets are stored as int, so a longer text could not be addressed.
        if (text.size() > std::size_t(std::numeric_limits<int>::max()))
            Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Текст слишком большой для поиска."));
    }

    bool MoveNext()
    {
        // Adds the breaks it passes between m_next and the match to m_breaks, which then holds the
        // number before the match.
        const std::size_t found = Ordinal::IndexOfCounting(m_text, m_pattern, m_next, u'\n', m_breaks);
        if (found == Ordinal::NotFound)
            return false;
        m_current = {int(found), int(m_pattern.size())};
        m_breaksBefore = m_breaks;
        // The pattern's own breaks are added after the copy, as they lie inside the match and not
        // before it.
        m_breaks += m_patternBreaks;
        // Going on behind the match keeps matches from overlapping: "aa" in "aaaa" is found at 0
        // and 2.
        m_next = found + m_pattern.size();
        return true;
    }
    TextMatch Current() const noexcept { return m_current; }
    std::optional<std::size_t> BreaksBefore() const noexcept { return m_breaksBefore; }

private:
    std::u16string_view m_text;
    QString m_patternText;
    std::u16string_view m_pattern;
    std::size_t m_patternBreaks;
    std::size_t m_next = 0;
    std::size_t m_breaks = 0; // '\n' in [0, m_next)
    std::size_t m_breaksBefore = 0;
    TextMatch m_current;
};

// Drives one search to its end. Cancellation leaves by exception and drops what was gathered;
// running out of time returns it.
template <typename Source>
SearchSummary FindWith(Source& source, FindCollector& collector, const std::stop_token& token)
{
    const std::int64_t started = TextOperations::StartTimestamp();
    for (;;) {
        try {
            if (!source.MoveNext())
                break;
        } catch (const Platform::Error& error) {
            // One expression attempt ran past the budget: what was gathered still stands.
            if (error.Kind() == ErrorKind::TimeOut)
                return collector.Finish(true);
            throw;
        }
        // The count is 0 at the first match, so the check runs there and then at 64, 128 and so
        // on. It comes before Add, so the match at which the budget is found spent is not counted.
        if (collector.Count() % kSearchCheckEvery == 0) {
            Platform::ThrowIfCancellationRequested(token);
            if (TextOperations::BudgetSpent(started))
                return collector.Finish(true);
        }
        collector.Add(source.Current(), source.BreaksBefore());
    }
    // Covers the stretch after the last check, including a search without matches. A budget spent
    // there sets the flag even though the source was read to its end.
    Platform::ThrowIfCancellationRequested(token);
    return collector.Finish(TextOperations::BudgetSpent(started));
}

// Backward ordinal search is exact only when a match cannot overlap the previous one, which
// holds when the pattern's first character does not come back later in it.
bool FirstUnitRecurs(std::u16string_view pattern) noexcept
{
    // Needs a non-empty pattern. With "aba" in "ababa" a forward walk reports only 0, while a
    // backward search would land on 2.
    return pattern.find(pattern.front(), 1) != std::u16string_view::npos;
}

std::optional<TextMatch> FindPreviousOrdinal(std::u16string_view text, std::u16string_view pattern, std::size_t t)
{
    if (t > 0) {
        // A match starting at t - 1 ends just before t + size - 1, so this bound admits only
        // starts before t. With t = 5 and 3 characters it is 7, and the last possible start is 4.
        const std::size_t end = std::min(text.size(), t + pattern.size() - 1);
        const std::size_t found = Ordinal::LastIndexOf(text, pattern, end);
        if (found != Ordinal::NotFound)
            return TextMatch{int(found), int(pattern.size())};
    }
    // Nothing starts before t, so the search wraps to the last match of the whole text.
    const std::size_t found = Ordinal::LastIndexOf(text, pattern, text.size());
    if (found != Ordinal::NotFound && found >= t)
        return TextMatch{int(found), int(pattern.size())};
    return std::nullopt;
}

// Walks the same non-overlapping matches that Find reports and keeps the last one before the
// offset.
std::optional<TextMatch> FindPreviousByEnumeration(std::u16string_view text, const TextMatcher& matcher, int offset)
{
    const std::int64_t started = TextOperations::StartTimestamp();
    std::optional<TextMatch> candidate;
    std::optional<TextMatch> last;
    auto matches = matcher.EnumerateMatches(text, 0);
    for (int examined = 0;; ++examined) {
        // Throws when the time is up, since a half-finished walk cannot tell which match is the
        // previous one.
        if (examined % kSearchCheckEvery == 0)
            TextOperations::CheckBudget(started);
        if (!matches.MoveNext())
            break;
        const TextMatch match = matches.Current();
        // Later matches cannot improve the candidate. Without one the walk goes on to the end,
        // because wrapping needs the last match.
        if (match.Index >= offset && candidate)
            return candidate;
        if (match.Index < offset)
            candidate = match;
        last = match;
    }
    return candidate ? candidate : last;
}

} // namespace

std::int64_t TextOperations::StartTimestamp() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {
// Relaxed access is enough, as the value guards no other data.
std::atomic<std::int64_t> g_budgetNanoseconds{TextOperations::Budget.count()};
} // namespace

std::chrono::nanoseconds TextOperations::CurrentBudget() noexcept
{
    return std::chrono::nanoseconds(g_budgetNanoseconds.load(std::memory_order_relaxed));
}

void TextOperations::SetBudget(std::chrono::nanoseconds budget) noexcept
{
    g_budgetNanoseconds.store(budget.count(), std::memory_order_relaxed);
}

// Reads the budget on each call, so a change also reaches operations already running. A budget of
// zero is spent at once.
bool TextOperations::BudgetSpent(std::int64_t start) noexcept
{
    return StartTimestamp() - start >= CurrentBudget().count();
}

void TextOperations::CheckBudget(std::int64_t start)
{
    if (BudgetSpent(start))
        Platform::ThrowError(ErrorKind::TimeOut, QStringLiteral("Лимит времени операции истёк."));
}

SearchSummary TextOperations::Find(std::u16string_view text, const TextMatcher& matcher, int maximumHits,
    std::stop_token token, int caretLimit, int lineCount)
{
    Platform::ThrowIfCancellationRequested(token);
    FindCollector collector(text, maximumHits, caretLimit, lineCount);
    // Counting breaks pays off only when hits or markers need line numbers; a search for just the
    // count or carets takes the matcher's own enumeration.
    if (matcher.IsOrdinal() && (maximumHits > 0 || lineCount > 0)) {
        CountingOrdinalSource source(text, matcher.OrdinalPattern());
        return FindWith(source, collector, token);
    }
    MatcherSource source(text, matcher);
    return FindWith(source, collector, token);
}

std::optional<TextMatch> TextOperations::FindNext(std::u16string_view text, const TextMatcher& matcher, int offset,
    bool backward)
{
    const int clamped = int(std::clamp<qint64>(offset, 0, qint64(text.size())));
    if (!backward) {
        auto fromOffset = matcher.EnumerateMatches(text, clamped);
        if (fromOffset.MoveNext())
            return fromOffset.Current();
        // Wraps by starting over from the beginning, so with a single match before the offset that
        // match is returned.
        auto fromStart = matcher.EnumerateMatches(text, 0);
        if (fromStart.MoveNext())
            return fromStart.Current();
        return std::nullopt;
    }
    if (matcher.IsOrdinal()) {
        const std::u16string_view pattern = Utf16View(matcher.OrdinalPattern());
        // A pattern whose first character recurs falls through to the walk, which keeps the answer
        // in step with what Find reports.
        if (!FirstUnitRecurs(pattern))
            return FindPreviousOrdinal(text, pattern, std::size_t(clamped));
    }
    // The offset is only compared here, so it needs no clamping: a negative one has no match
    // before it and wraps to the last.
    return FindPreviousByEnumeration(text, matcher, offset);
}

} // namespace Velkaris::Demo::Editor
