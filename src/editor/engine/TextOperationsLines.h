#pragma once

#include "documents/TextFormat.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace Velkaris::Demo::Editor {

// The three lists of the list comparison, each joined with LF.
struct ListComparison
{
    // Distinct lines of the left text that the right text also has, in left order.
    QString Common;
    // Distinct lines of the left text that the right text lacks, in left order.
    QString LeftOnly;
    // Distinct lines of the right text that the left text lacks, in right order.
    QString RightOnly;

    bool operator==(const ListComparison&) const = default;
};

// The distinct lines of a text in first-seen order, and the same lines as a set.
struct DistinctLineList
{
    QStringList Lines;
    QSet<QString> Set;
};

// A de-duplicated text and, when the document keeps per-line endings, its new list; both
// empty when no line was a duplicate.
struct DeduplicatedLines
{
    std::optional<QString> Text;
    std::optional<LineEndingMap> MixedEndings;

    bool operator==(const DeduplicatedLines&) const = default;
};

// The line tools of the text engine. Lines are read as ReadLine reads them (a line ends at
// the first CR or LF; CR LF is one break) and compared ordinally, letter case included.
// Only cancellation stops them; every operation is safe to run on any thread.
namespace TextOperations {

// The text with its non-empty lines in a new random order (never the same order as given);
// breaks, empty lines and the length stay. Nothing when fewer than two different non-empty
// lines exist.
std::optional<QString> TryShuffleLines(const QString& text, const std::stop_token& token);

// The text without repeated lines: the first occurrence of each line stays, with its own
// break and its own per-line ending. `lineEndings` is the whole document's per-line list
// (mixed files only, else null); `firstLineIndex` the 0-based document line at which the
// text starts; `followedByLf` that the document character right after the text is LF. A
// list shorter than the document's breaks fails with an argument-out-of-range error.
DeduplicatedLines TryRemoveDuplicateLines(const QString& text, const LineEndingMap* lineEndings, int firstLineIndex,
                                          bool followedByLf, const std::stop_token& token);

// Which distinct lines the two texts share and which only one of them has. A final break
// does not make an empty last line.
ListComparison CompareLists(const QString& left, const QString& right, const std::stop_token& token);
DistinctLineList DistinctLines(const QString& text, const std::stop_token& token);

} // namespace TextOperations

} // namespace Velkaris::Demo::Editor
