#pragma once

// Several regular expressions searched as one (PCRE2, UTF-16, compiled once, JIT where
// available): the earliest match wins, and at one position the first expression given.
// The matcher is immutable; the match data (HighlightingMatchData) belongs to the caller,
// so one definition can be used by many highlighters.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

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

    // Whether a single expression compiles; the error message otherwise.
    static QString Check(const QString& pattern);

private:
    struct Code;
    std::unique_ptr<Code> m_code;
    std::vector<int> m_groups; // the wrapping group of each expression
    int m_slots = 1;
};

} // namespace Velkaris::TextEdit
