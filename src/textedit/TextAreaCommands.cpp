// The text area's built-in command bindings: undo and redo, the clipboard, delete and
// select all.

#include "textedit/TextAreaInput.h"

#include "textedit/Selection.h"
#include "textedit/TextView.h"
#include "textedit/document/DocumentChange.h"
#include "textedit/document/LineFeeds.h"
#include "textedit/document/TextDocument.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <limits>

namespace Velkaris::TextEdit {

// The changes an undo or redo makes are collected as they happen; afterwards the
// selection places the caret at the end of the last one and the view follows it, so an
// undo far off screen is seen.
//
// Every change moves the ranges of the earlier ones. A step of many edits (one per caret)
// replays them in offset order, so each change lies either after all earlier ranges (they
// stay) or before all of them (they all shift by the same amount, kept as one pending
// shift): only changes among the earlier ranges visit them one by one.
void TextAreaInput::StepHistory(bool redo)
{
    struct Range
    {
        int Start; // less `shift`
        int Length;
    };
    std::vector<Range> changes;
    int shift = 0;
    int lowest = 0;  // the smallest start of the collected ranges (with the shift)
    int highest = 0; // the largest end of the collected ranges (with the shift)
    int caretOffset = -1;
    {
        const EventConnection watch = document->Changed().Add([&](const DocumentChangeEventArgs& change) {
            const int removedEnd = change.Offset + change.RemovalLength();
            const int delta = change.InsertionLength() - change.RemovalLength();
            if (changes.empty() || change.Offset > highest) {
                // After every earlier range: they stay.
            } else if (removedEnd < lowest) {
                shift += delta;
                lowest += delta;
                highest += delta;
            } else {
                lowest = std::numeric_limits<int>::max();
                highest = 0;
                for (Range& earlier : changes) {
                    const int oldStart = earlier.Start + shift;
                    const int oldEnd = oldStart + earlier.Length;
                    const int start = change.GetNewOffset(oldStart, AnchorMovementType::BeforeInsertion);
                    const int end = std::max(start, change.GetNewOffset(oldEnd, AnchorMovementType::AfterInsertion));
                    earlier = Range{start, end - start};
                    lowest = std::min(lowest, start);
                    highest = std::max(highest, end);
                }
                shift = 0;
            }
            const int start = change.Offset;
            const int end = change.Offset + change.InsertionLength();
            lowest = changes.empty() ? start : std::min(lowest, start);
            highest = changes.empty() ? end : std::max(highest, end);
            changes.push_back(Range{start - shift, change.InsertionLength()});
            caretOffset = end;
        });
        if (redo)
            document->UndoStack().Redo();
        else
            document->UndoStack().Undo();
    }
    if (caretOffset < 0 || !document)
        return;
    std::vector<TextSegment> segments;
    segments.reserve(changes.size());
    for (const Range& change : changes)
        segments.emplace_back(change.Start + shift, change.Length);
    area.Selection()->PlaceCaretAfterHistoryStep(std::clamp(caretOffset, 0, document->TextLength()), segments);
    caret.BringCaretToView();
}

void TextAreaInput::CopyToClipboard(bool cut)
{
    if (!document)
        return;
    std::shared_ptr<TextEdit::Selection> source = area.Selection();
    if (source->IsEmpty() && !dynamic_cast<RectangleSelection*>(source.get())) {
        // Without a selection the caret's whole line is copied (or cut), line break included.
        const DocumentLine line = document->GetLineByNumber(caret.Line());
        source = Selection::Create(area, line.Offset(), line.Offset() + line.TotalLength());
        if (source->IsEmpty())
            return;
    }
    QGuiApplication::clipboard()->setMimeData(source->CreateDataObject().release());
    if (!cut)
        return;
    area.SetSelection(source);
    area.Selection()->ReplaceSelectionWithText(QString());
    caret.BringCaretToView();
}

void TextAreaInput::PasteFromClipboard()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!document || !data || !data->hasText())
        return;
    const QString text = LineFeedsOnly(data->text());
    if (text.isEmpty())
        return;
    if (data->hasFormat(RectangleSelection::RectangularMimeType()) && area.Selection()->IsEmpty()
        && !dynamic_cast<RectangleSelection*>(area.Selection().get())) {
        // A copied block goes in as a block: one line per line from the caret down.
        const int lines = static_cast<int>(text.count(u'\n')) + 1;
        const int endLine = std::min(document->LineCount(), caret.Line() + lines - 1);
        if (endLine - caret.Line() + 1 == lines)
            area.SetSelection(std::make_shared<RectangleSelection>(area, caret.Position(), PositionAtColumn(endLine, caret.VisualColumn())));
    }
    document->RunUpdate([&] { area.Selection()->ReplaceSelectionWithText(text); });
    caret.BringCaretToView();
}

void TextAreaInput::AddBuiltInBindings()
{
    const auto writable = [this](CanExecuteEventArgs& e) {
        e.CanExecute = document && !area.IsReadOnly();
    };
    area.m_bindings.Add({EditingCommand::Undo,
        [this, writable](CanExecuteEventArgs& e) {
            writable(e);
            e.CanExecute = e.CanExecute && document->UndoStack().CanUndo() && !document->IsInUpdate();
        },
        [this](ExecutedEventArgs& e) {
            StepHistory(false);
            e.Handled = true;
        }});
    area.m_bindings.Add({EditingCommand::Redo,
        [this, writable](CanExecuteEventArgs& e) {
            writable(e);
            e.CanExecute = e.CanExecute && document->UndoStack().CanRedo() && !document->IsInUpdate();
        },
        [this](ExecutedEventArgs& e) {
            StepHistory(true);
            e.Handled = true;
        }});
    area.m_bindings.Add({EditingCommand::Copy, [this](CanExecuteEventArgs& e) { e.CanExecute = document != nullptr; },
        [this](ExecutedEventArgs& e) {
            CopyToClipboard(false);
            e.Handled = true;
        }});
    area.m_bindings.Add({EditingCommand::Cut, writable, [this](ExecutedEventArgs& e) {
                      CopyToClipboard(true);
                      e.Handled = true;
                  }});
    area.m_bindings.Add({EditingCommand::Paste,
        [this, writable](CanExecuteEventArgs& e) {
            writable(e);
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            e.CanExecute = e.CanExecute && data && data->hasText();
        },
        [this](ExecutedEventArgs& e) {
            PasteFromClipboard();
            e.Handled = true;
        }});
    area.m_bindings.Add({EditingCommand::Delete, writable, [this](ExecutedEventArgs& e) {
                      DeleteAtCaret(true, false);
                      e.Handled = true;
                  }});
    area.m_bindings.Add({EditingCommand::SelectAll, [this](CanExecuteEventArgs& e) { e.CanExecute = document != nullptr; },
        [this](ExecutedEventArgs& e) {
            area.SelectAll();
            e.Handled = true;
        }});
}

} // namespace Velkaris::TextEdit
