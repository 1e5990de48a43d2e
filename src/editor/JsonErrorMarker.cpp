/*
 * Paints a zigzag under one stored document offset each time the view draws the marker's layer.
 * Draw turns the offset into a document range, the range into view rectangles and each rectangle
 * into strokes; none of this is cached, so scrolling and folding are taken into account at the
 * next paint. The offset itself does not follow edits: whoever set it has to call SetOffset again.
 */
#include "editor/JsonErrorMarker.h"

#include "editor/JsonFolding.h"
#include "textedit/BackgroundGeometryBuilder.h"
#include "textedit/FoldingManager.h"
#include "textedit/FoldingSection.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/TextSegment.h"
#include "ui/FocusTheme.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace Velkaris::Demo::Editor {

JsonErrorMarker::JsonErrorMarker(TextEdit::TextView& view) : m_view(&view) {}

void JsonErrorMarker::SetOffset(std::optional<int> offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    if (m_view)
        m_view->InvalidateLayer(TextEdit::KnownLayer::Selection);
}

std::optional<std::pair<int, int>> JsonErrorMarker::MarkedRange(TextEdit::TextView& view) const
{
    TextEdit::TextDocument* document = view.Document();
    if (!m_offset || !document)
        return std::nullopt;
    // An offset past the end, as after a deletion, marks the end of the text.
    const int o = std::clamp(*m_offset, 0, document->TextLength());
    const TextEdit::DocumentLine line = document->GetLineByOffset(o);
    const int lineEnd = line.EndOffset();
    // At a line's end the length is 0, otherwise 1, or 2 for a surrogate pair lying wholly within
    // the line. With a line end of 10, offset 9 gives the range 9 to 10 and offset 10 gives an
    // empty one.
    int length = o < lineEnd ? 1 : 0;
    if (o + 1 < lineEnd && QChar::isHighSurrogate(document->GetCharAt(o).unicode()) &&
        QChar::isLowSurrogate(document->GetCharAt(o + 1).unicode()))
        length = 2;
    // Text in a collapsed fold has no place of its own on screen, so the fold's range replaces the
    // character's.
    const std::shared_ptr<TextEdit::FoldingManager> manager = view.GetService<TextEdit::FoldingManager>();
    if (const auto fold = JsonFolding::FindCollapsed(manager.get(), o))
        return std::pair{fold->StartOffset(), fold->EndOffset()};
    return std::pair{o, o + length};
}

void JsonErrorMarker::Draw(TextEdit::TextView& view, QPainter& painter)
{
    if (!m_offset || !view.VisualLinesValid() || !view.Document())
        return;
    const std::optional<std::pair<int, int>> range = MarkedRange(view);
    if (!range)
        return;
    QPen pen(FocusTheme::State().Danger.Color(), 1.25, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    for (const QRectF& rectangle : Rectangles(view, range->first, range->second - range->first))
        DrawUnderline(painter, pen, rectangle);
}

std::vector<QRectF> JsonErrorMarker::Rectangles(TextEdit::TextView& view, int offset, int length)
{
    const TextEdit::TextSegment segment(offset, length);
    std::vector<QRectF> rectangles = TextEdit::BackgroundGeometryBuilder::GetRectsForSegment(view, segment, false);
    if (!rectangles.empty() || length > 0)
        return rectangles;
    // An empty segment (a line end) still has a place: a rectangle of no width there.
    for (const auto& line : view.VisualLines()) {
        // A visual line can span several document lines when a fold joins them, so the test
        // reaches to the end of the last one.
        if (offset < line->StartOffset() || offset > line->LastDocumentLine().EndOffset())
            continue;
        const int column = line->GetVisualColumn(offset - line->StartOffset());
        const TextEdit::TextLine row = line->GetTextLine(column, true);
        // Line positions count from the top left of the whole text; taking off the scroll offsets
        // gives view coordinates.
        const double x = line->GetTextLineVisualXPosition(row, column) - view.HorizontalOffset();
        const double top = line->GetTextLineVisualYPosition(row, TextEdit::VisualYPosition::LineTop) - view.VerticalOffset();
        rectangles.emplace_back(x, top, 0.0, row.Height);
        break;
    }
    return rectangles;
}

void JsonErrorMarker::DrawUnderline(QPainter& painter, const QPen& pen, const QRectF& rectangle)
{
    if (pen.style() == Qt::NoPen || pen.color().alpha() == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen);
    constexpr double step = 3.0;
    constexpr double amplitude = 1.5;
    const double left = rectangle.left();
    // An empty rectangle gets a width of 5: a step of 3 falls from 2.5 to 1 above the bottom, then
    // a cut step of 2 climbs 1.5 * 2 / 3 = 1, ending 2 above it.
    const double right = left + std::max(MinimumWidth, rectangle.width());
    double x = left;
    double y = rectangle.bottom() - 1.5 - 1.0;
    bool down = true;
    while (x < right) {
        const double nextX = std::min(x + step, right);
        // A cut step keeps the slope of a whole one.
        const double nextY = y + (down ? 1 : -1) * amplitude * (nextX - x) / step;
        painter.drawLine(QPointF(x, y), QPointF(nextX, nextY));
        x = nextX;
        y = nextY;
        down = !down;
    }
    painter.restore();
}

} // namespace Velkaris::Demo::Editor
