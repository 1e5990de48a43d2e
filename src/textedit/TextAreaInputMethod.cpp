// The text area's input methods: composition (kept as the area's state, drawn by the
// caret layer), committed text, and the queries the input method asks.

#include "textedit/TextAreaInput.h"

#include "textedit/Selection.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace Velkaris::TextEdit {

// Rebuilds the whole composition from each event instead of patching the stored one, since Qt
// sends the complete preedit string every time. An empty string therefore stores a composition
// without text, formats or rectangle, which is how a finished or cancelled composition goes away.
void TextAreaInput::UpdateComposition(QInputMethodEvent* event)
{
    InputComposition composition;
    composition.Text = event->preeditString();
    if (!composition.Text.isEmpty() && document) {
        for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
            if (attribute.type == QInputMethodEvent::TextFormat) {
                composition.Formats.push_back({attribute.start, attribute.length, attribute.value.value<QTextFormat>().toCharFormat()});
            } else if (attribute.type == QInputMethodEvent::Cursor) {
                // In Qt a cursor attribute of length 0 means the cursor is hidden. It is stored as
                // -1, which DrawComposition tests before it draws the cursor.
                composition.CursorPosition = attribute.length > 0 ? attribute.start : -1;
            }
        }
        const QRectF caretRect = caret.CalculateCaretRectangle();
        const double width = QFontMetricsF(view->TextFont()).horizontalAdvance(composition.Text);
        // The rectangle is kept in document coordinates, and whoever draws it subtracts the scroll
        // offset. The extra unit of width leaves room for the 1-wide cursor after the last
        // character.
        composition.Rectangle = QRectF(caretRect.topLeft(), QSizeF(width + 1, caretRect.height()));
    }
    view->InvalidateLayer(KnownLayer::Caret); // where the old composition was drawn
    area.m_composition = std::move(composition);
}

// One event can carry both a new preedit string and committed text, so the composition is replaced
// first and the commit is inserted afterwards. The commit goes through InputText like typed keys,
// so a text-entering handler can refuse it.
bool TextAreaInput::OnInputMethod(QInputMethodEvent* event)
{
    UpdateComposition(event);
    const QString commit = event->commitString();
    if (document && (event->replacementLength() > 0 || event->replacementStart() != 0) && !commit.isEmpty()) {
        // The replacement range counts from the caret and is selected so that the commit
        // overwrites it. With the caret at 10, a start of -3 and a length of 3 select 7 to 10. The
        // clamps keep both ends inside the document and the end from falling before the start.
        const int start = std::clamp(caret.Offset() + event->replacementStart(), 0, document->TextLength());
        const int end = std::clamp(start + event->replacementLength(), start, document->TextLength());
        area.SetSelection(Selection::Create(area, start, end));
    }
    if (!commit.isEmpty())
        InputText(commit, view);
    // Asked for again now that the new composition is stored and the text is in; the request in
    // UpdateComposition was made while the old one was still in place.
    view->InvalidateLayer(KnownLayer::Caret);
    event->accept();
    return true;
}

// The queries arrive as a set of bits. Each bit that is set is answered on its own, and those
// without a case are left without a value.
bool TextAreaInput::OnInputMethodQuery(QInputMethodQueryEvent* event)
{
    const Qt::InputMethodQueries queries = event->queries();
    // The caret rectangle is in document coordinates, while the input method needs it relative to
    // the view, hence the shift by the scroll offset.
    const QRectF rect = document ? caret.CalculateCaretRectangle().translated(-view->ScrollOffset()) : QRectF();
    for (int bit = 0; bit < 32; ++bit) {
        const auto query = static_cast<Qt::InputMethodQuery>(1u << bit);
        if (!(queries & query))
            continue;
        switch (query) {
        case Qt::ImEnabled:
            event->setValue(query, document != nullptr && !area.IsReadOnly());
            break;
        case Qt::ImCursorRectangle:
            event->setValue(query, rect.toRect());
            break;
        case Qt::ImFont:
            event->setValue(query, view->TextFont());
            break;
        case Qt::ImHints:
            event->setValue(query, static_cast<int>(Qt::ImhMultiLine));
            break;
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
            event->setValue(query, std::min(caret.Column() - 1, 1000));
            break;
        case Qt::ImSurroundingText:
            if (document) {
                const DocumentLine line = document->GetLineByNumber(caret.Line());
                event->setValue(query, document->GetText(line.Offset(), std::min(line.Length(), caret.Column() - 1 + 1000)));
            }
            break;
        case Qt::ImCurrentSelection:
            event->setValue(query, area.Selection()->IsMultiline() ? QString() : area.Selection()->GetText().left(1000));
            break;
        default:
            break;
        }
    }
    event->accept();
    return true;
}

// Draws the uncommitted text at the rectangle UpdateComposition measured. The text is not in the
// document, so the box is first filled with the background to cover what lies beneath it.
void TextArea::DrawComposition(QPainter& painter) const
{
    const InputComposition& composition = m_composition;
    if (!composition.IsActive())
        return;
    const QRectF box = composition.Rectangle.translated(-m_view->ScrollOffset());
    painter.save();
    painter.fillRect(box, m_view->Background());
    QTextLayout layout(composition.Text, m_view->TextFont());
    QList<QTextLayout::FormatRange> formats;
    for (const InputComposition::Span& span : composition.Formats)
        formats.append({span.Start, span.Length, span.Format});
    if (formats.isEmpty()) {
        // Input methods that send no formats still show what is not committed yet.
        QTextCharFormat underline;
        underline.setFontUnderline(true);
        formats.append({0, static_cast<int>(composition.Text.size()), underline});
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        // Only one line is ever created, so its width is made too large to wrap at; text that
        // wrapped would not be drawn.
        line.setLineWidth(1.0e7);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    painter.setPen(QPen(m_view->Foreground(), 0));
    // Puts the composition on the same baseline as the view's text. With the box at 40, a baseline
    // of 15 and an ascent of 12, the layout starts at 43.
    const double top = box.top() + m_view->DefaultBaseline() - (line.isValid() ? line.ascent() : 0);
    layout.draw(&painter, QPointF(box.left(), top));
    if (composition.CursorPosition >= 0 && line.isValid()) {
        const double x = box.left() + line.cursorToX(std::min(composition.CursorPosition, static_cast<int>(composition.Text.size())));
        painter.fillRect(QRectF(x, box.top(), 1, box.height()), m_caretBrush);
    }
    painter.restore();
}

} // namespace Velkaris::TextEdit
