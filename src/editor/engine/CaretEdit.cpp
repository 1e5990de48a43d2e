/*
 * Brings a list of carets and selections into sorted, disjoint form, sorting only if needed and
 * merging in one pass, and sums up how far a set of edits would grow the document.
 */
#include "editor/engine/CaretEdit.h"

#include <algorithm>

namespace Velkaris::Demo::Editor {

namespace {

// Equal ranges count as in order, so duplicates alone do not cause a sort.
bool InOrder(const CaretRange& earlier, const CaretRange& later) noexcept
{
    return later.Start() > earlier.Start() || (later.Start() == earlier.Start() && later.End() >= earlier.End());
}

} // namespace

NormalizedCarets Normalize(std::span<const CaretRange> ranges, int primaryIndex)
{
    const CaretRange primary = ranges[static_cast<std::size_t>(primaryIndex)];

    std::vector<CaretRange> sorted;
    std::span<const CaretRange> ordered = ranges;
    if (std::adjacent_find(ranges.begin(), ranges.end(),
            [](const CaretRange& a, const CaretRange& b) { return !InOrder(a, b); })
        != ranges.end()) {
        sorted.assign(ranges.begin(), ranges.end());
        std::stable_sort(sorted.begin(), sorted.end(), [](const CaretRange& a, const CaretRange& b) {
            return a.Start() < b.Start() || (a.Start() == b.Start() && a.End() < b.End());
        });
        ordered = sorted;
    }

    NormalizedCarets result;
    result.Ranges.reserve(ordered.size());
    for (const CaretRange& range : ordered) {
        if (result.Ranges.empty()) {
            result.Ranges.push_back(range);
            continue;
        }
        CaretRange& last = result.Ranges.back();
        // As the ranges are sorted, comparing with the last result is enough. Selections 2 to 5
        // and 5 to 8 stay apart, while a caret at 5 merges into either.
        if (range.Start() > last.End()
            || (range.Start() == last.End() && last.Length() > 0 && range.Length() > 0)) {
            result.Ranges.push_back(range);
            continue;
        }
        const int start = last.Start();
        const int end = std::max(last.End(), range.End());
        // A backward selection from 5 to 2 followed by a primary one from 4 to 8 becomes anchor 2,
        // caret 8; if the later one were not primary, it would be anchor 8, caret 2.
        const CaretRange& direction = range == primary ? range : last;
        last = direction.Caret >= direction.Anchor ? CaretRange{start, end} : CaretRange{end, start};
    }

    // Merging only grows ranges, so one of them contains the old primary range.
    const auto holder = std::find_if(result.Ranges.begin(), result.Ranges.end(), [&](const CaretRange& range) {
        return range.Start() <= primary.Start() && range.End() >= primary.End();
    });
    result.PrimaryIndex = static_cast<int>(holder - result.Ranges.begin());
    return result;
}

bool IsWithinEditorLimit(std::span<const CaretEdit> edits) noexcept
{
    // Deletions offset insertions: replacing 10 units by 3 counts as -7, so the sum may be
    // negative.
    std::int64_t growth = 0;
    for (const CaretEdit& edit : edits)
        growth += static_cast<std::int64_t>(edit.Text.size()) - edit.Range.Length();
    return growth <= MaxCaretEditGrowth;
}

} // namespace Velkaris::Demo::Editor
