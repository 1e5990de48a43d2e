#pragma once

// One edit of a multi-caret operation, and the rules that keep a caret set sorted and
// disjoint. UI-free: the editor's multi-caret handler and the document tabs' limit test
// share them.

#include "editor/engine/CaretRange.h"

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace Velkaris::Demo::Editor {

// Replaces the text from Range.Start() to Range.End() by Text (empty: a deletion).
struct CaretEdit
{
    CaretRange Range;
    QString Text;

    // Whether applying the edit changes anything.
    bool IsEffective() const noexcept { return !Text.isEmpty() || Range.Length() > 0; }

    friend bool operator==(const CaretEdit&, const CaretEdit&) = default;
};

struct NormalizedCarets
{
    std::vector<CaretRange> Ranges;
    int PrimaryIndex = 0;
};

// Sorts (stably by Start, then End, and only when the ranges are not in that order yet)
// and merges the ranges: coinciding carets become one, a caret inside or at the edge of a
// selection disappears into it, overlapping selections join, and two non-empty ranges that
// only touch stay apart. A merged range keeps the direction of the primary range when the
// primary is the later of the two, otherwise that of the earlier one. The primary index
// afterwards is that of the first range containing the old primary range. The caller
// passes at least one range and a valid index.
NormalizedCarets Normalize(std::span<const CaretRange> ranges, int primaryIndex);

// The most a multi-caret operation may grow the document by, in UTF-16 units.
inline constexpr std::int64_t MaxCaretEditGrowth = 8'388'608;

// True when the edits together grow the document by at most MaxCaretEditGrowth units (the
// sum of each text's length minus its range's length, in 64-bit integers).
bool IsWithinEditorLimit(std::span<const CaretEdit> edits) noexcept;

} // namespace Velkaris::Demo::Editor
