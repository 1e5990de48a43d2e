#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace Velkaris::Demo::Editor {

// What the user asked to find. Equal options mean the same query.
struct SearchOptions
{
    QString Pattern;
    bool IsRegex = false;
    bool MatchCase = false;
    bool WholeWord = false;

    friend bool operator==(const SearchOptions&, const SearchOptions&) = default;
};

// One match: offset and length in UTF-16 code units (a regular expression may match empty).
struct TextMatch
{
    int Index = 0;
    int Length = 0;

    friend constexpr bool operator==(const TextMatch&, const TextMatch&) = default;
};

// A compiled regular expression (UTF-16, Unicode properties, LF line breaks), shared by its
// copies and safe to match from several threads at once. Every match attempt is bounded by the
// text engine's time budget: an attempt that runs past it fails with a time-out error.
// A default-constructed Regex is null.
class Regex
{
public:
    Regex() = default;

    explicit operator bool() const noexcept { return m_compiled != nullptr; }
    // The source the expression was compiled from.
    const QString& Source() const;
    // The highest group number (0 when the expression has no capturing groups).
    int GroupCount() const;
    bool HasGroup(int number) const;
    // The number of the group with this name, or -1 when there is none.
    int GroupNumber(std::u16string_view name) const;

    // Compiles `source`. An expression that does not compile raises an argument error naming
    // the position, counted from 1 within the user's part of the source: `userLength` characters
    // from `userStart` (to the end when negative).
    static Regex Compile(const QString& source, bool ignoreCase, bool multiline, int userStart = 0, int userLength = -1);

    struct Compiled;
    const Compiled& Code() const { return *m_compiled; }

private:
    explicit Regex(std::shared_ptr<const Compiled> compiled) : m_compiled(std::move(compiled)) {}

    std::shared_ptr<const Compiled> m_compiled;
};

// The one matcher of every search: an ordinal (code-unit) comparison for case-sensitive plain
// text without whole words, a regular expression otherwise. Cheap to copy.
class TextMatcher
{
public:
    // Throws the argument error "Введите текст для поиска." for an empty pattern. `regex`, when
    // given, must have been built by BuildRegex from the same options; it is used only when the
    // options need an expression. `multiline` lets ^ and $ match at every line break.
    TextMatcher(const SearchOptions& options, Regex regex, bool multiline);
    TextMatcher(const SearchOptions& options, bool multiline) : TextMatcher(options, Regex(), multiline) {}

    bool IsOrdinal() const noexcept { return !m_regex; }
    // The pattern of an ordinal matcher; empty for an expression matcher.
    const QString& OrdinalPattern() const noexcept { return m_ordinal; }
    // The expression of an expression matcher; null for an ordinal matcher.
    const Regex& Expression() const noexcept { return m_regex; }

    // Successive non-overlapping matches in a text from a start index. Text before the start
    // index stays visible to look-behind. After an empty match the next attempt starts one
    // character further on. MoveNext throws the time-out error when one expression match
    // attempt runs past the budget. The enumerator keeps what it needs of the matcher; the text
    // must outlive it.
    class Matches
    {
    public:
        Matches(const TextMatcher& matcher, std::u16string_view text, int start);
        Matches(Matches&&) noexcept;
        Matches& operator=(Matches&&) noexcept;
        ~Matches();

        bool MoveNext();
        // Bounds each later expression match attempt by `budget` instead of the text engine's
        // whole budget (never more than that); zero restores the whole budget. Painting uses
        // a few milliseconds, so that no pattern can hold up a frame.
        void SetAttemptBudget(std::chrono::nanoseconds budget) noexcept { m_attemptBudget = budget; }
        TextMatch Current() const noexcept { return m_current; }
        // For an expression matcher: the span of group `number` of the current match, nothing
        // when that group took no part in it.
        std::optional<TextMatch> Group(int number) const;

    private:
        struct RegexState;

        std::u16string_view m_text;
        QString m_ordinal; // keeps the pattern alive while the matcher may go away
        std::u16string_view m_pattern;
        std::size_t m_next = 0;
        bool m_done = false;
        TextMatch m_current;
        std::chrono::nanoseconds m_attemptBudget{0};
        std::unique_ptr<RegexState> m_regex;
    };

    Matches EnumerateMatches(std::u16string_view text, int start = 0) const { return Matches(*this, text, start); }

private:
    QString m_ordinal;
    Regex m_regex;
};

// The text of a QString as UTF-16 code units, without a copy.
inline std::u16string_view Utf16View(const QString& text) noexcept
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())};
}

namespace TextOperations {

// The expression for the options: the pattern itself or escaped to match literally, wrapped in
// word-boundary look-arounds for whole words; case-insensitive unless MatchCase.
// Throws "Введите текст для поиска." for an empty pattern.
Regex BuildRegex(const SearchOptions& options, bool multiline);

} // namespace TextOperations

// The number of expression steps one match attempt may take, measured once per process against
// the clock so that the limit corresponds to the text engine's time budget.
std::uint32_t RegexStepLimit();

} // namespace Velkaris::Demo::Editor
