/*
 * Draws a text area's selection as outlined, rounded shapes and keeps its colours in step with the
 * theme. Both painting and partial invalidation go through CreateGeometry, where BuildPath turns
 * segments into rectangles, joins those of one row and feeds them to PathBuild. PathBuild snaps
 * them to pixels and compares each with the one before it, so they must arrive in row order.
 * Render records the bounds it drew, and Invalidate relies on that record to cover the old place
 * as well as the new.
 */
#include "editor/SelectionLayer.h"

#include "editor/MultiCaretEditing.h"
#include "editor/SearchHighlights.h"
#include "textedit/BackgroundGeometryBuilder.h"
#include "textedit/TextArea.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"

#include <QPaintDevice>
#include <QPainter>

#include <climits>
#include <cmath>
#include <memory>
#include <optional>

namespace Velkaris::Demo::Editor {

namespace {

// Tolerance for edges meant to coincide: a row's bottom is computed as y + height and may miss the
// next row's top by a rounding error.
constexpr double kClose = 0.01;

bool Near(double a, double b) { return std::abs(a - b) < kClose; }

bool IsEmptyRect(const QRectF& r) { return r.x() == 0 && r.y() == 0 && r.width() == 0 && r.height() == 0; }

// Rounds to the device pixel grid shifted by `offset`; halves go away from zero, so the
// outer edge of a pen `offset` thick lands on a pixel boundary.
double Snap(double value, double offset, double step)
{
    // With a step of 1 and an offset of 0.5, 10.3 gives round(9.8) + 0.5 = 10.5, so a pen one unit
    // wide covers exactly 10 to 11.
    return step * std::round((value - offset) / step) + offset;
}

// One geometry build: joins rectangles into outlined figures, remembering what it needs
// to tell hanging rows from rows that only touch.
class PathBuild
{
public:
    PathBuild(double step, double halfPen, double radius) : m_step(step), m_halfPen(halfPen), m_radius(radius) {}

    // Both flags only ever get set in here; BuildPath reads them together and clears them after
    // each segment, except in a rectangular selection, where they build up over all segments.
    bool SameRow = false;
    bool Touched = false;

    void Add(TextEdit::TextView& view, const QRectF& r)
    {
        const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
        // A height above zero is also how m_previous shows that it holds a rectangle, so one
        // without height must not be stored there.
        if (h <= 0)
            return;
        if (!m_builder) {
            m_builder.emplace();
            m_builder->SetCornerRadius(m_radius);
        }
        // The edges move by half a pen in opposite directions, yet stacked rows still meet: at
        // step 1 and half pen 0.5, a row from 10 to 30 gets its bottom at 30.5, and a row starting
        // at 30 gets its top at 30.5 too.
        const double top0 = Snap(y, m_halfPen, m_step);
        const double bottom = Snap(y + h, -m_halfPen, m_step);
        const bool hasPrevious = m_previous.height() > 0;
        const double previousBottom = m_previous.y() + m_previous.height();
        if (hasPrevious) {
            if (Near(y, m_previous.y())) {
                SameRow = true;
                // The list is started late, from the row's first rectangle, so rows of a single
                // rectangle need no list.
                if (!m_rowList)
                    m_rowList = std::vector<QRectF>{m_previous};
                m_rowList->push_back(r);
            } else {
                // A new row begins. The finished row is kept for the top edge chosen below, but
                // only if some row has had several rectangles and this one lies directly under it.
                if (SameRow && Near(y, previousBottom))
                    m_rowsAbove = m_rowList ? *m_rowList : std::vector<QRectF>{m_previous};
                else
                    m_rowsAbove.reset();
                m_rowList.reset();
            }
            Touched = Touched || Near(y, previousBottom);
        }
        // The figure goes on only when the row directly below shares some width with the previous
        // rectangle: after one spanning 0 to 50, a row starting at 40 joins it and one starting at
        // 50 does not.
        const bool continuing = hasPrevious && Near(y, previousBottom) && m_previous.x() + m_previous.width() > x
            && x + w > m_previous.x();
        double top = top0;
        if (continuing) {
            // Takes over the previous bottom instead of its own snapped top, as the two could
            // round to different pixels and leave a step in the outline.
            top = m_lastBottom;
        } else {
            m_builder->CloseFigure();
            // The previous rectangle may be a neighbour in the same row, so a new figure looks
            // through the whole row above and starts at the snapped bottom of the first rectangle
            // it overlaps.
            if (m_rowsAbove)
                for (const QRectF& above : *m_rowsAbove)
                    if (!(x >= above.x() + above.width() || above.x() >= x + w)) {
                        top = Snap(above.y() + above.height(), -m_halfPen, m_step);
                        break;
                    }
        }
        const double left = Snap(x, m_halfPen, m_step);
        const double right = Snap(x + w, -m_halfPen, m_step);
        // Snapping can use up a very narrow rectangle: at step 1 and half pen 0.5, one of width 0
        // at x = 10 gets 10.5 for both sides. It adds nothing but still counts as the previous
        // one.
        if (right > left && bottom > top) {
            m_builder->AddRectangle(view, QRectF(QPointF(left, top), QPointF(right, bottom)));
            m_added = true;
        }
        m_previous = r;
        m_lastBottom = bottom;
    }

    // Forgets the neighbours so that the next segment cannot continue this one's figure. The
    // builder stays, since all segments go into one path.
    void EndSegment()
    {
        if (m_builder)
            m_builder->CloseFigure();
        m_rowList.reset();
        m_rowsAbove.reset();
        m_previous = {};
        m_lastBottom = 0;
    }

    std::optional<QPainterPath> Result()
    {
        // The builder exists from the first rectangle with height on, even if every one of them
        // snapped away, hence the separate flag.
        if (!m_builder || !m_added)
            return std::nullopt;
        return m_builder->CreateGeometry();
    }

private:
    double m_step;
    double m_halfPen;
    double m_radius;
    std::optional<TextEdit::BackgroundGeometryBuilder> m_builder;
    bool m_added = false;
    QRectF m_previous;
    double m_lastBottom = 0;
    std::optional<std::vector<QRectF>> m_rowList;
    std::optional<std::vector<QRectF>> m_rowsAbove;
};

bool AnyLineWrappedPastLimit(TextEdit::TextView& view)
{
    for (const auto& line : view.VisualLines())
        if (line->TextLineCount() > EditorSelection::WrappedRowLimit)
            return true;
    return false;
}

} // namespace

void AttachSelectionStyle(TextEdit::TextArea& area)
{
    EditorSelection::Attach(area);
    // The mark on the area keeps a second call from connecting to the theme again; Attach makes
    // its own test and can run each time.
    static const char* const kStyled = "velkarisSelectionStyle";
    if (area.property(kStyled).toBool())
        return;
    area.setProperty(kStyled, true);
    // The palettes' selection fills are opaque; drawn a little translucent, the search
    // highlights under the selection still show through.
    const auto fill = [](QColor color) {
        // Only an opaque colour is changed, to about three quarters opacity (190 of 255); a theme
        // colour that is already translucent keeps its own alpha.
        if (color.alpha() == 255)
            color.setAlpha(190);
        return color;
    };
    const auto apply = [target = &area, fill] {
        const FocusTheme::ThemeState& theme = FocusTheme::State();
        target->SetSelectionBrush(fill(theme.EditorSelection.Color()));
        target->SetSelectionBorder(theme.EditorSelectionPen.ToPen());
        target->SetInactiveSelectionBrush(fill(theme.InactiveEditorSelection.Color()));
        target->SetInactiveSelectionBorder(theme.InactiveEditorSelectionPen.ToPen());
        target->SetSelectionCornerRadius(3);
    };
    apply();
    // With the area as context object, Qt drops the connection when the area is destroyed, so the
    // pointer captured in apply does not outlive it.
    QObject::connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, &area, apply);
}

void EditorSelection::Attach(TextEdit::TextArea& area)
{
    TextEdit::TextView& view = *area.TextView();
    if (view.FindLayer<EditorSelection>())
        return;
    view.InsertLayer(std::make_shared<EditorSelection>(area), TextEdit::KnownLayer::Selection,
                     TextEdit::LayerInsertionPosition::Replace);
}

EditorSelection::EditorSelection(TextEdit::TextArea& area) : Layer(*area.TextView()), m_area(area)
{
    // Either change can move the selection within the view, so the whole layer is repainted rather
    // than the old and new bounds.
    m_connections += View().VisualLinesChanged().Add([this] { InvalidateVisual(); });
    m_connections += View().ScrollOffsetChanged().Add([this] { InvalidateVisual(); });
}

void EditorSelection::Invalidate()
{
    TextEdit::TextView& view = View();
    // Without valid visual lines there is no new geometry to take bounds from, so the whole layer
    // is repainted.
    if (!view.VisualLinesValid() || !IsAttached()) {
        InvalidateVisual();
        return;
    }
    // The path runs along the middle of the outline, which therefore reaches beyond the path's
    // bounds; the margin covers that and the antialiased edge.
    const double border = m_area.CurrentSelectionBorder().widthF() + 2;
    const QRectF now = CreateGeometry(view.RenderScaling()).boundingRect();
    InvalidateRect(m_drawn.united(now).adjusted(-border, -border, border, border));
}

void EditorSelection::Render(QPainter& painter)
{
    TextEdit::TextView& view = View();
    // Cleared first, so that each early return below leaves a record of nothing drawn.
    m_drawn = {};
    if (!view.VisualLinesValid())
        return;
    view.DrawBackgroundRenderers(painter, TextEdit::KnownLayer::Selection);
    // The pixel grid is that of the device being painted on, which need not have the view's
    // scaling.
    const double scaling = painter.device() ? painter.device()->devicePixelRatioF() : view.RenderScaling();
    const QPainterPath geometry = CreateGeometry(scaling);
    if (geometry.isEmpty())
        return;
    const QBrush brush = m_area.CurrentSelectionBrush();
    QPen pen = m_area.CurrentSelectionBorder();
    // While the selection is the current search match it is outlined as one.
    if (m_area.HasStyleClass(SearchHighlights::CurrentClass))
        pen = FocusTheme::State().CurrentMatchMarkerPen.ToPen();
    // Qt draws a pen of width 0 as a one-pixel line, so such a pen has to be replaced by no pen at
    // all.
    const bool penDraws = pen.style() != Qt::NoPen && pen.widthF() > 0 && pen.brush().style() != Qt::NoBrush;
    if (brush.style() == Qt::NoBrush && !penDraws)
        return;
    m_drawn = geometry.boundingRect();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(brush);
    painter.setPen(penDraws ? pen : QPen(Qt::NoPen));
    painter.drawPath(geometry);
    painter.restore();
}

QPainterPath EditorSelection::CreateGeometry(double scaling) const
{
    TextEdit::TextView& view = View();
    if (!view.Document() || !view.VisualLinesValid())
        return {};
    const bool several = MultiCaretEditing::Count(m_area) > 1;
    const std::vector<TextEdit::SelectionSegment> segments = m_area.Selection()->Segments();
    bool unite = false;
    // With one caret this path is the result. With several it only tells whether there is anything
    // to draw, and the shapes are built again one by one.
    const QPainterPath path = BuildPath(segments, several, unite, scaling);
    if (path.isEmpty())
        return {};
    if (!several)
        return unite ? UniteFigures(path) : path;
    // Each caret's selection is a shape of its own, never merged with another's.
    QPainterPath group;
    // Under the default odd-even rule, places where two carets' shapes overlap would be left
    // unfilled.
    group.setFillRule(Qt::WindingFill);
    for (const TextEdit::SelectionSegment& segment : segments) {
        bool u = false;
        const QPainterPath one = BuildPath({segment}, true, u, scaling);
        if (!one.isEmpty())
            group.addPath(u ? UniteFigures(one) : one);
    }
    return group;
}

QPainterPath EditorSelection::BuildPath(const std::vector<TextEdit::SelectionSegment>& segments, bool several,
                                        bool& unite, double scaling) const
{
    TextEdit::TextView& view = View();
    // The size of one device pixel in view units: a scaling of 2 gives 0.5. A zero, negative or
    // non-finite scaling counts as 1.
    const double step = 1.0 / (scaling > 0 && std::isfinite(scaling) ? scaling : 1.0);
    const QPen border = m_area.CurrentSelectionBorder();
    const double halfPen = border.style() == Qt::NoPen ? 0.0 : border.widthF() / 2;
    const auto& selection = m_area.Selection();
    const bool rectangle = dynamic_cast<const TextEdit::RectangleSelection*>(selection.get()) != nullptr;
    const bool virtualSpace = selection->EnableVirtualSpace();
    PathBuild build(step, halfPen, m_area.SelectionCornerRadius());
    unite = false;
    std::optional<bool> viewportSource;
    for (const TextEdit::SelectionSegment& segment : segments) {
        // Among several carets, a segment without length is a plain caret and has no shape.
        if (several && segment.Length() == 0)
            continue;
        if (!viewportSource)
            viewportSource = AnyLineWrappedPastLimit(view);
        std::vector<QRectF> rects;
        // The other route passes on offsets alone. Rectangular selections and virtual space also
        // need the segment's visual columns, and very long wrapped lines need the limit to the
        // viewport.
        if (*viewportSource || rectangle || virtualSpace)
            rects = GetViewportSelectionRectangles(view, segment, virtualSpace);
        else
            rects = TextEdit::BackgroundGeometryBuilder::GetRectsForSegment(
                view, TextEdit::TextSegment(segment.StartOffset, segment.Length()));
        for (const QRectF& r : MergeTouching(rects))
            build.Add(view, r);
        // The segments of a rectangular selection form one block, so neighbours and flags carry
        // over from one to the next; any other segment is finished here.
        if (!rectangle) {
            unite = unite || (build.SameRow && build.Touched);
            build.SameRow = build.Touched = false;
            build.EndSegment();
        }
    }
    // This picks up the flags of a rectangular selection; for other kinds they have been cleared
    // already.
    unite = unite || (build.SameRow && build.Touched);
    return build.Result().value_or(QPainterPath());
}

std::vector<QRectF> EditorSelection::MergeTouching(const std::vector<QRectF>& rectangles)
{
    std::vector<QRectF> merged;
    QRectF running;
    for (const QRectF& r : rectangles) {
        if (r.height() <= 0)
            continue;
        // Tops are compared exactly and sides with tolerance: 0 to 10 and 10.005 to 20 become 0 to
        // 20, while a start at 10.02 stays apart. Only neighbours in the list are compared.
        if (running.height() > 0 && running.y() == r.y() && r.x() <= running.x() + running.width() + kClose
            && running.x() <= r.x() + r.width() + kClose) {
            running = running.united(r);
        } else {
            if (running.height() > 0)
                merged.push_back(running);
            running = r;
        }
    }
    if (running.height() > 0)
        merged.push_back(running);
    return merged;
}

QPainterPath EditorSelection::UniteFigures(const QPainterPath& path)
{
    // This call flattens curves into short lines, so a path with a single figure is returned as it
    // came, with its curves.
    const QList<QPolygonF> figures = path.toSubpathPolygons();
    if (figures.size() <= 1)
        return path;
    QPainterPath result;
    result.addPolygon(figures.front());
    result.closeSubpath();
    for (qsizetype i = 1; i < figures.size(); ++i) {
        QPainterPath figure;
        figure.addPolygon(figures[i]);
        figure.closeSubpath();
        result = result.united(figure);
    }
    return result;
}

std::vector<QRectF> EditorSelection::GetViewportSelectionRectangles(TextEdit::TextView& view,
                                                                    const TextEdit::SelectionSegment& segment,
                                                                    bool virtualSpace)
{
    std::vector<QRectF> result;
    for (const auto& line : view.VisualLines()) {
        const int lineStart = line->StartOffset();
        const int lineEnd = line->LastDocumentLine().EndOffset();
        // Visual lines come in document order, so none after this one can reach the segment.
        if (lineStart > segment.EndOffset)
            break;
        if (lineEnd < segment.StartOffset)
            continue;
        const bool wrapped = line->TextLineCount() > WrappedRowLimit;
        const int startColumn = segment.StartOffset < lineStart
            ? 0
            : line->ValidateVisualColumn(segment.StartOffset, segment.StartVisualColumn, virtualSpace);
        int endColumn;
        // The segment runs on past this line, so the line break is included. INT_MAX marks a
        // wrapped line whose last row is to be filled to the full width in virtual space.
        if (segment.EndOffset > lineEnd)
            endColumn = virtualSpace && wrapped ? INT_MAX : line->VisualLengthWithEndOfLineMarker();
        else
            endColumn = line->ValidateVisualColumn(segment.EndOffset, segment.EndVisualColumn, virtualSpace);
        const std::vector<QRectF> rows = wrapped
            ? GetWrappedLineRectangles(view, *line, startColumn, endColumn)
            : TextEdit::BackgroundGeometryBuilder::GetRectsFromVisualSegment(view, *line, startColumn, endColumn);
        result.insert(result.end(), rows.begin(), rows.end());
    }
    return result;
}

std::vector<QRectF> EditorSelection::GetWrappedLineRectangles(TextEdit::TextView& view,
                                                              const TextEdit::VisualLine& line, int s0, int e0)
{
    std::vector<QRectF> result;
    const QPointF scroll = view.ScrollOffset();
    const double lineHeight = view.DefaultLineHeight();
    const double limit = lineHeight + view.height();
    const double fullWidth = std::max(view.CurrentScrollInfo().Extent.width(), double(view.width()));
    const int rows = line.TextLineCount();
    // Rows of a visual line are equally high, so the first row worth looking at is found
    // from the scroll offset instead of walking every row above the viewport.
    const double rowHeight = std::max(1.0, line.TextLineAt(0).Height);
    // With rows and line height of 20, a line at 0 and a scroll offset of 1000, this gives
    // floor(980 / 20) - 1 = 48, the row that ends one line height above the viewport.
    const int first = std::clamp(int(std::floor((scroll.y() - line.VisualTop() - lineHeight) / rowHeight)) - 1, 0,
                                 rows - 1);
    // Gives the x position of a column, not a width; the callers subtract the scroll offset.
    const auto width = [&](const TextEdit::TextLine& row, int column) {
        return line.GetTextLineVisualXPosition(row, column);
    };
    // The first row visited also needs its predecessor, whose trailing whitespace decides below
    // whether an empty piece is drawn.
    std::optional<TextEdit::TextLine> before;
    if (first > 0)
        before = line.TextLineAt(first - 1);
    for (int i = first; i < rows; ++i) {
        const TextEdit::TextLine row = line.TextLineAt(i);
        const double h = std::max(row.Height, lineHeight);
        const double top = line.VisualTop() + row.Top - scroll.y();
        if (top > limit || e0 < row.StartColumn)
            break;
        const bool lastRow = row.IsLast;
        const int rowStart = row.StartColumn;
        // Whitespace at a wrap is left out of the text bounds, because the extension to the full
        // width covers it.
        const int rowEnd = lastRow ? row.EndColumn() : row.EndColumn() - row.TrailingWhitespaceLength;
        const int s = std::max(s0, rowStart);
        const int e = std::min(e0, rowEnd);
        const std::optional<TextEdit::TextLine> previous = before;
        // Updated before the skips below, so a skipped row still serves as the predecessor of the
        // next.
        before = row;
        if (top + h < -lineHeight || (!lastRow && s0 > rowEnd))
            continue;
        QRectF last;
        if (s == e) {
            // A column at a wrap without whitespace belongs to two rows. With rows 0 to 10 and 10
            // to 20, a selection from 10 to 15 leaves no mark at the end of the first row.
            if (!lastRow && e == rowEnd && e0 > e && row.TrailingWhitespaceLength == 0)
                continue;
            // The mirror case: a selection from 5 to 10 leaves no mark at the start of the second
            // row.
            if (i > 0 && s == rowStart && s0 < rowStart && previous && previous->TrailingWhitespaceLength == 0)
                continue;
            last = QRectF(width(row, e) - scroll.x(), top, 1, h);
        } else if (s < e && s <= rowEnd) {
            for (const QRectF& bounds : row.GetTextBounds(s, e - s)) {
                // The latest rectangle is held back, so that it can still be joined with the
                // extension below.
                if (!IsEmptyRect(last))
                    result.push_back(last);
                last = QRectF(std::min(bounds.left(), bounds.right()) - scroll.x(), top, std::abs(bounds.width()), h);
            }
        }
        if (e0 > rowEnd) {
            double left;
            // In virtual space the selection may begin beyond the end of the line; the extension
            // then starts there and not at the end of the text.
            if (lastRow && s0 > line.VisualLengthWithEndOfLineMarker())
                left = width(row, s0);
            else
                left = lastRow ? width(row, row.EndColumn()) : width(row, rowEnd);
            // Every row but the last is filled to the full width, since the selection goes on in
            // the next row.
            const double right = !lastRow || e0 == INT_MAX ? fullWidth : width(row, e0);
            const QRectF extension(std::min(left, right) - scroll.x(), top, std::abs(right - left), h);
            // Only a real overlap is joined here; rectangles that merely touch are left to
            // MergeTouching.
            if (!IsEmptyRect(last) && last.left() < extension.right() && extension.left() < last.right()
                && last.top() < extension.bottom() && extension.top() < last.bottom()) {
                result.push_back(last.united(extension));
            } else {
                if (!IsEmptyRect(last))
                    result.push_back(last);
                if (extension.width() > 0)
                    result.push_back(extension);
            }
        } else if (!IsEmptyRect(last)) {
            result.push_back(last);
        }
    }
    return result;
}

} // namespace Velkaris::Demo::Editor
