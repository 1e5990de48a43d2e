#pragma once

// Several regular expressions searched as one (PCRE2, UTF-16, compiled once, JIT where
// available): the earliest match wins, and at one position the first expression given.
// The matcher is immutable; the match data (HighlightingMatchData) belongs to the caller,
// so one definition can be used by many highlighters.

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Velkaris::TextEdit {

class HighlightingMatchData
{
public:
    explicit HighlightingMatchData(int slots);
    ~HighlightingMatchData();
    HighlightingMatchData(const HighlightingMatchData&) = delete;
    HighlightingMatchData& operator=(const HighlightingMatchData&) = delete;

private:
    friend class HighlightingMatcher;
    struct Data;
    std::unique_ptr<Data> m_data;
};

class HighlightingMatcher
{
public:
    struct Match
    {
        int Index = 0; // which expression
        int Start = 0;
        int End = 0;
    };

    // Throws std::invalid_argument naming the expression that does not compile.
    // caseless[i]: the i-th expression ignores case.
    HighlightingMatcher(const QStringList& patterns, const std::vector<bool>& caseless);
    ~HighlightingMatcher();
    HighlightingMatcher(const HighlightingMatcher&) = delete;
    HighlightingMatcher& operator=(const HighlightingMatcher&) = delete;

    int Count() const noexcept { return static_cast<int>(m_groups.size()); }
    int CaptureSlots() const noexcept { return m_slots; }
    // The earliest match in text[from, length), or none (also when the expression hits
    // its match limit: the rest of the line is then left as it is).
    std::optional<Match> Find(const char16_t* text, int length, int from, HighlightingMatchData& data) const;
    // The same, filling `match`; false when there is none (for the scanning loops).
    bool Find(const char16_t* text, int length, int from, HighlightingMatchData& data, Match& match) const;

    // Whether a single expression compiles; the error message otherwise.
    static QString Check(const QString& pattern);

private:
    struct Code;
    std::unique_ptr<Code> m_code;
    std::vector<int> m_groups; // the wrapping group of each expression
    int m_slots = 1;
};

// The matcher used when a line is scanned only to follow the open regions (a line that is
// not painted): it gives the same region opens and closes as the full matcher, in the
// same order, while searching fewer expressions. It keeps the delimiters (the regions'
// open and close expressions) and every rule that could hide one; a rule is left out when
// nothing it can consume can start a kept expression, since then where it matches no kept
// expression could have matched. A line whose rest holds no character that can start a
// kept expression is done without a search. Where the expressions are too involved to
// tell (an expression that can match empty, or whose first characters are unknown), it
// searches everything, like the full matcher.
class HighlightingStateMatcher
{
public:
    // delimiter[i]: the i-th expression opens or closes a region (always kept).
    HighlightingStateMatcher(const QStringList& patterns, const std::vector<bool>& caseless, const std::vector<bool>& delimiter);
    ~HighlightingStateMatcher();
    HighlightingStateMatcher(const HighlightingStateMatcher&) = delete;
    HighlightingStateMatcher& operator=(const HighlightingStateMatcher&) = delete;

    int CaptureSlots() const noexcept { return m_matcher ? m_matcher->CaptureSlots() : 1; }
    // How many of the expressions it searches.
    int KeptCount() const noexcept { return static_cast<int>(m_kept.size()); }
    // Whether lines without a starting character are skipped without a search.
    bool SkipsLines() const noexcept { return m_startsKnown; }
    // Like HighlightingMatcher::Find, with Index in the numbering of all the expressions;
    // only matches of kept expressions are reported.
    std::optional<HighlightingMatcher::Match> Find(const char16_t* text, int length, int from, HighlightingMatchData& data) const;
    bool Find(const char16_t* text, int length, int from, HighlightingMatchData& data, HighlightingMatcher::Match& match) const;

private:
    std::unique_ptr<HighlightingMatcher> m_matcher; // null: nothing kept
    std::vector<int> m_kept;                         // kept expression -> its index among all
    bool m_startsKnown = false;
    // Per ASCII code unit whether a kept expression can start with it; [128]: whether one
    // can start with a code unit beyond ASCII.
    std::array<std::uint8_t, 129> m_starts{};
};

} // namespace Velkaris::TextEdit
