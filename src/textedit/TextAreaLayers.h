#pragma once

// The text area's own layers: the selection and the caret. They take the places of the
// view's built-in selection and caret layers; an add-on may replace them in turn
// (TextView::InsertLayer with LayerInsertionPosition::Replace).

#include "textedit/TextView.h"
#include "textedit/document/Event.h"

#include <QRectF>
#include <QTimer>

namespace Velkaris::TextEdit {

class TextArea;

class TextAreaSelectionLayer final : public Layer
{
public:
    TextAreaSelectionLayer(TextView& view, TextArea& area);

    void Render(QPainter& painter) override;
    // Repaints where the selection was drawn and where it is now.
    void Invalidate() override;

private:
    QPainterPath Geometry() const;

    TextArea& m_area;
    QRectF m_drawn; // view coordinates of the last drawing
};

// Draws the caret, or the input method's composition while there is one. Blinks while it
// is one of the view's layers, visible, the caret shown and the area focused; otherwise
// its timer is stopped.
class TextAreaCaretLayer final : public Layer
{
public:
    TextAreaCaretLayer(TextView& view, TextArea& area);

    void Render(QPainter& painter) override;
    // The caret moved or changed: repaints its old and new rectangles, blink phase on.
    void Invalidate() override;

    bool IsBlinking() const { return m_blink.isActive(); }
    // One blink frame: the caret switches between shown and not, and only its rectangle
    // is repainted (what the timer does).
    void ToggleBlink();

protected:
    void OnAttachedChanged() override { UpdateBlink(); }

private:
    void UpdateBlink();
    // The caret's rectangle in view coordinates (with the composition), or none when its
    // line has no visual line now.
    QRectF CurrentRect() const;

    TextArea& m_area;
    QTimer m_blink;
    bool m_blinkOn = true;
    QRectF m_drawn;
    EventConnections m_connections;
};

} // namespace Velkaris::TextEdit
