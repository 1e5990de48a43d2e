// The text area's pointer: clicks, drag-selecting (by character, word, line or block),
// and the wheel hook.

#include "textedit/TextAreaInput.h"

#include "textedit/Selection.h"
#include "textedit/TextUtilities.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Velkaris::TextEdit {

namespace {

// The fallbacks keep the identity complete: an event without a device gets DeviceId -1, and one
// without points gets PointId 0.
PointerIdentity PointerOf(QPointerEvent& event)
{
    PointerIdentity identity;
    identity.Device = event.pointingDevice();
    identity.DeviceId = identity.Device ? identity.Device->systemId() : -1;
    identity.PointId = event.pointCount() > 0 ? event.point(0).id() : 0;
    return identity;
}

} // namespace

// Position stays relative to the widget that received the event; HandlePress and HandleMove add
// the scroll offset themselves. IsMouse is false for mouse events synthesized from another input,
// such as touch.
PointerEventArgs TextAreaInput::MakeArgs(QMouseEvent* event) const
{
    PointerEventArgs args;
    args.Event = event;
    args.Position = event->position();
    args.Button = event->button();
    args.Buttons = event->buttons();
    args.Modifiers = event->modifiers() & kInputModifierMask;
    args.IsMouse = event->source() == Qt::MouseEventNotSynthesized;
    args.Pointer = PointerOf(*event);
    return args;
}

// The click count is settled first, so that preview handlers already see it. A preview handler
// that sets Handled suppresses HandlePress, and with it the focus, caret and selection changes,
// but the pressed event is raised either way. The result also reflects a handler of that last
// event.
bool TextAreaInput::OnPress(QMouseEvent* event)
{
    PointerEventArgs args = MakeArgs(event);
    // The system detects double clicks (and sends one after the second press, which
    // itself counts as a single click); a press soon after a double click is a triple.
    const std::uint64_t now = event->timestamp();
    // Quick presses in one place that arrive as press, double click, press, press count 1, 2, 3,
    // 1: a triple needs a count of exactly 2 before it, so a count of 3 falls back to 1.
    const QPointF delta = event->position() - lastPressPoint;
    const double slop = QApplication::startDragDistance();
    if (event->type() == QEvent::MouseButtonDblClick)
        clickCount = 2;
    else if (clickCount == 2 && now - lastPressTime <= static_cast<std::uint64_t>(QApplication::doubleClickInterval())
        && std::abs(delta.x()) <= slop && std::abs(delta.y()) <= slop && event->button() == Qt::LeftButton)
        clickCount = 3;
    else
        clickCount = 1;
    // Stored after the comparison above, which needs the time and place of the previous press.
    lastPressTime = now;
    lastPressPoint = event->position();
    args.ClickCount = clickCount;
    area.m_previewPointerPressed.Raise(args);
    if (!args.Handled)
        args.Handled = HandlePress(args);
    area.m_pointerPressed.Raise(args);
    return args.Handled;
}

// The backward search starts at offset + 1 so that a word beginning right at the offset is found
// there. In a line "ab cd" starting at 0, offset 3 gives {3, 5}; searching back from 3 would stop
// at 2, before the space. At the line's end the range is empty. The document must not be null.
std::pair<int, int> TextAreaInput::WordAround(int offset) const
{
    const DocumentLine line = document->GetLineByOffset(offset);
    if (offset >= line.EndOffset())
        return {offset, offset};
    int start = TextUtilities::GetNextCaretPosition(*document, offset + 1, LogicalDirection::Backward, CaretPositioningMode::WordBorderOrSymbol);
    int end = TextUtilities::GetNextCaretPosition(*document, offset, LogicalDirection::Forward, CaretPositioningMode::WordBorderOrSymbol);
    // A result of -1 is replaced by the document's edge, and the clamp to the line keeps the unit
    // from reaching over a line break.
    start = std::max(start < 0 ? 0 : start, line.Offset());
    end = std::min(end < 0 ? document->TextLength() : end, line.EndOffset());
    return {start, end};
}

bool TextAreaInput::HandlePress(const PointerEventArgs& args)
{
    if (args.Button != Qt::LeftButton || !document)
        return false;
    area.Focus();
    const bool shift = args.Modifiers & Qt::ShiftModifier;
    const bool alt = args.Modifiers & Qt::AltModifier;
    const QPointF point = args.Position + view->ScrollOffset();
    const TextViewPosition position = PositionAt(point, alt);
    caret.SetDesiredX(std::numeric_limits<double>::quiet_NaN());
    // Columns count from 1: column 5 in a line starting at offset 40 is offset 44.
    const int offset = document->GetLineByNumber(position.Line).Offset() + position.Column - 1;
    if (args.ClickCount == 2) {
        // The unit pressed on is kept as the anchor from which HandleMove extends the selection by
        // whole words or lines.
        dragWord = WordAround(offset);
        area.SetSelection(Selection::Create(area, dragWord.first, dragWord.second));
        caret.SetOffset(dragWord.second);
        drag = Drag::Word;
    } else if (args.ClickCount == 3) {
        const DocumentLine line = document->GetLineByOffset(offset);
        dragWord = {line.Offset(), line.Offset() + line.TotalLength()};
        area.SetSelection(Selection::Create(area, dragWord.first, dragWord.second));
        caret.SetOffset(dragWord.second);
        drag = Drag::Line;
    } else if (alt) {
        // With Shift the block is anchored at the old caret, which must therefore be read before
        // the caret moves to the press.
        dragStart = shift ? caret.Position() : position;
        if (shift)
            area.SetSelection(std::make_shared<RectangleSelection>(area, dragStart, position));
        else
            area.SetSelection(nullptr);
        caret.SetPosition(position);
        drag = Drag::Rectangle;
    } else if (shift) {
        // An existing selection keeps its start and gets a new end; without one the old caret
        // becomes the anchor, again read before it moves.
        dragStart = area.Selection()->IsEmpty() ? caret.Position() : area.Selection()->StartPosition();
        area.SetSelection(Selection::Create(area, dragStart, position));
        caret.SetPosition(position);
        drag = Drag::Normal;
    } else {
        area.SetSelection(nullptr);
        caret.SetPosition(position);
        dragStart = position;
        drag = Drag::Normal;
    }
    // While the area follows the pointer, moves without a pressed button reach it too
    // (Qt delivers those only to tracking widgets): an add-on scrolling during a drag
    // sends such moves.
    trackingBeforeDrag = view->hasMouseTracking();
    view->setMouseTracking(true);
    return true;
}

// A preview handler that sets Handled leaves the selection as it is for this move, but the drag
// itself goes on with the next one.
bool TextAreaInput::OnMove(QMouseEvent* event)
{
    PointerEventArgs args = MakeArgs(event);
    area.m_previewPointerMoved.Raise(args);
    if (!args.Handled)
        args.Handled = HandleMove(args);
    return args.Handled;
}

bool TextAreaInput::HandleMove(const PointerEventArgs& args)
{
    // Follows the pointer while captured, whatever the event says of its buttons: an
    // add-on scrolling during a drag sends moves of its own.
    if (drag == Drag::None || !document)
        return false;
    const QPointF point = args.Position + view->ScrollOffset();
    const TextViewPosition position = PositionAt(point, drag == Drag::Rectangle);
    const int offset = document->GetLineByNumber(position.Line).Offset() + position.Column - 1;
    switch (drag) {
    case Drag::Normal:
        area.SetSelection(Selection::Create(area, dragStart, position));
        caret.SetPosition(position);
        break;
    case Drag::Rectangle:
        area.SetSelection(std::make_shared<RectangleSelection>(area, dragStart, position));
        caret.SetPosition(position);
        break;
    case Drag::Word:
    case Drag::Line: {
        std::pair<int, int> unit;
        if (drag == Drag::Word) {
            unit = WordAround(offset);
        } else {
            const DocumentLine line = document->GetLineByOffset(offset);
            unit = {line.Offset(), line.Offset() + line.TotalLength()};
        }
        // The unit first pressed stays selected whichever way the pointer goes. With 10 to 15
        // pressed, a word at 4 to 8 selects from 15 back to 4 with the caret at 4, and a word at
        // 20 to 25 selects from 10 to 25 with the caret at 25.
        if (unit.first < dragWord.first) {
            area.SetSelection(Selection::Create(area, dragWord.second, unit.first));
            caret.SetOffset(unit.first);
        } else {
            const int end = std::max(unit.second, dragWord.second);
            area.SetSelection(Selection::Create(area, dragWord.first, end));
            caret.SetOffset(end);
        }
        break;
    }
    case Drag::None:
        break;
    }
    return true;
}

// Releasing another button leaves a left-button drag running. When the drag does end here, the
// capture-lost event comes before the released event.
bool TextAreaInput::OnRelease(QMouseEvent* event)
{
    PointerEventArgs args = MakeArgs(event);
    area.m_previewPointerReleased.Raise(args);
    if (!args.Handled && args.Button == Qt::LeftButton && drag != Drag::None) {
        EndDrag();
        args.Handled = true;
    }
    area.m_pointerReleased.Raise(args); // also when handled
    return args.Handled;
}

void TextAreaInput::EndDrag()
{
    if (drag == Drag::None)
        return;
    // Cleared before the event is raised, so a handler that leads back here finds no drag and the
    // event is not raised twice.
    drag = Drag::None;
    view->setMouseTracking(trackingBeforeDrag);
    area.m_pointerCaptureLost.Raise();
}

// ---- The wheel hook ----

bool TextArea::PreviewWheel(QWheelEvent* event)
{
    if (m_previewWheel.IsEmpty())
        return false;
    WheelEventArgs args;
    args.Event = event;
    args.Pointer = PointerOf(*event);
    // Mapped from the global position through the window, so the result is in the view's
    // coordinates whichever widget the wheel event was delivered to.
    args.Position = m_view->mapFrom(window(), window()->mapFromGlobal(event->globalPosition()));
    args.AngleDelta = event->angleDelta();
    args.PixelDelta = event->pixelDelta();
    args.Buttons = event->buttons();
    args.Modifiers = event->modifiers() & kInputModifierMask;
    m_previewWheel.Raise(args);
    if (args.Handled)
        event->accept();
    return args.Handled;
}

void TextArea::wheelEvent(QWheelEvent* event)
{
    // Reached only without a scroll viewer around the area (the viewer asks first).
    if (!PreviewWheel(event))
        event->ignore();
}

} // namespace Velkaris::TextEdit
