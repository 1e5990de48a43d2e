/*
 * Turns highlighted ranges of text into one fillable path with rounded corners. A document segment
 * is first cut into rectangles, at most one for each text row, in view coordinates. Each rectangle
 * is snapped if asked and then joins the pending figure or starts a new one. Closing a figure
 * traces the outline of its stacked rectangles, rounds the corners and adds it to the path the
 * builder keeps. The static rectangle methods touch none of that state and can be used alone.
 */
#include "textedit/BackgroundGeometryBuilder.h"

#include "textedit/TextView.h"
#include "textedit/document/TextSegment.h"

#include <algorithm>
#include <cmath>

namespace Velkaris::TextEdit {

namespace {

// Edges come from scaled and summed doubles, so values meant to be equal can differ in their last
// bits; a gap below this counts as none.
constexpr double kEpsilon = 1e-6;

bool Same(double a, double b)
{
    return std::abs(a - b) < kEpsilon;
}

// Outline of stacked rectangles, clockwise, without repeated or collinear points.
std::vector<QPointF> Outline(const std::vector<QRectF>& rects)
{
    // Walks down the right side and back up the left, adding two points wherever the edge steps.
    // Rows (50,0)-(100,10) and (0,10)-(60,20) give (50,0), (100,0), (100,10), (60,10), (60,20),
    // (0,20), (0,10), (50,10). The list must not be empty; CloseFigure sees to that.
    std::vector<QPointF> points;
    auto push = [&](QPointF p) {
        if (!points.empty() && Same(points.back().x(), p.x()) && Same(points.back().y(), p.y()))
            return;
        points.push_back(p);
    };
    const std::size_t n = rects.size();
    push(rects[0].topLeft());
    push(rects[0].topRight());
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (Same(rects[i].right(), rects[i + 1].right()))
            continue;
        push(rects[i].bottomRight());
        push(QPointF(rects[i + 1].right(), rects[i + 1].top()));
    }
    push(rects[n - 1].bottomRight());
    push(rects[n - 1].bottomLeft());
    for (std::size_t i = n - 1; i > 0; --i) {
        if (Same(rects[i].left(), rects[i - 1].left()))
            continue;
        push(rects[i].topLeft());
        push(QPointF(rects[i - 1].left(), rects[i - 1].bottom()));
    }
    // Drop points in the middle of a straight edge.
    std::vector<QPointF> result;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The indexes wrap round, so the first and last points are tested as neighbours too.
        const QPointF& prev = points[(i + points.size() - 1) % points.size()];
        const QPointF& next = points[(i + 1) % points.size()];
        const QPointF& p = points[i];
        const bool collinear = (Same(prev.x(), p.x()) && Same(p.x(), next.x())) || (Same(prev.y(), p.y()) && Same(p.y(), next.y()));
        if (!collinear)
            result.push_back(p);
    }
    return result;
}

double Distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

QPointF Toward(QPointF from, QPointF to, double distance)
{
    const double length = Distance(from, to);
    // Coinciding points give no direction, and their distance must not become a divisor.
    if (length < kEpsilon)
        return from;
    return from + (to - from) * (distance / length);
}

} // namespace

// The figure is left open, so a following segment whose first row starts where this one ended
// joins the same outline.
void BackgroundGeometryBuilder::AddSegment(TextView& view, const TextSegment& segment)
{
    for (const QRectF& rect : GetRectsForSegment(view, segment))
        AddRectangle(view, rect);
}

void BackgroundGeometryBuilder::AddRectangle(TextView& view, const QRectF& rectangle)
{
    QRectF rect = rectangle.normalized();
    if (m_alignToWholePixels) {
        const double scale = std::max(0.01, view.RenderScaling());
        auto snap = [scale](double v) { return std::round(v * scale) / scale; };
        // Edges are rounded, not sizes, so two rows sharing an edge still share it afterwards. At
        // scale 1.5 an edge at 10.2 becomes round(15.3) / 1.5 = 10.
        rect = QRectF(QPointF(snap(rect.left()), snap(rect.top())), QPointF(snap(rect.right()), snap(rect.bottom())));
    }
    // Tested after snapping, which can flatten a thin rectangle: at scale 1, 10.1 to 10.4 becomes
    // 10 to 10.
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    if (!m_figure.empty() && !Same(m_figure.back().bottom(), rect.top()))
        CloseFigure();
    m_figure.push_back(rect);
}

void BackgroundGeometryBuilder::CloseFigure()
{
    if (m_figure.empty())
        return;
    AddFigure(m_figure);
    m_figure.clear();
}

void BackgroundGeometryBuilder::AddFigure(const std::vector<QRectF>& rectangles)
{
    const std::vector<QPointF> points = Outline(rectangles);
    if (points.size() < 3)
        return;
    const std::size_t n = points.size();
    // Each corner is cut by up to the radius (at most half of each adjacent edge) and
    // rounded with a curve through the corner point.
    std::vector<QPointF> entry(n), exit(n);
    for (std::size_t i = 0; i < n; ++i) {
        const QPointF& prev = points[(i + n - 1) % n];
        const QPointF& next = points[(i + 1) % n];
        // Half an edge at most, so the cuts of two neighbouring corners cannot overlap: with a
        // radius of 3, an edge 4 long gives each corner 2.
        const double radius = std::min({m_cornerRadius, Distance(prev, points[i]) / 2, Distance(points[i], next) / 2});
        entry[i] = Toward(points[i], prev, std::max(0.0, radius));
        exit[i] = Toward(points[i], next, std::max(0.0, radius));
    }
    QPainterPath figure;
    figure.moveTo(exit[0]);
    // The path starts behind corner 0, so that corner is drawn last, when k reaches n and wraps to
    // 0.
    for (std::size_t k = 1; k <= n; ++k) {
        const std::size_t i = k % n;
        figure.lineTo(entry[i]);
        if (m_cornerRadius > 0)
            figure.quadTo(points[i], exit[i]);
        else
            figure.lineTo(exit[i]);
    }
    figure.closeSubpath();
    m_path.addPath(figure);
}

QPainterPath BackgroundGeometryBuilder::CreateGeometry()
{
    CloseFigure();
    // Figures that overlap stay filled this way, where Qt's default odd-even rule would leave
    // holes. The path is returned as a copy and not cleared, so later rectangles add to it.
    m_path.setFillRule(Qt::WindingFill);
    return m_path;
}

std::vector<QRectF> BackgroundGeometryBuilder::GetRectsForSegment(TextView& view, const TextSegment& segment, bool extendToFullWidthAtLineEnd)
{
    std::vector<QRectF> result;
    view.EnsureVisualLines();
    const int segmentStart = segment.StartOffset();
    const int segmentEnd = segment.EndOffset();
    const double fullWidth = std::max(view.CurrentScrollInfo().Extent.width(), static_cast<double>(view.width()));
    for (const auto& line : view.VisualLines()) {
        const int lineStart = line->StartOffset();
        // With folded text a visual line spans several document lines, so its end is that of the
        // last one.
        const int lineEnd = line->LastDocumentLine().EndOffset();
        if (lineEnd < segmentStart)
            continue;
        if (lineStart > segmentEnd)
            break;
        const int startColumn = segmentStart < lineStart ? 0 : line->GetVisualColumn(segmentStart - lineStart);
        // A segment going on past the line covers its break: one column more.
        const int endColumn = segmentEnd > lineEnd ? line->VisualLengthWithEndOfLineMarker() : line->GetVisualColumn(segmentEnd - lineStart);
        std::vector<QRectF> rects = GetRectsFromVisualSegment(view, *line, startColumn, endColumn);
        if (extendToFullWidthAtLineEnd && segmentEnd > lineEnd && !rects.empty()) {
            QRectF& last = rects.back();
            // The extent is in document coordinates, the rectangles in view coordinates: an extent
            // of 800 scrolled by 100 ends at 700.
            last.setRight(std::max(last.right(), fullWidth - view.HorizontalOffset()));
        }
        result.insert(result.end(), rects.begin(), rects.end());
    }
    return result;
}

std::vector<QRectF> BackgroundGeometryBuilder::GetRectsFromVisualSegment(TextView& view, const VisualLine& line, int startColumn, int endColumn)
{
    std::vector<QRectF> result;
    AppendRectsFromVisualSegment(view, line, startColumn, endColumn, result);
    return result;
}

void BackgroundGeometryBuilder::AppendRectsFromVisualSegment(TextView& view, const VisualLine& line, int startColumn,
                                                             int endColumn, std::vector<QRectF>& result)
{
    if (endColumn < startColumn)
        std::swap(startColumn, endColumn);
    const QPointF scroll = view.ScrollOffset();
    const double wide = view.WideSpaceWidth();
    int firstRow = line.GetTextLine(startColumn).Index;
    int lastRow = line.GetTextLine(endColumn, true).Index;
    if (line.IsChunked()) {
        // Only the rows in the viewport: a chunked line may have hundreds of thousands.
        const double top = scroll.y() - line.VisualTop();
        // Rows are looked up by their distance from the line's own top, so the scroll offset is
        // made relative to it first. The result for a chunked line therefore changes with
        // scrolling.
        firstRow = std::max(firstRow, line.GetTextLineByRelativeY(top).Index);
        lastRow = std::min(lastRow, line.GetTextLineByRelativeY(top + view.height()).Index);
    }
    for (int index = firstRow; index <= lastRow; ++index) {
        const TextLine row = line.TextLineAt(index);
        const int from = std::max(startColumn, row.StartColumn);
        const int rowEnd = row.EndColumn();
        // On a wrapped row such columns belong to a later row; on the last one they are virtual
        // space and still count.
        if (from > rowEnd && !row.IsLast)
            continue;
        double left = line.GetTextLineVisualXPosition(row, from);
        double right;
        if (row.IsLast) {
            // Columns beyond the text (the line break, virtual space) are one wide space each.
            const int to = std::max(endColumn, from);
            right = line.GetTextLineVisualXPosition(row, std::min(to, rowEnd));
            // With the row ending at column 5, a range of 3 to 8 takes the x of column 5 plus 8 -
            // 5 = 3 wide spaces.
            if (to > rowEnd)
                right += (to - std::max(from, rowEnd)) * wide;
        } else if (endColumn > rowEnd || (endColumn == rowEnd && index < lastRow)) {
            // The range covers the rest of a wrapped row; taken from the row's start, it includes
            // the trailing whitespace.
            right = row.StartColumn == from ? left + row.WidthIncludingTrailingWhitespace
                                            : line.GetTextLineVisualXPosition(row, rowEnd);
            right = std::max(right, line.GetTextLineVisualXPosition(row, rowEnd));
        } else {
            right = line.GetTextLineVisualXPosition(row, endColumn);
        }
        if (right <= left && !(endColumn > startColumn))
            continue;
        const double top = line.GetTextLineVisualYPosition(row, VisualYPosition::LineTop) - scroll.y();
        left -= scroll.x();
        right -= scroll.x();
        // Empty spans add nothing, so a row can be absent from the result.
        if (right > left)
            result.emplace_back(QPointF(left, top), QPointF(right, top + row.Height));
    }
}

} // namespace Velkaris::TextEdit
