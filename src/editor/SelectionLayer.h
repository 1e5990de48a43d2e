#pragma once

// The program's selection layer, in place of the editor control's own: it draws the
// renderers of the selection layer (search highlights, secondary carets, markers) and
// then the selection as outlined shapes with rounded corners whose one-unit outline falls
// on device pixels. Rows that do not overlap horizontally start a new shape; each caret's
// selection is a shape of its own; shapes of one selection that overlap are united.
// Visual lines wrapped into more than WrappedRowLimit rows give rectangles only near the
// viewport.

#include "textedit/Selection.h"
#include "textedit/TextView.h"
#include "textedit/document/Event.h"

#include <QPainterPath>
#include <QRectF>

#include <vector>

namespace Velkaris::TextEdit {
class TextArea;
class VisualLine;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

class EditorSelection final : public TextEdit::Layer
{
public:
    static constexpr int WrappedRowLimit = 128;

    // Puts the layer in place of the area's selection layer; an area that already has
    // one keeps it.
    static void Attach(TextEdit::TextArea& area);

    explicit EditorSelection(TextEdit::TextArea& area);

    void Render(QPainter& painter) override;
    // Repaints where the selection was drawn and where it is now.
    void Invalidate() override;

    // The selection's outline for a device of `scaling` device pixels per unit, in view
    // coordinates; empty when nothing is selected or nothing of it is laid out.
    QPainterPath CreateGeometry(double scaling) const;
    // The shapes of `segments`; `unite` tells whether figures of it may overlap (a row
    // with several rectangles under or over rows that hang on each other).
    QPainterPath BuildPath(const std::vector<TextEdit::SelectionSegment>& segments, bool several, bool& unite,
                           double scaling) const;
    // Rectangles of one row (the same top) that overlap or touch within 0.01 joined into
    // one; the order is kept.
    static std::vector<QRectF> MergeTouching(const std::vector<QRectF>& rectangles);

private:
    // The figures of `path` united into one outline.
    static QPainterPath UniteFigures(const QPainterPath& path);
    // The rectangles of visual columns startColumn .. endColumn of one wrapped visual line,
    // for the rows from one line height above the viewport to one below it.
    static std::vector<QRectF> GetWrappedLineRectangles(TextEdit::TextView& view, const TextEdit::VisualLine& line,
                                                        int startColumn, int endColumn);
    // The rectangles (view coordinates) of a segment over the view's visual lines; lines
    // of more than WrappedRowLimit rows only near the viewport.
    static std::vector<QRectF> GetViewportSelectionRectangles(TextEdit::TextView& view,
                                                              const TextEdit::SelectionSegment& segment,
                                                              bool virtualSpace);

    TextEdit::TextArea& m_area;
    QRectF m_drawn;
    TextEdit::EventConnections m_connections;
};

// The program's look of a text area's selection, from the live theme and kept in step with
// it (fill and one-unit outline, active while the keyboard is within the area, inactive
// otherwise; corner radius 3; the text keeps its colours, so a selection change never lays
// text out again), and the program's
// selection layer. The application runs it for every text area; running it again changes
// nothing.
void AttachSelectionStyle(TextEdit::TextArea& area);

} // namespace Velkaris::Demo::Editor
