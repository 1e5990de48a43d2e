/*
 * Routes the text view's events to the caret, the selection and the command bindings of the text
 * area. An event filter on the view passes keys, mouse, wheel and input-method events to their
 * handlers, and the result tells Qt whether the view still gets the event. A new document in the
 * view resets the drag, selection, composition and caret, while an edit moves the caret and
 * selection along with the text. The position helpers convert offsets, visual columns and points
 * into caret positions, and MoveCaret applies such a position together with the selection.
 */
#include "textedit/TextAreaInput.h"

#include "textedit/Selection.h"
#include "textedit/TextAreaLayers.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

namespace Velkaris::TextEdit {

TextAreaInput::TextAreaInput(TextArea& owner) : area(owner), view(owner.TextView()), caret(owner.Caret())
{
    view->setAttribute(Qt::WA_InputMethodEnabled);
    // Without tracking, Qt sends mouse moves only while a button is held.
    view->setMouseTracking(false);
    view->installEventFilter(this);
    view->setCursor(Qt::IBeamCursor);
    view->InsertLayer(std::make_shared<TextAreaSelectionLayer>(*view, area), KnownLayer::Selection, LayerInsertionPosition::Replace);
    view->InsertLayer(std::make_shared<TextAreaCaretLayer>(*view, area), KnownLayer::Caret, LayerInsertionPosition::Replace);
    area.setAccessibleName(QStringLiteral("Область текста"));
    view->setAccessibleName(QStringLiteral("Текст"));

    connections += caret.PositionChanged().Add([this] { OnCaretMoved(); });
    connections += view->DocumentChanged().Add([this] { AttachDocument(); });
    // The view may already have a document, for which DocumentChanged won't be raised again, so
    // the first one is attached by hand.
    AttachDocument();
    AddBuiltInBindings();
}

TextAreaInput::~TextAreaInput()
{
    view->removeEventFilter(this);
}

// ---- Document ----

void TextAreaInput::AttachDocument()
{
    document = view->Document();
    // With no document an empty connection takes the place of the old one.
    documentChanged = document
        ? document->Changed().Add([this](const DocumentChangeEventArgs& change) { OnDocumentChanged(change); })
        : EventConnection();
    EndDrag();
    // Set directly and announced only at the end, so that SelectionChanged handlers find the caret
    // already reset for the new document.
    area.m_selection = std::make_shared<EmptySelection>(area);
    if (area.m_composition.IsActive())
        area.m_composition = {};
    caret.OnDocumentReplaced();
    area.m_selectionChanged.Raise();
}

void TextAreaInput::OnDocumentChanged(const DocumentChangeEventArgs& change)
{
    // The caret goes first: SetSelection can raise SelectionChanged, and its handlers should see
    // the caret at its updated place.
    caret.OnDocumentChanged(change);
    area.SetSelection(area.Selection()->UpdateOnDocumentChange(change));
}

// ---- Caret and positions ----

void TextAreaInput::OnCaretMoved()
{
    view->InvalidateLayer(KnownLayer::Caret);
    // The input method serves the focused widget, so it is told of caret moves only while the
    // focus is in this area.
    if (area.IsKeyboardFocusWithin())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImCursorPosition | Qt::ImSurroundingText);
}

bool TextAreaInput::AllowVirtualSpace() const
{
    return area.Selection()->EnableVirtualSpace();
}

TextViewPosition TextAreaInput::PositionOfOffset(int offset) const
{
    TextViewPosition position;
    if (document) {
        const DocumentLine line = document->GetLineByOffset(std::clamp(offset, 0, document->TextLength()));
        position.Line = line.LineNumber();
        // Columns count from 1: offset 12 in a line that starts at offset 10 is column 3.
        position.Column = offset - line.Offset() + 1;
    }
    return position;
}

TextViewPosition TextAreaInput::PositionAtColumn(int lineNumber, int visualColumn) const
{
    // Without folded text a visual column is the offset in the line; beyond the line's
    // end it lies in virtual space.
    const auto line = view->GetOrConstructVisualLine(lineNumber);
    const DocumentLine documentLine = document->GetLineByNumber(lineNumber);
    // In a five-character line without tabs or folds this is 5. Visual column 3 then gives column
    // 4 with no visual column of its own (-1), while visual column 8 gives column 6 and keeps the
    // 8, so a block's corner stays in place on a short line.
    const int endColumn = line->GetVisualColumn(documentLine.EndOffset() - line->StartOffset());
    if (visualColumn <= endColumn) {
        const int offset = line->StartOffset() + line->GetRelativeOffset(visualColumn);
        return TextViewPosition{lineNumber, offset - documentLine.Offset() + 1, -1, false};
    }
    return TextViewPosition{lineNumber, documentLine.Length() + 1, visualColumn, false};
}

TextViewPosition TextAreaInput::PositionAt(QPointF point, bool allowVirtualSpace) const
{
    TextViewPosition position;
    if (!document)
        return position;
    const double height = view->DocumentHeight();
    // Points above or below the text fall on its first or last line: with a height of 100, y = 130
    // becomes 99.5, still inside the last line. The inner max keeps the upper bound from dropping
    // below 0, as std::clamp requires.
    const double y = std::clamp(point.y(), 0.0, std::max(0.0, height - 0.5));
    const int number = std::clamp(view->GetDocumentLineByVisualTop(y), 1, document->LineCount());
    const auto line = view->GetOrConstructVisualLine(number);
    const QPointF inLine(point.x(), std::clamp(y, line->VisualTop(), line->VisualTop() + line->Height() - 0.5));
    const int column = line->GetVisualColumn(inLine, allowVirtualSpace);
    const TextLine row = line->GetTextLineByRelativeY(inLine.y() - line->VisualTop());
    // In virtual space the column can exceed the line's visual length, so it is capped before it
    // is turned into an offset.
    const int relative = line->GetRelativeOffset(std::min(column, line->VisualLength()));
    const int offset = std::clamp(line->StartOffset() + relative, 0, document->TextLength());
    const DocumentLine documentLine = document->GetLineByOffset(offset);
    position.Line = documentLine.LineNumber();
    position.Column = offset - documentLine.Offset() + 1;
    // The visual column is kept only where it says more than the offset (virtual space).
    position.VisualColumn = column == line->GetVisualColumn(offset - line->StartOffset()) ? -1 : column;
    // In a wrapped line the end of one row and the start of the next share a column. The flag
    // records that the point was on the upper row; the last row has no successor and needs none.
    position.IsAtEndOfLine = !row.IsLast && column == row.EndColumn();
    return position;
}

void TextAreaInput::MoveCaret(const TextViewPosition& position, bool extend)
{
    // The selection is extended before the caret moves, because caret.Position() must still give
    // the old place as the starting point.
    if (extend)
        area.SetSelection(area.Selection()->StartSelectionOrSetEndpoint(caret.Position(), position));
    else
        area.SetSelection(nullptr);
    caret.SetPosition(position);
    caret.BringCaretToView();
}

// ---- Event routing ----

bool TextAreaInput::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != view)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        return OnKeyPress(static_cast<QKeyEvent*>(event));
    // Accepting this event makes Qt deliver the key as an ordinary key press instead of triggering
    // a shortcut. Plain or shifted letters are claimed, while Ctrl+Z is left to the shortcuts.
    case QEvent::ShortcutOverride: {
        // Keys the area types or moves with win over window shortcuts without Ctrl.
        auto* key = static_cast<QKeyEvent*>(event);
        const auto modifiers = key->modifiers() & kInputModifierMask;
        const QString text = key->text();
        // The empty check is needed because none_of is true for empty text. Backspace and Delete
        // carry control characters at most, hence their separate test below.
        const bool printable = !text.isEmpty()
            && std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
        if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            && (printable || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)) {
            event->accept();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return OnPress(static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove:
        return OnMove(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease:
        return OnRelease(static_cast<QMouseEvent*>(event));
    case QEvent::Wheel:
        // True when a PreviewPointerWheelChanged handler consumed the wheel, which keeps it from
        // the view.
        return area.PreviewWheel(static_cast<QWheelEvent*>(event));
    case QEvent::FocusIn:
        view->InvalidateLayer(KnownLayer::Caret);
        view->InvalidateLayer(KnownLayer::Selection); // the active brushes
        area.m_gotFocus.Raise();
        return false;
    case QEvent::FocusOut:
        // A drag-select is given up when the focus leaves, before LostFocus handlers run.
        EndDrag();
        view->InvalidateLayer(KnownLayer::Caret);
        view->InvalidateLayer(KnownLayer::Selection);
        area.m_lostFocus.Raise();
        return false;
    case QEvent::InputMethod:
        return OnInputMethod(static_cast<QInputMethodEvent*>(event));
    case QEvent::InputMethodQuery:
        return OnInputMethodQuery(static_cast<QInputMethodQueryEvent*>(event));
    default:
        return false;
    }
}

} // namespace Velkaris::TextEdit
