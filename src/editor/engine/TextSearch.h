#pragma once

#include "editor/engine/CaretRange.h"
#include "editor/engine/TextMatcher.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace Velkaris::Demo::Editor {

// One match found by Find, with its 1-based line and a piece of that line around it.
struct SearchHit
{
    int Offset = 0;
    int Length = 0;
    int Line = 0;
    QString Preview;

    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// What Find gathered: the first hits with previews, the number of matches, whether the time
// budget ran out, caret ranges for selecting the matches (when asked for) and minimap markers.
struct SearchSummary
{
    std::vector<SearchHit> Hits;
    int Count = 0;
    bool TimedOut = false;
    std::optional<std::vector<CaretRange>> Carets;
    std::vector<int> MinimapOffsets;

    friend bool operator==(const SearchSummary&, const SearchSummary&) = default;
};

namespace TextOperations {

// Every text operation shares one time budget measured from a start timestamp.
inline constexpr std::chrono::nanoseconds Budget = std::chrono::milliseconds(400);
// The budget in force: Budget, unless a test raised it so that machine load cannot time
// out an operation whose result it checks.
std::chrono::nanoseconds CurrentBudget() noexcept;
void SetBudget(std::chrono::nanoseconds budget) noexcept;
// The longest preview of a hit and how far before the match it may start.
inline constexpr int PreviewLength = 180;
inline constexpr int PreviewLead = 40;
// Exact minimap offsets kept before the thinned list takes over.
inline constexpr int ExactMinimapOffsets = 2048;

// A monotonic timestamp for the budget (steady clock, nanoseconds).
std::int64_t StartTimestamp() noexcept;
bool BudgetSpent(std::int64_t start) noexcept;
// Throws the time-out error "Лимит времени операции истёк." once the budget since `start` is spent.
void CheckBudget(std::int64_t start);

// Finds every match of `matcher` in `text`: the count, up to `maximumHits` hits with line and
// preview, up to `caretLimit` caret ranges (none, and Carets empty, when the limit is 0 or less)
// and minimap offsets (only when `lineCount` > 0: the text's line count). Returns with TimedOut
// set, keeping what it gathered, when the budget or one expression match attempt runs out.
// Throws the cancelled error when `token` asks to stop.
SearchSummary Find(std::u16string_view text, const TextMatcher& matcher, int maximumHits, std::stop_token token,
    int caretLimit, int lineCount);
inline SearchSummary Find(const QString& text, const TextMatcher& matcher, int maximumHits, std::stop_token token,
    int caretLimit, int lineCount)
{
    return Find(Utf16View(text), matcher, maximumHits, std::move(token), caretLimit, lineCount);
}

// The next match from `offset`, or the previous one before it, wrapping around the text.
// Nothing when the text has no match. Throws the time-out error when the budget runs out.
std::optional<TextMatch> FindNext(std::u16string_view text, const TextMatcher& matcher, int offset, bool backward);
inline std::optional<TextMatch> FindNext(const QString& text, const TextMatcher& matcher, int offset, bool backward)
{
    return FindNext(Utf16View(text), matcher, offset, backward);
}

} // namespace TextOperations

} // namespace Velkaris::Demo::Editor
