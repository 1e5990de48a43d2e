#pragma once

#include "documents/TextFormat.h"
#include "editor/engine/TextMatcher.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

namespace Velkaris::Demo::Editor {

// Per-line endings of a text with mixed endings: one entry per line break, in order.
using LineEndingList = std::vector<LineEndingKind>;

// The outcome of replace-all: the new text (the input itself when nothing was replaced), the
// number of replacements and, when the document keeps per-line endings, those of the new text.
struct ReplaceAllResult
{
    QString Text;
    int Count = 0;
    std::optional<LineEndingList> MixedEndings;

    friend bool operator==(const ReplaceAllResult&, const ReplaceAllResult&) = default;
};

// Builds the per-line endings of a replace-all result: text copied from the source keeps the
// endings of its own lines; a break produced by a replacement takes the ending of the next
// source break the match covered, and LF once those run out.
class ReplacementLineEndings
{
public:
    using Check = std::function<void()>;

    // A substitution token that copies text: a group (0 and above), or the text before the
    // match (-1), after it (-2), or the whole input (-3).
    struct Reference
    {
        static constexpr int Before = -1;
        static constexpr int After = -2;
        static constexpr int Input = -3;

        int Index = 0;
        int Length = 0;
        int GroupNumber = 0;

        // The source range [first, second) the token copies for the current match.
        std::pair<std::size_t, std::size_t> Source(const TextMatcher::Matches& match, std::size_t inputLength) const;

        friend constexpr bool operator==(const Reference&, const Reference&) = default;
    };

    struct Analysis
    {
        // Pattern characters the expansion copies literally ("$$" counts one).
        int LiteralLength = 0;
        std::vector<Reference> References;
    };

    // Finds the substitution tokens of `pattern` and the groups they refer to. Tokens that name
    // no group of the expression stay literal text.
    static Analysis Analyze(const Regex& expression, std::u16string_view pattern, const Check& check);

    ReplacementLineEndings(std::u16string_view source, const LineEndingList& sourceEndings,
        std::u16string_view pattern, std::vector<Reference> references, Check check);

    // Source text [start, end) copied unchanged.
    void AppendSource(std::size_t start, std::size_t end);
    // The replacement of the current match, already expanded.
    void AppendReplacement(const TextMatcher::Matches& match, std::u16string_view expanded);
    // Inserted text whose breaks take the source endings from break `first` up to (not
    // including) break `limit`.
    void Append(std::u16string_view text, std::size_t first, std::size_t limit);
    // The number of source breaks before `offset`: the 0-based source line of that offset.
    std::size_t FirstBreakAt(std::size_t offset) const;

    LineEndingList Take() { return std::move(m_result); }

private:
    // Result of NamedOrNumberedGroup for a token that names no group.
    static constexpr int NoGroup = -4;

    // The group a "$n", "${n}" or "${name}" token names (`token` without the "$"), or NoGroup.
    static int NamedOrNumberedGroup(const Regex& expression, std::u16string_view token);

    std::u16string_view m_source;
    const LineEndingList& m_sourceEndings;
    std::u16string_view m_pattern;
    std::vector<Reference> m_references;
    Check m_check;
    // Position of the last character of every source break (CR LF ends at its LF).
    std::vector<std::size_t> m_breaks;
    LineEndingList m_result;
    bool m_pendingCr = false;
};

namespace TextOperations {

// Replaces every match of `matcher` in `text`: by `replacement` as typed, or, when `isRegex`,
// by the substitution pattern expanded for each match ($$, $&, $`, $', $_, $+, $n, ${n},
// ${name}). With `perLineEndings` the result carries the per-line endings of the new text.
// Throws the cancelled error, the time-out error once the budget is spent, and the invalid-data
// error "Результат замены превышает лимит редактора. Замените текст частями." before building a
// text longer than max(text length, 8 Mi characters).
ReplaceAllResult ReplaceAll(const QString& text, const TextMatcher& matcher, const QString& replacement, bool isRegex,
    std::stop_token token, const std::optional<LineEndingList>& perLineEndings);

// The substitution pattern expanded for the current match of `match` over `input` (the text
// it enumerates), as ReplaceAll expands it for each match of an expression matcher.
QString ExpandReplacement(const TextMatcher& matcher, const TextMatcher::Matches& match, std::u16string_view input,
    const QString& replacement);

// Case-sensitive plain replacement without per-line endings: counts, then fills a text of
// exactly the new length.
ReplaceAllResult ReplaceOrdinal(const QString& text, const TextMatcher& matcher, const QString& replacement,
    std::int64_t startTimestamp, std::stop_token token);

// Largest length a replace-all result may reach for a text of `textLength` characters.
constexpr qint64 ReplacementLimit(qint64 textLength) { return textLength > 0x800000 ? textLength : 0x800000; }
// Throws the invalid-data limit error when `length` > `limit`.
void CheckReplacementLength(qint64 length, qint64 limit);

} // namespace TextOperations

} // namespace Velkaris::Demo::Editor
