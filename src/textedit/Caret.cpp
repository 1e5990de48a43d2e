/*
 * Holds the insertion point of a text area as a document offset together with its line, column and
 * optional visual column. Moves by offset or by position are clamped, document changes are mapped
 * to a new offset, and all of them end in Apply, which stores both forms and raises the change
 * event. A negative visual column means that it follows from the offset and is computed from the
 * laid-out line on request. The caret's rectangle and the scrolling towards it are worked out from
 * the stored position.
 */
#include "textedit/Caret.h"

#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"

#include <cmath>
#include <limits>

namespace Velkaris::TextEdit {

Caret::Caret(TextArea& area) : m_area(&area), m_desiredX(std::numeric_limits<double>::quiet_NaN()) {}

// Columns count from 1: offset 12 in a line starting at 10 is column 3. The visual column keeps
// its default, as does the whole position without a document.
TextViewPosition Caret::PositionOf(int offset) const
{
    TextViewPosition position;
    if (TextDocument* document = m_area->Document()) {
        const DocumentLine line = document->GetLineByOffset(offset);
        position.Line = line.LineNumber();
        position.Column = offset - line.Offset() + 1;
    }
    return position;
}

void Caret::Apply(int offset, TextViewPosition position)
{
    // An unchanged caret raises nothing, so a handler that sets the same place again does not
    // start a loop. Both fields are stored before the event, so handlers see them agree.
    if (offset == m_offset && position == m_position)
        return;
    m_offset = offset;
    m_position = position;
    m_positionChanged.Raise();
}

void Caret::SetOffset(int offset)
{
    TextDocument* document = m_area->Document();
    offset = document ? std::clamp(offset, 0, document->TextLength()) : 0;
    // Reset even when the offset stays the same. SetPosition leaves this value alone, so a
    // vertical move made through it can keep its x.
    m_desiredX = std::numeric_limits<double>::quiet_NaN();
    Apply(offset, PositionOf(offset));
}

int Caret::VisualColumn() const
{
    if (m_position.VisualColumn >= 0)
        return m_position.VisualColumn;
    TextView* view = m_area->TextView();
    if (!m_area->Document())
        return 0;
    const auto line = view->GetOrConstructVisualLine(m_position.Line);
    // Counted from the visual line's start, which with folded text can lie in an earlier document
    // line.
    return line->GetVisualColumn(m_offset - line->StartOffset());
}

void Caret::SetPosition(const TextViewPosition& requested)
{
    TextDocument* document = m_area->Document();
    if (!document) {
        Apply(0, {});
        return;
    }
    TextViewPosition position = requested;
    position.Line = std::clamp(position.Line, 1, document->LineCount());
    const DocumentLine line = document->GetLineByNumber(position.Line);
    // Length + 1 is the place behind the last character: in a line starting at 20 with 5
    // characters, column 9 becomes 6, which is offset 25.
    position.Column = std::clamp(position.Column, 1, line.Length() + 1);
    const int offset = line.Offset() + position.Column - 1;
    if (position.VisualColumn >= 0) {
        const bool allowVirtual = m_area->Selection()->EnableVirtualSpace();
        const auto visualLine = m_area->TextView()->GetOrConstructVisualLine(position.Line);
        const int validated = visualLine->ValidateVisualColumn(offset, position.VisualColumn, allowVirtual);
        const int natural = visualLine->GetVisualColumn(offset - visualLine->StartOffset());
        // A column the offset already implies is stored as -1, so VisualColumn computes it afresh
        // from the current layout. With a natural column of 5, a validated 5 becomes -1 and a
        // validated 8 stays.
        position.VisualColumn = validated == natural ? -1 : validated;
    }
    Apply(offset, position);
}

bool Caret::IsInVirtualSpace() const
{
    if (m_position.VisualColumn < 0 || !m_area->Document())
        return false;
    const DocumentLine line = m_area->Document()->GetLineByNumber(m_position.Line);
    // Virtual space begins behind a line's last character, so other offsets are settled without
    // laying the line out.
    if (m_offset != line.EndOffset())
        return false;
    const auto visualLine = m_area->TextView()->GetOrConstructVisualLine(m_position.Line);
    return m_position.VisualColumn > visualLine->GetVisualColumn(line.EndOffset() - visualLine->StartOffset());
}

void Caret::Show()
{
    if (m_shown)
        return;
    m_shown = true;
    m_area->TextView()->InvalidateLayer(KnownLayer::Caret);
}

void Caret::Hide()
{
    if (!m_shown)
        return;
    m_shown = false;
    m_area->TextView()->InvalidateLayer(KnownLayer::Caret);
}

QRectF Caret::CalculateCaretRectangle() const
{
    TextView* view = m_area->TextView();
    if (!m_area->Document())
        return {};
    const QPointF top = view->GetVisualPosition(m_position, VisualYPosition::LineTop);
    const QPointF bottom = view->GetVisualPosition(m_position, VisualYPosition::LineBottom);
    double width = 1;
    if (m_area->OverstrikeMode()) {
        const DocumentLine line = m_area->Document()->GetLineByNumber(m_position.Line);
        TextViewPosition next = m_position;
        if (m_offset < line.EndOffset() && m_position.VisualColumn < 0) {
            next.Column += 1;
            next.IsAtEndOfLine = false;
            const QPointF after = view->GetVisualPosition(next, VisualYPosition::LineTop);
            // The next character may stand on another row or further left, where the distance says
            // nothing about the width; a wide space is used then. From x 40 to 48 on one row the
            // block is 8 wide.
            width = after.y() == top.y() && after.x() > top.x() ? after.x() - top.x() : view->WideSpaceWidth();
        } else {
            width = view->WideSpaceWidth();
        }
    }
    return QRectF(top.x(), top.y(), width, bottom.y() - top.y());
}

// Laying the caret's line out (a long line never shown before) widens the extent, which
// can bring up the horizontal scroll bar and narrow the viewport; scrolling to it can do
// the same with the vertical one. Each pass scrolls with the sizes known now and lays the
// viewport out, until the caret stays where it is shown.
void Caret::BringCaretToView(double border)
{
    TextView* view = m_area->TextView();
    if (!m_area->Document())
        return;
    ScrollViewer* scroll = ScrollViewer::FindAncestor(m_area);
    // The limit ends the loop should the scroll bars keep changing the viewport.
    for (int pass = 0; pass < 4; ++pass) {
        const QRectF caret = CalculateCaretRectangle();
        const double width = view->width();
        const double height = view->height();
        if (width <= 0 || height <= 0)
            return;
        const QPointF offset = view->ScrollOffset();
        // Capped at a third so that both margins fit: a border of 30 in a height of 60 becomes 20.
        const double borderX = std::min(border, width / 3);
        const double borderY = std::min(border, height / 3);
        QPointF target = offset;
        // The near edge wins when both are out of view. A caret ending at 500 with a border of 30
        // and a width of 400 scrolls to 500 + 30 - 400 = 130.
        if (caret.left() - borderX < offset.x())
            target.setX(std::max(0.0, caret.left() - borderX));
        else if (caret.right() + borderX > offset.x() + width)
            target.setX(caret.right() + borderX - width);
        if (caret.top() - borderY < offset.y())
            target.setY(std::max(0.0, caret.top() - borderY));
        else if (caret.bottom() + borderY > offset.y() + height)
            target.setY(caret.bottom() + borderY - height);
        if (target == offset)
            return;
        if (scroll)
            scroll->SetOffset(target);
        else
            view->SetScrollOffset(target);
        if (view->ScrollOffset() == offset)
            return; // clamped where it was: nothing more to gain
        view->EnsureVisualLines();
    }
}

void Caret::OnDocumentChanged(const DocumentChangeEventArgs& change)
{
    // The document must already hold the new text, since PositionOf looks the mapped offset up in
    // it. The desired x survives the change.
    const int offset = change.GetNewOffset(m_offset);
    TextViewPosition position = PositionOf(offset);
    Apply(offset, position);
}

void Caret::OnDocumentReplaced()
{
    m_desiredX = std::numeric_limits<double>::quiet_NaN();
    Apply(0, TextViewPosition{});
}

} // namespace Velkaris::TextEdit
