/*
 * Paints the text area's selection and its caret or composition, and keeps repaints down to the
 * places that changed. Render records in m_drawn the area it covered, and Invalidate joins that
 * with the current area, so both the old and the new place are refreshed. When the visual lines
 * are not valid, the whole layer is invalidated instead. The caret layer also runs a blink timer,
 * which flips a flag and repaints just the recorded rectangle.
 */
#include "textedit/TextAreaLayers.h"

#include "textedit/BackgroundGeometryBuilder.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QPainter>

namespace Velkaris::TextEdit {

// ---- Selection ----

TextAreaSelectionLayer::TextAreaSelectionLayer(TextView& view, TextArea& area) : Layer(view), m_area(area) {}

QPainterPath TextAreaSelectionLayer::Geometry() const
{
    TextView& view = View();
    const auto& selection = m_area.Selection();
    if (!view.Document() || selection->IsEmpty())
        return {};
    BackgroundGeometryBuilder builder;
    builder.SetCornerRadius(m_area.SelectionCornerRadius());
    builder.SetAlignToWholePixels(true);
    // A block is built from visual columns because it can reach past the end of a line, where
    // offsets no longer tell columns apart. Lines that have no visual line at the moment are
    // skipped.
    if (dynamic_cast<const RectangleSelection*>(selection.get())) {
        TextDocument* document = view.Document();
        for (const SelectionSegment& segment : selection->Segments()) {
            const int number = document->GetLineByOffset(segment.StartOffset).LineNumber();
            const auto line = view.GetVisualLine(number);
            if (!line)
                continue;
            for (const QRectF& rect : BackgroundGeometryBuilder::GetRectsFromVisualSegment(
                     view, *line, segment.StartVisualColumn, segment.EndVisualColumn))
                builder.AddRectangle(view, rect);
        }
    } else {
        for (const SelectionSegment& segment : selection->Segments())
            if (segment.Length() > 0)
                builder.AddSegment(view, TextSegment(segment.StartOffset, segment.Length()));
    }
    return builder.CreateGeometry();
}

void TextAreaSelectionLayer::Render(QPainter& painter)
{
    View().DrawBackgroundRenderers(painter, KnownLayer::Selection);
    const QPainterPath path = Geometry();
    // Recorded before the early return, so a selection that became empty also clears the old area.
    m_drawn = path.boundingRect();
    if (path.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(m_area.CurrentSelectionBrush());
    painter.setPen(m_area.CurrentSelectionBorder());
    painter.drawPath(path);
}

void TextAreaSelectionLayer::Invalidate()
{
    // Without valid visual lines the whole view is repainted (and laid out) anyway.
    if (!View().VisualLinesValid()) {
        InvalidateVisual();
        return;
    }
    // The pen is centred on the outline and smoothing spreads it a little further, so the area
    // grows on every side: a border of 1 gives a margin of 3.
    const double border = m_area.CurrentSelectionBorder().widthF() + 2;
    InvalidateRect(m_drawn.united(Geometry().boundingRect()).adjusted(-border, -border, border, border));
}

// ---- Caret ----

TextAreaCaretLayer::TextAreaCaretLayer(TextView& view, TextArea& area) : Layer(view), m_area(area)
{
    const int flash = QApplication::cursorFlashTime();
    // Qt's flash time covers a full cycle of on and off, so each phase gets half of it: 1000 ms
    // gives 500.
    m_blink.setInterval(flash > 0 ? flash / 2 : 500);
    // The timer is a member, so the captured pointer cannot be used after the layer is gone.
    QObject::connect(&m_blink, &QTimer::timeout, [this] { ToggleBlink(); });
    m_connections += area.GotFocus().Add([this] { UpdateBlink(); });
    m_connections += area.LostFocus().Add([this] { UpdateBlink(); });
}

QRectF TextAreaCaretLayer::CurrentRect() const
{
    TextView& view = View();
    if (!view.Document() || !view.GetVisualLine(m_area.Caret().Line()))
        return {};
    QRectF rect = m_area.Caret().CalculateCaretRectangle();
    if (m_area.Composition().IsActive())
        rect = rect.united(m_area.Composition().Rectangle);
    return rect.translated(-view.ScrollOffset());
}

void TextAreaCaretLayer::Render(QPainter& painter)
{
    TextView& view = View();
    view.DrawBackgroundRenderers(painter, KnownLayer::Caret);
    // Cleared before the early returns, so a layer that draws no caret does not keep an outdated
    // rectangle.
    m_drawn = {};
    if (!view.Document() || !m_area.IsKeyboardFocusWithin())
        return;
    if (m_area.Composition().IsActive()) {
        m_area.DrawComposition(painter);
        m_drawn = CurrentRect();
        return;
    }
    Caret& caret = m_area.Caret();
    if (!caret.IsShown())
        return;
    const QRectF rect = caret.CalculateCaretRectangle().translated(-view.ScrollOffset());
    // Recorded in the dark phase as well, because ToggleBlink repaints only this rectangle and
    // could not bring the caret back without it.
    m_drawn = rect;
    if (m_blinkOn)
        painter.fillRect(rect, m_area.CaretBrush());
}

void TextAreaCaretLayer::Invalidate()
{
    m_blinkOn = true;
    if (m_blink.isActive())
        m_blink.start(); // a moved caret shows for a whole phase
    UpdateBlink();
    if (!View().VisualLinesValid()) {
        InvalidateVisual();
        return;
    }
    InvalidateRect(m_drawn.united(CurrentRect()));
}

void TextAreaCaretLayer::ToggleBlink()
{
    m_blinkOn = !m_blinkOn;
    InvalidateRect(m_drawn);
}

void TextAreaCaretLayer::UpdateBlink()
{
    const bool run = IsAttached() && m_area.Caret().IsShown() && m_area.IsKeyboardFocusWithin();
    // Does nothing when the timer is already in the wanted state, so repeated calls do not restart
    // a running phase.
    if (run == m_blink.isActive())
        return;
    // Both starting and stopping reset the phase, so the caret begins visible the next time it is
    // drawn.
    m_blinkOn = true;
    if (run)
        m_blink.start();
    else
        m_blink.stop();
    InvalidateRect(m_drawn);
}

} // namespace Velkaris::TextEdit
