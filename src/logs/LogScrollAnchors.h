#pragma once

// The arithmetic that hides a page boundary while scrolling: which display lines the page
// text shows, which rows the next block must keep, where the selection goes in the new text
// and which scroll offset puts the old first visible line back where it was. The functions
// take no view state, so the level-filtered view can use them with its own limits.

#include "logs/engine/LogPage.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace Velkaris::TextEdit {
class TextArea;
class TextEditor;
}

namespace Velkaris::Demo::Logs {

class LogDataReader;

// The visible text of a page text box.
struct TextScrollAnchor
{
    // Text position of the first character of the first display line at least partly shown.
    int First = 0;
    // Text position of the first character of the last display line whose top is shown.
    int Last = 0;
    // The vertical scroll offset when it was taken.
    double Offset = 0;
    // Top of the First line relative to the viewport's top (0 or negative).
    double ViewportY = 0;
    // Pixels to scroll further once the old text is back in place: one small change up or down.
    double Step = 0;

    bool operator==(const TextScrollAnchor&) const = default;
    QString ToString() const;
};

// The rows a new block must contain unchanged. Forward: Index is the first kept row, Start
// its text position and End the length of the whole old text. Backward: Index is the number
// of kept rows (rows 0 .. Index − 1), Start is 0 and End the position just after them.
struct ScrollOverlap
{
    int Index = 0;
    int Start = 0;
    int End = 0;

    bool operator==(const ScrollOverlap&) const = default;
    QString ToString() const;
};

// Everything a load past the edge of the shown block needs; lives only as long as that load.
struct ScrollAnchor
{
    LogPage Page;
    bool Forward = true;
    TextScrollAnchor Text;
    ScrollOverlap Keep;
    // Set for drag selections only: whether the same drag still presses the same edge.
    std::function<bool()> DragStillAtEdge;

    QString ToString() const;
};

// The caret and the selection (start, end in the order they were made) for the new text.
struct ScrollSelection
{
    int Caret = 0;
    int Start = 0;
    int End = 0;

    bool operator==(const ScrollSelection&) const = default;
};

// Limits of the kept rows.
struct ScrollKeepLimits
{
    int Rows = 0;
    std::int64_t Bytes = 0;
};
inline constexpr ScrollKeepLimits WheelKeepLimits{240, 262144};
inline constexpr ScrollKeepLimits DragKeepLimits{1968, 917504};
// A scrolled block reads the kept rows plus this many, at most ScrolledPageMaxRows rows and
// ScrolledPageMaxBytes bytes.
inline constexpr int ScrolledPageExtraRows = 80;
inline constexpr int ScrolledPageMaxRows = 2048;
inline constexpr std::int64_t ScrolledPageMaxBytes = 1048576;
inline constexpr std::int64_t ScrolledPageForwardBytes = 131072;

// One display line (a row of the text layout) of a text box: the text position of its first
// character, its top relative to the viewport's top, and its height.
struct DisplayLine
{
    int Position = 0;
    double Top = 0;
    double Height = 0;
};

// The display lines that meet the viewport, top to bottom (lays the text out first).
std::vector<DisplayLine> VisibleDisplayLines(TextEdit::TextEditor& box);

// None without a viewport or without a visible line. `step` is clamped to −1..1 and scaled
// by the viewer's small change (at least one pixel).
std::optional<TextScrollAnchor> GetTextScrollAnchor(TextEdit::TextEditor& box, double step);

// Chooses the kept rows. `selection` is the ordered selection of the box when it has one,
// `dragging` whether a drag selection runs; `length` gives a row's characters, `startsWithin`
// whether it carries on the previous row's line, `fits (index, text position)` whether the
// kept rows bounded by that row stay within the caller's limits. The last row (forward) or
// the first row (backward) is always kept, even when it alone breaks the limits.
template <typename Row, typename Length, typename StartsWithin, typename Fits>
ScrollOverlap FindScrollOverlap(const std::vector<Row>& rows, const TextScrollAnchor& text, bool forward,
                                std::optional<std::pair<int, int>> selection, bool dragging, Length length,
                                StartsWithin startsWithin, Fits fits)
{
    if (rows.empty())
        return {};
    int first = text.First;
    int last = text.Last;
    if (selection && (selection->first != selection->second || dragging)) {
        first = std::min({first, selection->first, selection->second});
        last = std::max({last, selection->first, selection->second});
    }
    const int count = int(rows.size());
    int k = 0;
    int pk = 0;
    if (forward) {
        int whole = 0;
        for (int i = 0; i < count; ++i)
            whole += int(length(rows[std::size_t(i)])) + (i > 0 && !startsWithin(rows[std::size_t(i)]) ? 2 : 0);
        for (int i = 1; i < count; ++i) {
            const int pi = pk + int(length(rows[std::size_t(k)])) + (startsWithin(rows[std::size_t(i)]) ? 0 : 2);
            if (pi > first && fits(k, pk))
                return {k, pk, whole};
            k = i;
            pk = pi;
        }
        return {k, pk, whole};
    }
    for (int i = 1; i < count; ++i) {
        const int pi = pk + int(length(rows[std::size_t(k)])) + (startsWithin(rows[std::size_t(i)]) ? 0 : 2);
        if (pi > last || !fits(i, pi + int(length(rows[std::size_t(i)]))))
            break;
        k = i;
        pk = pi;
    }
    return {k + 1, 0, pk + int(length(rows[std::size_t(k)]))};
}

// The page's rows as the kept-row rules see them.
ScrollOverlap FindPageScrollOverlap(const LogPage& page, const TextScrollAnchor& text, bool forward,
                                    std::optional<std::pair<int, int>> selection, bool dragging, ScrollKeepLimits limits);

// Reads the block that follows (or precedes) the kept rows, on a pool thread. The position
// is where the old First character stands in the new block's text, or −1 when the kept rows
// are not found unchanged in it.
std::pair<LogPage, int> ReadScrolledPage(const LogDataReader& reader, const ScrollAnchor& anchor, std::int64_t hiddenOffset,
                                         const std::stop_token& token);

// The caret and selection of a text as a scroll keeps them; `hasSelection` says whether
// anything is selected.
ScrollSelection CurrentScrollSelection(TextEdit::TextArea& area, bool& hasSelection);

// Where the selection goes in the new text. Refused (none) only while a drag selection runs
// and it does not fit: the caller keeps the old text and tells the user. Without a selection
// and without a drag the answer holds no selection; a selection outside the kept rows is
// dropped (caret at the start).
struct KeptScrollSelection
{
    bool HasSelection = false;
    ScrollSelection Selection;
};
std::optional<KeptScrollSelection> TryKeepScrollSelection(const ScrollSelection& current, bool hasSelection, bool dragging,
                                                          const ScrollOverlap& keep, int shift, bool tooLarge);

// The vertical offset that shows the line holding `position` where the anchor's First line
// stood, moved by its step; the end of the text for a position below 0.
double ResolveScrollAnchor(TextEdit::TextEditor& box, const TextScrollAnchor& text, int position);

} // namespace Velkaris::Demo::Logs
