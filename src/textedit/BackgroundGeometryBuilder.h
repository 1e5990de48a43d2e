#pragma once

// Builds the outline of a highlighted range (a selection, a search match) from the
// rectangles of its rows: rectangles that hang on each other (a rectangle whose top equals
// the previous one's bottom) form one figure with rounded corners; any other rectangle
// starts a new figure. Rectangles are in view coordinates (scroll offset subtracted).

#include <QPainterPath>
#include <QRectF>

#include <vector>

namespace Velkaris::TextEdit {

class TextView;
class TextSegment;
class VisualLine;

class BackgroundGeometryBuilder
{
public:
    void SetCornerRadius(double radius) noexcept { m_cornerRadius = radius; }
    // Rounds the rectangles' edges to whole device pixels.
    void SetAlignToWholePixels(bool align) noexcept { m_alignToWholePixels = align; }

    void AddSegment(TextView& view, const TextSegment& segment);
    void AddRectangle(TextView& view, const QRectF& rectangle);
    // Ends the current figure; the next rectangle starts a new one.
    void CloseFigure();
    // The outline of everything added (empty when nothing was).
    QPainterPath CreateGeometry();

    // The rectangles of a document segment over the view's current visual lines.
    static std::vector<QRectF> GetRectsForSegment(TextView& view, const TextSegment& segment, bool extendToFullWidthAtLineEnd = false);
    // The rectangles of the columns startColumn .. endColumn of one visual line (a column
    // beyond the line's length reaches into virtual space).
    static std::vector<QRectF> GetRectsFromVisualSegment(TextView& view, const VisualLine& line, int startColumn, int endColumn);
    // The same rectangles appended to `into`, for callers that gather thousands of segments
    // a frame into one reused list.
    static void AppendRectsFromVisualSegment(TextView& view, const VisualLine& line, int startColumn, int endColumn,
                                             std::vector<QRectF>& into);

private:
    void AddFigure(const std::vector<QRectF>& rectangles);

    double m_cornerRadius = 1;
    bool m_alignToWholePixels = false;
    std::vector<QRectF> m_figure;
    QPainterPath m_path;
};

} // namespace Velkaris::TextEdit
