/*
 * Carries a text box's view across a change of page without a visible jump. While the old text is
 * still shown, its visible lines become an anchor, and the rows to keep are chosen from it. The
 * next block is then read around those rows and compared with them, which gives the old first
 * line's position in the new text, or -1 if the rows differ. That position yields the final scroll
 * offset, and the selection is shifted, dropped or refused. Positions count two characters for
 * each CR LF, so the steps must count row joins alike.
 */
#include "logs/LogScrollAnchors.h"

#include "logs/engine/LogDataReader.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace Velkaris::Demo::Logs {

namespace {

QString AnchorNumber(double value)
{
    // Seventeen significant digits identify a double exactly, so anchors that differ by one
    // rounding step still print differently.
    return QString::number(value, 'g', 17);
}

// The text position of a row in the text of its block: rows joined by CR LF except before a
// row that carries on the previous row's line.
int ScrollRowPosition(const std::vector<LogRow>& rows, std::size_t index)
{
    int position = 0;
    // Rows "abc", "de" and a continuation "f" put index 2 at 3 + 2 + 2 + 0 = 7. The last row adds
    // no separator, so an index at or past the end gives the length of the whole text.
    for (std::size_t i = 0; i < index && i < rows.size(); ++i)
        position += int(rows[i].Text.size()) + (i + 1 < rows.size() && !rows[i + 1].StartsWithinLine ? 2 : 0);
    return position;
}

} // namespace

QString TextScrollAnchor::ToString() const
{
    return QStringLiteral("TextScrollAnchor { First = %1, Last = %2, Offset = %3, ViewportY = %4, Step = %5 }")
        .arg(First)
        .arg(Last)
        .arg(AnchorNumber(Offset), AnchorNumber(ViewportY), AnchorNumber(Step));
}

QString ScrollOverlap::ToString() const
{
    return QStringLiteral("ScrollOverlap { Index = %1, Start = %2, End = %3 }").arg(Index).arg(Start).arg(End);
}

QString ScrollAnchor::ToString() const
{
    return QStringLiteral("ScrollAnchor { Page = %1, Forward = %2, Text = %3, Keep = %4, DragStillAtEdge = %5 }")
        .arg(Page.ToString(), Forward ? QStringLiteral("True") : QStringLiteral("False"), Text.ToString(), Keep.ToString(),
             DragStillAtEdge ? QString::fromLatin1(DragStillAtEdge.target_type().name()) : QString());
}

std::vector<DisplayLine> VisibleDisplayLines(TextEdit::TextEditor& box)
{
    std::vector<DisplayLine> lines;
    TextEdit::TextView* view = box.TextView();
    TextEdit::ScrollViewer* viewer = box.ScrollViewer();
    if (view == nullptr || viewer == nullptr)
        return lines;
    // The visual lines and tops read below come from the layout, so it must be brought up to date
    // first.
    view->EnsureVisualLines();
    const double offset = view->VerticalOffset();
    for (const std::shared_ptr<TextEdit::VisualLine>& line : view->VisualLines()) {
        for (int row = 0; row < line->TextLineCount(); ++row) {
            const TextEdit::TextLine textLine = line->TextLineAt(row);
            DisplayLine display;
            display.Position = line->StartOffset() + line->GetRelativeOffset(textLine.StartColumn);
            // A line partly scrolled off the top gets a negative value: 200 + 16 - 220 = -4.
            display.Top = line->VisualTop() + textLine.Top - offset;
            display.Height = textLine.Height;
            lines.push_back(display);
        }
    }
    // GetTextScrollAnchor stops at the first line below the viewport, which is right only in
    // top-to-bottom order.
    std::sort(lines.begin(), lines.end(), [](const DisplayLine& a, const DisplayLine& b) { return a.Top < b.Top; });
    return lines;
}

std::optional<TextScrollAnchor> GetTextScrollAnchor(TextEdit::TextEditor& box, double step)
{
    TextEdit::ScrollViewer* viewer = box.ScrollViewer();
    if (viewer == nullptr || viewer->ContentPresenter() == nullptr)
        return std::nullopt;
    const double height = viewer->Viewport().height();
    // Negated so that a NaN height is refused along with zero.
    if (!(height > 0))
        return std::nullopt;
    std::optional<TextScrollAnchor> anchor;
    for (const DisplayLine& line : VisibleDisplayLines(box)) {
        if (line.Top >= height)
            break;
        // A line that merely touches the top edge is not visible: top -16 with height 16 ends at 0
        // and is skipped.
        if (line.Top + line.Height <= 0)
            continue;
        if (!anchor) {
            anchor.emplace();
            anchor->First = line.Position;
            anchor->ViewportY = line.Top;
        }
        anchor->Last = line.Position;
    }
    if (!anchor)
        return std::nullopt;
    anchor->Offset = viewer->Offset().y();
    // A step of 3 counts as 1, and -0.5 with a small change of 16 gives -8 pixels.
    anchor->Step = std::clamp(step, -1.0, 1.0) * std::max(1.0, viewer->SmallChange().height());
    return anchor;
}

ScrollOverlap FindPageScrollOverlap(const LogPage& page, const TextScrollAnchor& text, bool forward,
                                    std::optional<std::pair<int, int>> selection, bool dragging, ScrollKeepLimits limits)
{
    const std::vector<LogRow>& rows = page.RowList();
    const int count = int(rows.size());
    // The limits are rows and file bytes, so the text position is ignored. Forward keeps row k to
    // the end: with 300 rows and a limit of 240, k must be at least 60. Backward keeps rows 0 to
    // k, so k may be at most 239.
    auto fits = [&](int k, int) {
        if (forward)
            return count - k <= limits.Rows && (page.NextOffset - rows[std::size_t(k)].StartOffset).Value <= limits.Bytes;
        return k < limits.Rows && (rows[std::size_t(k)].EndOffset - page.StartOffset).Value <= limits.Bytes;
    };
    return FindScrollOverlap(
        rows, text, forward, selection, dragging, [](const LogRow& row) { return row.Text.size(); },
        [](const LogRow& row) { return row.StartsWithinLine; }, fits);
}

std::pair<LogPage, int> ReadScrolledPage(const LogDataReader& reader, const ScrollAnchor& anchor, std::int64_t hiddenOffset,
                                         const std::stop_token& token)
{
    const LogPage& old = anchor.Page;
    const std::vector<LogRow>& oldRows = old.RowList();
    const int oldCount = int(oldRows.size());
    // Forward keeps Keep.Index to the last row, backward the first Keep.Index rows. The clamps
    // hold both inside the old rows, and an empty page leaves nothing kept.
    const int keepIndex = anchor.Forward ? std::clamp(anchor.Keep.Index, 0, std::max(0, oldCount - 1)) : 0;
    const int kept = anchor.Forward ? oldCount - keepIndex : std::clamp(anchor.Keep.Index, 0, oldCount);

    FileOffset start;
    if (anchor.Forward)
        start = keepIndex == 0 || oldRows.empty() ? old.StartOffset : oldRows[std::size_t(keepIndex)].StartOffset;
    else
        start = std::max(FileOffset(hiddenOffset), reader.GetPreviousPageOffset(old.StartOffset, token, false));

    std::int64_t budget = 4;
    if (kept > 0) {
        const FileOffset keptEnd = oldRows[std::size_t(keepIndex + kept - 1)].EndOffset;
        // Backward, the distance from start already spans the new rows and the kept ones. Forward
        // it spans the kept ones alone, so room for new rows is added; the full drag limit still
        // fits: 917504 + 131072 = 1048576, the maximum.
        budget = (keptEnd - start).Value + (anchor.Forward ? ScrolledPageForwardBytes : 0);
    } else if (anchor.Forward) {
        budget = ScrolledPageForwardBytes;
    }
    budget = std::clamp<std::int64_t>(budget, 4, ScrolledPageMaxBytes);
    const int pageSize = std::clamp(kept + ScrolledPageExtraRows, 1, ScrolledPageMaxRows);
    const int rowLimit = int(std::min<std::int64_t>(budget, 16384));
    LogPage page = reader.ReadPage(start, pageSize, rowLimit, int(budget), token);

    if (kept <= 0)
        return {page, -1};
    const std::vector<LogRow>& rows = page.RowList();
    const FileOffset keptStart = oldRows[std::size_t(keepIndex)].StartOffset;
    std::size_t j = 0;
    // Backward, new rows precede the kept ones and their number isn't known beforehand, so the
    // kept ones are located by file offset.
    while (j < rows.size() && rows[j].StartOffset < keptStart)
        ++j;
    if (j + std::size_t(kept) > rows.size())
        return {page, -1};
    // One differing row makes old text positions meaningless in the new text. The page is still
    // returned, with -1 as the position.
    for (int i = 0; i < kept; ++i)
        if (!(rows[j + std::size_t(i)] == oldRows[std::size_t(keepIndex + i)]))
            return {page, -1};
    const int p0 = ScrollRowPosition(rows, j);
    // First keeps its distance from the start of the kept rows. Forward, Keep.Start 500, First 530
    // and p0 0 give 30; backward, with 1200 characters put in front, First 40 becomes 1240.
    return {page, p0 + std::max(0, anchor.Text.First - anchor.Keep.Start)};
}

ScrollSelection CurrentScrollSelection(TextEdit::TextArea& area, bool& hasSelection)
{
    ScrollSelection current;
    current.Caret = area.Caret().Offset();
    hasSelection = false;
    if (const std::optional<TextEdit::SelectionSegment> segment = area.Selection()->SurroundingSegment();
        segment && segment->Length() > 0) {
        hasSelection = true;
        // Start is where the selection was begun: the end away from the caret.
        const bool caretAtEnd = current.Caret == segment->EndOffset;
        // For a selection of 10 to 25 with the caret at 10, Start is 25 and End 10, so its
        // direction survives the move.
        current.Start = caretAtEnd ? segment->StartOffset : segment->EndOffset;
        current.End = caretAtEnd ? segment->EndOffset : segment->StartOffset;
    } else {
        current.Start = current.End = current.Caret;
    }
    return current;
}

std::optional<KeptScrollSelection> TryKeepScrollSelection(const ScrollSelection& current, bool hasSelection, bool dragging,
                                                          const ScrollOverlap& keep, int shift, bool tooLarge)
{
    if (!hasSelection && !dragging)
        return KeptScrollSelection{};
    const int low = std::min(current.Start, current.End);
    const int high = std::max(current.Start, current.End);
    // Size refuses only a running drag. With kept text from 500 to 900 and a shift of -500, a
    // selection from 520 to 610 becomes 20 to 110.
    if (!(tooLarge && dragging) && low >= keep.Start && high <= keep.End) {
        KeptScrollSelection kept;
        kept.HasSelection = true;
        kept.Selection.Caret = std::clamp(current.Caret, keep.Start, std::max(keep.Start, keep.End)) + shift;
        kept.Selection.Start = current.Start + shift;
        kept.Selection.End = current.End + shift;
        return kept;
    }
    if (!dragging) {
        KeptScrollSelection dropped;
        dropped.HasSelection = true; // an empty selection with the caret at the start
        return dropped;
    }
    return std::nullopt;
}

double ResolveScrollAnchor(TextEdit::TextEditor& box, const TextScrollAnchor& text, int position)
{
    TextEdit::ScrollViewer* viewer = box.ScrollViewer();
    TextEdit::TextView* view = box.TextView();
    // ReadScrolledPage gives -1 when the kept rows weren't found, so there is no old line to
    // restore.
    if (position < 0)
        return viewer->ScrollBarMaximum().y();
    TextEdit::TextDocument* document = box.Document();
    if (view == nullptr || document == nullptr || viewer->ContentPresenter() == nullptr)
        return viewer->Offset().y();
    // The box must already hold the new text, since position refers to it.
    view->EnsureVisualLines();
    const int clamped = std::clamp(position, 0, document->TextLength());
    const TextEdit::DocumentLine line = document->GetLineByOffset(clamped);
    TextEdit::TextViewPosition at;
    at.Line = line.LineNumber();
    at.Column = clamped - line.Offset() + 1;
    const double top = view->GetVisualPosition(at, TextEdit::VisualYPosition::LineTop).y();
    // With the line's top at 1000, ViewportY -6 and Step 16, the offset is 1022. It isn't limited
    // to the scroll range here.
    return top - text.ViewportY + text.Step;
}

} // namespace Velkaris::Demo::Logs
