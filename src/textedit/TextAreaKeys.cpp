// The text area's keys: caret movement, deletion, line breaks, indentation and typing.

#include "textedit/TextAreaInput.h"

#include "textedit/CollapsedText.h"
#include "textedit/Selection.h"
#include "textedit/TextEditor.h"
#include "textedit/TextUtilities.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Velkaris::TextEdit {

// Preview handlers run first and can mark the key as handled, which skips the built-in handling.
// The key-down event is raised in either case and its handlers can still change the flag, so the
// event is accepted only after them.
bool TextAreaInput::OnKeyPress(QKeyEvent* event)
{
    // The mask drops flags such as the keypad modifier, which would otherwise defeat the exact
    // comparisons HandleKey makes for Insert.
    KeyEventArgs args{event, event->key(), event->modifiers() & kInputModifierMask, false};
    area.m_previewKeyDown.Raise(args);
    if (!args.Handled)
        args.Handled = HandleKey(event->key(), event->modifiers() & kInputModifierMask, event->text());
    area.m_keyDown.Raise(args);
    if (args.Handled)
        event->accept();
    return args.Handled;
}

// Tries navigation and editing keys first, then the Ctrl shortcuts, then typed text. False means
// the key was not used here, so combinations this method does not know stay available to others.
bool TextAreaInput::HandleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    if (!document)
        return false;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool meta = modifiers & Qt::MetaModifier;
    const bool plain = !ctrl && !alt && !meta;
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (alt || meta)
            return false;
        MoveHorizontal(key == Qt::Key_Right, ctrl, shift);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (alt || meta)
            return false;
        if (ctrl) {
            if (shift)
                return false;
            // Scrolls by one line; the caret stays.
            const double step = view->DefaultLineHeight() * (key == Qt::Key_Up ? -1 : 1);
            QPointF offset = view->ScrollOffset();
            // The inner maximum keeps the upper bound from going below the lower one, which
            // std::clamp does not allow. A document 200 high in a view of 300 gives a range of 0
            // to 0 and does not scroll.
            offset.setY(std::clamp(offset.y() + step, 0.0, std::max(0.0, view->DocumentHeight() - view->height())));
            ScrollTo(offset);
            return true;
        }
        MoveVertical(key == Qt::Key_Up ? -1 : 1, false, shift);
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (!plain)
            return false;
        MoveVertical(key == Qt::Key_PageUp ? -1 : 1, true, shift);
        return true;
    case Qt::Key_Home:
        if (alt || meta)
            return false;
        MoveHome(ctrl, shift);
        return true;
    case Qt::Key_End:
        if (alt || meta)
            return false;
        MoveEnd(ctrl, shift);
        return true;
    case Qt::Key_Backspace:
        if (alt || meta)
            return false;
        DeleteAtCaret(false, ctrl);
        return true;
    case Qt::Key_Delete:
        if (alt || meta)
            return false;
        // Shift+Delete, like the Insert combinations below, is a clipboard command, and the
        // command's result decides whether the key counts as handled.
        if (shift && !ctrl)
            return area.Execute(EditingCommand::Cut);
        DeleteAtCaret(true, ctrl);
        return true;
    case Qt::Key_Insert:
        // Insert compares the whole modifier set, so Ctrl+Shift+Insert matches none of the three
        // cases and is refused.
        if (modifiers == Qt::NoModifier) {
            area.SetOverstrikeMode(!area.m_overstrike);
            return true;
        }
        if (modifiers == Qt::ControlModifier)
            return area.Execute(EditingCommand::Copy);
        if (modifiers == Qt::ShiftModifier)
            return area.Execute(EditingCommand::Paste);
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!plain)
            return false;
        Enter();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!plain)
            return false;
        Tab(shift || key == Qt::Key_Backtab);
        return true;
    default:
        break;
    }
    // Every Ctrl combination ends in this switch, known or not, so an unknown Ctrl+letter cannot
    // reach the typing code below.
    if (ctrl && !alt && !meta) {
        switch (key) {
        case Qt::Key_A:
            return !shift && area.Execute(EditingCommand::SelectAll);
        case Qt::Key_Z:
            return area.Execute(shift ? EditingCommand::Redo : EditingCommand::Undo);
        case Qt::Key_Y:
            return !shift && area.Execute(EditingCommand::Redo);
        case Qt::Key_X:
            return !shift && area.Execute(EditingCommand::Cut);
        case Qt::Key_C:
            return !shift && area.Execute(EditingCommand::Copy);
        case Qt::Key_V:
            return !shift && area.Execute(EditingCommand::Paste);
        default:
            return false;
        }
    }
    // Typed text; Ctrl+Alt is AltGr on many layouts and types too.
    if (text.isEmpty() || meta || (ctrl != alt))
        return false;
    // Some keys, such as Escape, carry a control character as their text. One such character
    // refuses the whole text, so nothing of it is inserted.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    InputText(text, view);
    return true;
}

// Picks one of three moves: collapsing a selection, stepping through virtual space past the line's
// end, or stepping to the next caret position in the document.
void TextAreaInput::MoveHorizontal(bool forward, bool word, bool extend)
{
    // NaN means that no x is remembered, so the next vertical move starts from the caret's real
    // place.
    caret.SetDesiredX(std::numeric_limits<double>::quiet_NaN());
    if (!extend && !word && !area.Selection()->IsEmpty() && !dynamic_cast<RectangleSelection*>(area.Selection().get())) {
        // An arrow without Shift collapses the selection to its side.
        const auto surrounding = area.Selection()->SurroundingSegment();
        // With 5 to 12 selected, Right goes to 12 and Left to 5, wherever the caret was.
        MoveCaret(PositionOfOffset(forward ? surrounding->EndOffset : surrounding->StartOffset), false);
        return;
    }
    const DocumentLine line = document->GetLineByNumber(caret.Line());
    // A block selection being extended may run past the end of a line even when virtual space is
    // otherwise off.
    const bool virtualSpace = AllowVirtualSpace() || (extend && dynamic_cast<RectangleSelection*>(area.Selection().get()));
    if (virtualSpace && !word && caret.Offset() == line.EndOffset()) {
        const int column = caret.VisualColumn();
        const auto visualLine = view->GetOrConstructVisualLine(caret.Line());
        const int endColumn = visualLine->GetVisualColumn(line.EndOffset() - visualLine->StartOffset());
        // Past the line's end the offset stays the same and only the visual column changes. If the
        // line ends at column 8, Right goes from 8 to 9 and Left from 9 back to 8. Left at 8 is no
        // longer in virtual space and falls through to the document step.
        if (forward || column > endColumn) {
            TextViewPosition position = caret.Position();
            position.VisualColumn = column + (forward ? 1 : -1);
            MoveCaret(position, extend);
            return;
        }
    }
    const int target = TextUtilities::GetNextCaretPosition(*document, caret.Offset(),
        forward ? LogicalDirection::Forward : LogicalDirection::Backward,
        word ? CaretPositioningMode::WordStart : CaretPositioningMode::Normal);
    // There is no further position at the document's edge. Without Shift the caret is still sent
    // to its own place, so that a selection left over by Ctrl+arrow collapses too.
    if (target < 0) {
        if (!extend)
            MoveCaret(caret.Position(), false);
        return;
    }
    MoveCaret(PositionOfOffset(SkipCollapsedText(*view, target, forward)), extend); // folding: one step over a fold
}

// Finds the target by a point rather than by line number, so wrapped rows and rows of different
// heights need no special case. The x of the first vertical move is kept for the following ones,
// which lets the caret return to its column after crossing a shorter line.
void TextAreaInput::MoveVertical(int direction, bool page, bool extend)
{
    const QRectF rect = caret.CalculateCaretRectangle();
    double x = caret.DesiredX();
    if (std::isnan(x))
        x = rect.left();
    const double distance = page ? std::max(rect.height(), static_cast<double>(view->height())) : rect.height();
    // Measured from the middle of the row, so the point lands well inside the next one. For a row
    // from 40 to 60, Down looks at 70, the middle of a following row of the same height.
    const double y = rect.center().y() + direction * distance;
    TextViewPosition position = caret.Position();
    // Beyond the document a single step keeps the caret's position, while a page step goes on to
    // the very start or end.
    if (y >= 0 && y < view->DocumentHeight()) {
        position = PositionAt(QPointF(x, y), AllowVirtualSpace());
    } else if (page) {
        position = direction < 0 ? PositionOfOffset(0) : PositionOfOffset(document->TextLength());
    }
    // The view scrolls by the same distance as the caret, so the caret keeps its height in the
    // view unless the clamp stops the scroll.
    if (page) {
        QPointF offset = view->ScrollOffset();
        offset.setY(std::clamp(offset.y() + direction * distance, 0.0, std::max(0.0, view->DocumentHeight() - view->height())));
        ScrollTo(offset);
    }
    MoveCaret(position, extend);
    // Stored after the move so that x is what remains, whatever the move did to it.
    caret.SetDesiredX(x);
}

void TextAreaInput::MoveHome(bool documentStart, bool extend)
{
    caret.SetDesiredX(std::numeric_limits<double>::quiet_NaN());
    if (documentStart) {
        MoveCaret(PositionOfOffset(0), extend);
        return;
    }
    // On a lower row of a wrapped line: first to that row's start.
    if (const auto row = CaretRow(); row && row->Index > 0) {
        const auto visualLine = view->GetOrConstructVisualLine(caret.Line());
        const int start = visualLine->StartOffset() + visualLine->GetRelativeOffset(row->StartColumn);
        // The offset where a row wraps is both the end of the upper row and the start of the lower
        // one, and IsAtEndOfLine tells the two apart. A caret already at the row's start goes on
        // to the whole line below.
        if (caret.Offset() != start || caret.Position().IsAtEndOfLine) {
            MoveCaret(PositionOfOffset(start), extend);
            return;
        }
    }
    // First to the line's first non-blank character, from there to the line's start.
    const DocumentLine line = document->GetLineByNumber(caret.Line());
    const int indented = line.Offset() + TextUtilities::WhitespaceLengthAt(*document, line.Offset(), line.EndOffset());
    // Repeated presses alternate. For a line at offset 100 with four blanks, the caret goes from
    // 110 to 104, then to 100, then back to 104. A caret in virtual space goes to the indentation
    // first, even when its offset is already there.
    const int target = caret.Offset() == indented && !caret.IsInVirtualSpace() ? line.Offset() : indented;
    MoveCaret(PositionOfOffset(target), extend);
}

// The counterpart of MoveHome: the end of the row first, then the end of the line, with no stop
// before trailing blanks.
void TextAreaInput::MoveEnd(bool documentEnd, bool extend)
{
    caret.SetDesiredX(std::numeric_limits<double>::quiet_NaN());
    if (documentEnd) {
        MoveCaret(PositionOfOffset(document->TextLength()), extend);
        return;
    }
    // On an upper row of a wrapped line: first to that row's end (the caret stays on it).
    if (const auto row = CaretRow(); row && !row->IsLast) {
        const auto visualLine = view->GetOrConstructVisualLine(caret.Line());
        const int end = visualLine->StartOffset() + visualLine->GetRelativeOffset(row->EndColumn());
        if (caret.Offset() != end || !caret.Position().IsAtEndOfLine) {
            TextViewPosition position = PositionOfOffset(end);
            // Without this flag the same offset would mean the start of the next row, and the
            // caret would drop down a row.
            position.IsAtEndOfLine = true;
            MoveCaret(position, extend);
            return;
        }
    }
    MoveCaret(PositionOfOffset(document->GetLineByNumber(caret.Line()).EndOffset()), extend);
}

// Checks word wrap first, so that no visual line has to be built for an unwrapped view.
std::optional<TextLine> TextAreaInput::CaretRow() const
{
    if (!view->WordWrap())
        return std::nullopt;
    const auto line = view->GetOrConstructVisualLine(caret.Line());
    if (line->TextLineCount() <= 1)
        return std::nullopt;
    return line->GetTextLine(caret.VisualColumn(), caret.Position().IsAtEndOfLine);
}

// The cases are tried in a fixed order: a block of width 0, any other selection, virtual space,
// then a character or word. A selection is removed whole, whichever key was pressed and with or
// without Ctrl.
void TextAreaInput::DeleteAtCaret(bool forward, bool word)
{
    caret.SetDesiredX(std::numeric_limits<double>::quiet_NaN());
    if (auto* block = dynamic_cast<RectangleSelection*>(area.Selection().get()); block && block->IsEmpty() && !forward) {
        // Backspace in a block of width 0 deletes the column before it on every line.
        const int column = block->Segments().front().StartVisualColumn;
        // At column 0 there is nothing to the left, but the method still returns, so Backspace
        // does not join lines while a block is active.
        if (column > 0) {
            area.SetSelection(std::make_shared<RectangleSelection>(
                area, PositionAtColumn(block->StartLine(), column - 1), PositionAtColumn(block->EndLine(), column)));
            area.Selection()->ReplaceSelectionWithText(QString());
        }
        caret.BringCaretToView();
        return;
    }
    if (!area.Selection()->IsEmpty()) {
        area.Selection()->ReplaceSelectionWithText(QString());
        caret.BringCaretToView();
        return;
    }
    // There is no text to remove in virtual space, so Backspace only steps one column back.
    if (!forward && caret.IsInVirtualSpace()) {
        TextViewPosition position = caret.Position();
        position.VisualColumn -= 1;
        MoveCaret(position, false);
        return;
    }
    const int from = caret.Offset();
    const int target = TextUtilities::GetNextCaretPosition(*document, from,
        forward ? LogicalDirection::Forward : LogicalDirection::Backward,
        word ? CaretPositioningMode::WordStart : CaretPositioningMode::Normal);
    if (target < 0)
        return;
    // The range becomes the selection, which then removes itself: a selection class that
    // takes over (several carets) sees the deletion like any other edit.
    const auto before = area.Selection();
    // The target lies before the caret for Backspace and after it for Delete, so the two are put
    // in order. Backspace at 10 with a target of 9 selects 9 to 10.
    auto range = Selection::Create(area, std::min(from, target), std::max(from, target));
    area.SetSelection(range);
    area.Selection()->ReplaceSelectionWithText(QString());
    if (area.Selection() == range)
        area.SetSelection(before); // refused (read-only): no selection appears
    caret.BringCaretToView();
}

// Follows the line ending in use at this place. The last line has no delimiter, so the line before
// it is asked, and a document with a single line gets a plain line feed.
QString TextAreaInput::NewLineAt(int offset) const
{
    DocumentLine line = document->GetLineByOffset(offset);
    if (line.DelimiterLength() == 0)
        if (const auto previous = line.PreviousLine())
            line = *previous;
    return line.DelimiterLength() == 2 ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

void TextAreaInput::Enter()
{
    const DocumentLine line = document->GetLineByNumber(caret.Line());
    const int indentLength = TextUtilities::WhitespaceLengthAt(*document, line.Offset(), line.EndOffset());
    // Read before the split and cut off at the caret, because blanks after the caret move to the
    // new line by themselves. With 8 blanks and the caret after 3, 3 are copied and 5 move down,
    // which makes 8 again.
    const QString indentation = document->GetText(line.Offset(), std::min(indentLength, caret.Offset() - line.Offset()));
    document->RunUpdate([&] {
        area.PerformTextInput(NewLineAt(caret.Offset()));
        // The new line starts with the indentation of the line it was split from.
        if (!indentation.isEmpty() && area.Selection()->IsEmpty())
            area.Selection()->ReplaceSelectionWithText(indentation);
    });
    caret.BringCaretToView();
}

void TextAreaInput::Tab(bool outdent)
{
    const TextEditorOptions& options = area.Options();
    const auto surrounding = area.Selection()->SurroundingSegment();
    // Outdenting is done on lines even without a selection. A block selection is left out, so Tab
    // replaces the block's content instead of indenting its lines.
    const bool lines = outdent || (area.Selection()->IsMultiline() && !dynamic_cast<RectangleSelection*>(area.Selection().get()));
    if (!lines) {
        QString text = QStringLiteral("\t");
        if (options.ConvertTabsToSpaces()) {
            // The replacement begins at the start of the selection, so the tab stop is worked out
            // from there and not from the caret.
            const int start = surrounding ? surrounding->StartOffset : caret.Offset();
            const int column = start - document->GetLineByOffset(start).Offset() + 1;
            const int size = options.IndentationSize();
            // Fills up to the next tab stop, and a full step when already on one. With a size of
            // 4, column 6 gets 4 - 5 % 4 = 3 blanks and column 5 gets 4. The size must not be 0,
            // since it is the divisor.
            text = QString(size - (column - 1) % size, QChar(u' '));
        }
        document->RunUpdate([&] { area.Selection()->ReplaceSelectionWithText(text); });
        caret.BringCaretToView();
        return;
    }
    // Indent or outdent every line of the selection (or the caret's line): the selection
    // does it, so a selection class that takes over editing (several carets) gets it.
    area.Selection()->IndentLines(outdent);
    caret.BringCaretToView();
}

// The way in for typed and committed text. A text-entering handler that marks the event as handled
// stops the edit and the text-entered event too; otherwise the latter is raised once the edit is
// done and the caret is in view.
void TextAreaInput::InputText(const QString& text, QObject* source)
{
    if (!document || text.isEmpty())
        return;
    TextInputEventArgs entering{text, source, false};
    area.m_textEntering.Raise(entering);
    if (entering.Handled)
        return;
    document->RunUpdate([&] {
        if (area.m_overstrike && area.Selection()->IsEmpty() && !dynamic_cast<RectangleSelection*>(area.Selection().get())
            && !caret.IsInVirtualSpace()) {
            // Overstrike: the typed text takes the place of the character after the caret.
            const int from = caret.Offset();
            const int lineEnd = document->GetLineByOffset(from).EndOffset();
            // At the end of a line there is no character to replace, so the text is inserted
            // normally and the line break survives.
            if (from < lineEnd) {
                const int next = TextUtilities::GetNextCaretPosition(*document, from, LogicalDirection::Forward, CaretPositioningMode::Normal);
                const auto before = area.Selection();
                // One caret step can cover more than one code unit, so the end comes from the next
                // caret position, held to the line's end. Just one step is replaced, however long
                // the text is.
                auto replaced = Selection::Create(area, from, std::min(next < 0 ? lineEnd : next, lineEnd));
                area.SetSelection(replaced);
                area.Selection()->ReplaceSelectionWithText(text);
                // The same selection object still being in place means the edit did not go
                // through, so the earlier selection is put back as in DeleteAtCaret.
                if (area.Selection() == replaced)
                    area.SetSelection(before);
                // Leaves only the lambda; the scrolling and the text-entered event below still
                // run.
                return;
            }
        }
        area.Selection()->ReplaceSelectionWithText(text);
    });
    caret.BringCaretToView();
    TextInputEventArgs entered{text, source, false};
    area.m_textEntered.Raise(entered);
}

// A surrounding ScrollViewer takes the offset when there is one, and the view is scrolled directly
// only without it. The offset is passed on as it is, so callers clamp it first.
void TextAreaInput::ScrollTo(QPointF offset)
{
    if (ScrollViewer* scroll = ScrollViewer::FindAncestor(&area))
        scroll->SetOffset(offset);
    else
        view->SetScrollOffset(offset);
}

} // namespace Velkaris::TextEdit
