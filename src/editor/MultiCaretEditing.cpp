// The multi-caret handler's state, its selection, its edits and their undo entries, and
// the drawing of the secondary carets. The gestures are in MultiCaretGestures.cpp.

#include "editor/MultiCaretEditing.h"

#include "editor/EditorCaret.h"
#include "platform/LineNumbers.h"
#include "textedit/TextArea.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QPainter>
#include <QPaintDevice>

#include <algorithm>

namespace Velkaris::Demo::Editor {

using TextEdit::DocumentLine;
using TextEdit::Selection;
using TextEdit::SelectionSegment;
using TextEdit::TextArea;
using TextEdit::TextDocument;
using TextEdit::TextViewPosition;

namespace {

// Columns count from 1: offset 12 on a line that starts at 10 gives column 3. Without a document
// the default-constructed position comes back.
TextViewPosition PositionOf(const TextArea& area, int offset)
{
    TextViewPosition position;
    if (const TextDocument* document = area.Document()) {
        const DocumentLine line = document->GetLineByOffset(std::clamp(offset, 0, document->TextLength()));
        position.Line = line.LineNumber();
        position.Column = offset - line.Offset() + 1;
    }
    return position;
}

// The inverse of PositionOf, clamped on both axes: the line goes into 1..LineCount and the column
// into the line's own text. On a line at offset 10 with 5 characters, column 9 gives 10 + min(8,
// 5) = 15, the line's end.
int OffsetOf(const TextArea& area, const TextViewPosition& position)
{
    const TextDocument* document = area.Document();
    if (!document)
        return 0;
    const DocumentLine line = document->GetLineByNumber(std::clamp(position.Line, 1, document->LineCount()));
    return line.Offset() + std::clamp(position.Column - 1, 0, line.Length());
}

double WindowScaling(const TextEdit::TextView& view)
{
    const QWidget* window = view.window();
    return window ? window->devicePixelRatioF() : 1.0;
}

} // namespace

// ---- Undo entries ----

// Rides along in the undo step of a multi-caret edit: clears the carets before the text
// goes back, and restores them after a redo. It never keeps the handler alive, and does
// nothing once the handler's area shows another document.
class MultiCaretEditing::CaretUndoAction final : public TextEdit::IUndoableOperation
{
public:
    using Action = std::function<void(MultiCaretEditing&)>;

    // An empty action makes that direction do nothing; Replace uses this for the entry that has
    // work only on redo.
    CaretUndoAction(Action undo, Action redo, std::weak_ptr<MultiCaretEditing> owner, const TextDocument* document)
        : m_undo(std::move(undo)), m_redo(std::move(redo)), m_owner(std::move(owner)), m_document(document)
    {
    }

    void Undo() override { Run(m_undo); }
    void Redo() override { Run(m_redo); }

private:
    void Run(const Action& action) const
    {
        // The entry lives in its document's undo stack, so that document is alive while
        // it runs; comparing pointers tells whether the area still shows it.
        const std::shared_ptr<MultiCaretEditing> owner = m_owner.lock();
        // The owner is locked first and held until the action returns, so the action gets a
        // handler whose area exists and still shows the entry's document. The carets' offsets
        // would mean nothing in another one.
        if (!action || !owner || !owner->Area() || owner->Area()->Document() != m_document)
            return;
        action(*owner);
    }

    Action m_undo;
    Action m_redo;
    std::weak_ptr<MultiCaretEditing> m_owner;
    // Only compared, never dereferenced.
    const TextDocument* m_document;
};

// ---- The handler ----

MultiCaretEditing::MultiCaretEditing(TextArea& area, CanApplyTest canApply, ReportAction report)
    : m_area(&area), m_canApply(std::move(canApply)), m_report(std::move(report))
{
}

// Construction and attaching are two steps because Attach calls shared_from_this, which throws
// until a shared_ptr owns the object. The constructor is private, so make_shared cannot be used
// here.
std::shared_ptr<MultiCaretEditing> MultiCaretEditing::Create(TextArea& area, CanApplyTest canApply, ReportAction report)
{
    std::shared_ptr<MultiCaretEditing> handler(new MultiCaretEditing(area, std::move(canApply), std::move(report)));
    handler->Attach();
    return handler;
}

MultiCaretEditing::~MultiCaretEditing() = default;

void MultiCaretEditing::Attach()
{
    TextArea& area = *m_area;
    // The lambdas hold a bare this; m_connections is what ties them to the handler, and Dispose
    // clears it.
    m_connections += area.PreviewKeyDown().Add([this](TextEdit::KeyEventArgs& args) { KeyDown(args); });
    m_connections += area.PreviewPointerPressed().Add([this](TextEdit::PointerEventArgs& args) { PointerPressed(args); });
    m_connections += area.PreviewPointerMoved().Add([this](TextEdit::PointerEventArgs& args) { PointerMoved(args); });
    m_connections += area.PointerReleased().Add([this](TextEdit::PointerEventArgs& args) { PointerReleased(args); });
    m_connections += area.GotFocus().Add([this] { Repaint(); });
    m_connections += area.LostFocus().Add([this] { Repaint(); });
    // The selection layer repaints only where selected text is; secondary carets may be
    // anywhere on screen.
    m_connections += area.SelectionChanged().Add([this] {
        // m_drewCarets remembers whether the previous selection had several carets. Going from
        // three carets to one therefore still repaints once, which wipes the old bars, while
        // changes between ordinary selections cost no full repaint.
        const bool multi = m_area && dynamic_cast<const MultiSelection*>(m_area->Selection().get());
        if (multi || m_drewCarets)
            Repaint();
        m_drewCarets = multi;
    });
    area.TextView()->BackgroundRenderers().Add(shared_from_this());
    m_attached = true;
}

void MultiCaretEditing::Dispose()
{
    if (!m_attached)
        return;
    // Cleared before anything else: a repeated call returns at once, and a MultiSelection that
    // still refers to this handler stops sending its edits to Apply.
    m_attached = false;
    m_click.reset();
    m_pendingWord.reset();
    m_doubleCandidate.reset();
    m_connections.Clear();
    if (!m_area)
        return;
    // Keeps the handler alive to the end of the function, since m_area is still read after the
    // renderer list has let go of it.
    const std::shared_ptr<MultiCaretEditing> keep = shared_from_this();
    m_area->TextView()->BackgroundRenderers().Remove(this);
    CollapseToPrimary(*m_area);
}

void MultiCaretEditing::Repaint()
{
    if (m_area)
        m_area->TextView()->update();
}

int MultiCaretEditing::Count(const TextArea& area)
{
    const auto* multi = dynamic_cast<const MultiSelection*>(area.Selection().get());
    return multi ? static_cast<int>(multi->Ranges().size()) : 1;
}

// An empty selection gives a range with both ends at the control's caret.
CaretRange MultiCaretEditing::Primary(const TextArea& area)
{
    const Selection* selection = area.Selection().get();
    if (const auto* multi = dynamic_cast<const MultiSelection*>(selection))
        return multi->PrimaryRange();
    const int caret = const_cast<TextArea&>(area).Caret().Offset();
    const std::optional<SelectionSegment> segment = selection->SurroundingSegment();
    if (dynamic_cast<const TextEdit::EmptySelection*>(selection) || !segment)
        return {caret, caret};
    // An ordinary selection's segment has no direction, so the caret's place decides it. For
    // segment 5..9 a caret at 5 gives anchor 9 and caret 5; a caret at 9 gives anchor 5 and caret
    // 9.
    return caret < segment->EndOffset ? CaretRange{segment->EndOffset, segment->StartOffset}
                                      : CaretRange{segment->StartOffset, segment->EndOffset};
}

void MultiCaretEditing::CollapseToPrimary(TextArea& area)
{
    const auto* multi = dynamic_cast<const MultiSelection*>(area.Selection().get());
    if (!multi)
        return;
    // Copied, not referenced: the calls below replace the selection that multi points into.
    const CaretRange primary = multi->PrimaryRange();
    area.Caret().SetOffset(primary.Caret);
    area.SetSelection(Selection::Create(area, primary.Anchor, primary.Caret));
}

void MultiCaretEditing::ReportCaretLimit()
{
    if (m_report)
        m_report(QStringLiteral("Слишком много курсоров. Допустимо до ") + LineNumbers::Format(MaxCarets) + u'.');
}

bool MultiCaretEditing::SetCarets(std::span<const CaretRange> ranges, int primaryIndex, std::optional<int> rememberedColumn)
{
    if (!m_area || ranges.empty())
        return false;
    NormalizedCarets normalized = Normalize(ranges, std::clamp(primaryIndex, 0, static_cast<int>(ranges.size()) - 1));
    // The limit applies after merging, so 10,001 ranges of which two fall together still pass. The
    // check comes before the caret or the selection is touched, so a refusal leaves both as they
    // were.
    if (normalized.Ranges.size() > static_cast<std::size_t>(MaxCarets)) {
        ReportCaretLimit();
        return false;
    }
    TextArea& area = *m_area;
    const CaretRange primary = normalized.Ranges[static_cast<std::size_t>(normalized.PrimaryIndex)];
    area.Caret().SetOffset(primary.Caret);
    // Ranges that merge into one become the control's ordinary selection. This keeps the rule that
    // a MultiSelection has at least two ranges, on which Count and the dynamic_cast tests rely.
    if (normalized.Ranges.size() == 1)
        area.SetSelection(Selection::Create(area, primary.Anchor, primary.Caret));
    else
        area.SetSelection(std::make_shared<MultiSelection>(area, weak_from_this(), std::move(normalized.Ranges),
                                                           normalized.PrimaryIndex, rememberedColumn));
    area.Caret().BringCaretToView(0);
    return true;
}

void MultiCaretEditing::SelectMatches(std::span<const CaretRange> matches)
{
    if (matches.empty() || !m_area)
        return;
    const int caret = m_area->Caret().Offset();
    // Takes the matches in the order given, so they should come in document order. With matches
    // 2..5, 8..11 and 20..23 and the caret at 9, the second is primary; with the caret at 30 none
    // qualifies and the choice wraps to the first.
    const auto first = std::find_if(matches.begin(), matches.end(), [&](const CaretRange& m) { return m.End() >= caret; });
    const int primary = first == matches.end() ? 0 : static_cast<int>(first - matches.begin());
    SetCarets(matches, primary, std::nullopt);
    m_area->Focus();
}

void MultiCaretEditing::Paste(const QString& text)
{
    if (!m_area)
        return;
    // Holds the selection while Apply replaces it in the area: multi and ranges point into this
    // object.
    const std::shared_ptr<Selection> current = m_area->Selection();
    const auto* multi = dynamic_cast<const MultiSelection*>(current.get());
    if (!multi)
        return;
    const std::vector<CaretRange>& ranges = multi->Ranges();
    // Counting stops once the text has more lines than there are carets.
    std::size_t lines = 1;
    for (const QChar c : text) {
        // With 3 carets a long text is left at its fourth line; 4 is already enough to fail the
        // comparison below.
        if (c == u'\n' && ++lines > ranges.size())
            break;
    }
    std::vector<CaretEdit> edits;
    edits.reserve(ranges.size());
    if (lines == ranges.size()) {
        qsizetype start = 0;
        for (const CaretRange& range : ranges) {
            // The last line has no break after it, so it runs to the end of the text. For "a\nbc"
            // the pieces are 0..1 and 2..4. The ranges are sorted, so the first line goes to the
            // topmost caret.
            qsizetype end = text.indexOf(u'\n', start);
            if (end < 0)
                end = text.size();
            edits.push_back({range, text.mid(start, end - start)});
            start = end + 1;
        }
    } else {
        for (const CaretRange& range : ranges)
            edits.push_back({range, text});
    }
    Apply(*multi, std::move(edits));
}

// Every multi-caret text change of this file passes through here: the checks come first, and
// Replace runs only once nothing can refuse the operation any more.
void MultiCaretEditing::Apply(const MultiSelection& selection, std::vector<CaretEdit> edits)
{
    if (!m_area || !m_area->Document() || m_area->IsReadOnly() || edits.empty())
        return;
    // Without this an operation that changes nothing, such as Backspace with a lone caret at
    // offset 0, would still leave a step in the undo history.
    if (std::none_of(edits.begin(), edits.end(), [](const CaretEdit& edit) { return edit.IsEffective(); }))
        return;
    int primaryIndex = std::clamp(selection.PrimaryIndex(), 0, static_cast<int>(edits.size()) - 1);
    // Only pure deletions are merged; as soon as one edit inserts text, each keeps its own range
    // and text.
    if (std::all_of(edits.begin(), edits.end(), [](const CaretEdit& edit) { return edit.Text.isEmpty(); })) {
        // Deletions of neighbouring carets may overlap (Backspace at 1 and 2 removes [0,1)
        // and [1,2)): merged first, each character goes once.
        std::vector<CaretRange> ranges;
        ranges.reserve(edits.size());
        for (const CaretEdit& edit : edits)
            ranges.push_back({edit.Range.Start(), edit.Range.End()});
        NormalizedCarets merged = Normalize(ranges, primaryIndex);
        edits.clear();
        for (const CaretRange& range : merged.Ranges)
            edits.push_back({range, QString()});
        // Merging can shorten the list, so the old index may no longer point at the primary
        // caret's edit.
        primaryIndex = merged.PrimaryIndex;
    }
    // Asked after merging, so the test sees exactly the edits that would be carried out.
    if (m_canApply && !m_canApply(edits)) {
        if (m_report)
            m_report(QStringLiteral("Операция с несколькими курсорами превышает лимит редактора."));
        return;
    }
    Replace(edits, primaryIndex);
}

// Needs a document and edits sorted by offset without overlaps; both the caret arithmetic and the
// backward replacement depend on that order.
void MultiCaretEditing::Replace(const std::vector<CaretEdit>& edits, int primaryIndex)
{
    TextArea& area = *m_area;
    TextDocument& document = *area.Document();

    // One caret right after each edit's text, in the offsets after all edits.
    std::vector<CaretRange> carets;
    carets.reserve(edits.size());
    // The growth of the text caused by the edits so far. Putting "abc" over 3..4 and at 10 gives a
    // first caret at 0 + 3 + 3 = 6 and a shift of 6 - 4 = 2, then a second caret at 2 + 10 + 3 =
    // 15.
    std::int64_t shift = 0;
    for (const CaretEdit& edit : edits) {
        const auto caret = static_cast<int>(shift + edit.Range.Start() + edit.Text.size());
        carets.push_back({caret, caret});
        shift = caret - edit.Range.End();
    }

    const std::weak_ptr<MultiCaretEditing> self = weak_from_this();
    const auto clear = [](MultiCaretEditing& owner) { owner.Area()->ClearSelection(); };
    document.RunUpdate([&] {
        // The two entries enclose the text changes. Undo runs backwards, so the last entry clears
        // the carets before the text goes back; redo runs forwards, so this one clears them before
        // the text changes and the last one restores them afterwards.
        document.UndoStack().PushOptional(std::make_shared<CaretUndoAction>(nullptr, clear, self, &document));
        // Without carets the document's changes move nothing but the control's caret.
        area.ClearSelection();
        // Last edit first: a replacement at 10 leaves an edit at 3 where it was, so the original
        // offsets hold without correction. An edit skipped here still has its caret in the list.
        for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
            if (edit->IsEffective())
                document.Replace(edit->Range.Start(), edit->Range.Length(), edit->Text);
        SetCarets(carets, primaryIndex, std::nullopt);
        // Redo puts this very object back. That is sound because the selection is immutable and
        // the redone text is the one its offsets were made for.
        const std::shared_ptr<Selection> after = area.Selection();
        const int caretAfter = area.Caret().Offset();
        const auto restore = [after, caretAfter](MultiCaretEditing& owner) {
            TextArea& target = *owner.Area();
            target.Caret().SetOffset(caretAfter);
            // Set before the selection goes in, so PlaceCaretAfterHistoryStep can recognise it
            // when the history step ends.
            owner.m_restoredByHistory = after.get();
            target.SetSelection(after);
        };
        document.UndoStack().PushOptional(std::make_shared<CaretUndoAction>(clear, restore, self, &document));
    });
}

// ---- Drawing ----

TextEdit::KnownLayer MultiCaretEditing::Layer() const
{
    return TextEdit::KnownLayer::Selection;
}

void MultiCaretEditing::Draw(TextEdit::TextView& view, QPainter& painter)
{
    DrawSecondaryCarets(view, painter, WindowScaling(view));
}

void MultiCaretEditing::DrawSecondaryCarets(TextEdit::TextView& view, QPainter& painter, double scaling)
{
    // Positions can be measured only while the laid-out lines are valid, and without the keyboard
    // focus no secondary caret is shown.
    if (!m_area || !m_area->IsKeyboardFocusWithin() || !view.VisualLinesValid() || view.VisualLines().empty())
        return;
    const std::shared_ptr<Selection> current = m_area->Selection();
    const auto* multi = dynamic_cast<const MultiSelection*>(current.get());
    TextDocument* document = view.Document();
    if (!multi || !document)
        return;
    // The primary caret's brush: the carets look alike whether or not the editor follows
    // the theme yet (the theme's caret colours are made for its dark editor backgrounds).
    const QBrush brush = m_area->CaretBrush();
    // Only the ranges on the lines laid out now are measured.
    const int firstOffset = view.VisualLines().front()->FirstDocumentLine().Offset();
    const int lastOffset = view.VisualLines().back()->LastDocumentLine().EndOffset();
    const std::vector<CaretRange>& ranges = multi->Ranges();
    // Sorted ranges allow a binary search to the first visible one. With carets at 5, 30 and 90
    // and offsets 20..60 on screen, the loop starts at 30 and stops at 90.
    auto range = std::lower_bound(ranges.begin(), ranges.end(), firstOffset,
                                  [](const CaretRange& r, int offset) { return r.End() < offset; });
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (; range != ranges.end() && range->Start() <= lastOffset; ++range) {
        if (range - ranges.begin() == multi->PrimaryIndex())
            continue;
        const DocumentLine line = document->GetLineByOffset(range->Caret);
        // A range can reach into the visible lines while its caret lies on a line that is not laid
        // out; there is nothing to measure then.
        if (!view.GetVisualLine(line.LineNumber()))
            continue;
        const TextViewPosition position{line.LineNumber(), range->Caret - line.Offset() + 1, -1, false};
        // Subtracting the scroll offset turns the position in the whole text into one in the view.
        const QPointF top = view.GetVisualPosition(position, TextEdit::VisualYPosition::LineTop) - view.ScrollOffset();
        const QPointF bottom = view.GetVisualPosition(position, TextEdit::VisualYPosition::LineBottom) - view.ScrollOffset();
        // The rectangle has no width of its own; SnapLine makes the bar out of it for the given
        // scaling.
        painter.fillRect(EditorCaret::SnapLine(QRectF(top.x(), top.y(), 0, bottom.y() - top.y()), scaling), brush);
    }
    painter.restore();
}

// ---- The selection of several carets ----

MultiCaretEditing::MultiSelection::MultiSelection(TextArea& area, std::weak_ptr<MultiCaretEditing> owner,
                                                  std::vector<CaretRange> ranges, int primaryIndex,
                                                  std::optional<int> rememberedColumn)
    : Selection(area), m_owner(std::move(owner)), m_ranges(std::move(ranges)), m_primaryIndex(primaryIndex),
      m_rememberedColumn(rememberedColumn)
{
    // The total over all ranges; zero means that every range is a bare caret, which Contains and
    // StartSelectionOrSetEndpoint test for.
    for (const CaretRange& range : m_ranges)
        m_length += range.Length();
}

// Start means the anchor, not the lower offset: for a range selected backwards it lies after
// EndPosition.
TextViewPosition MultiCaretEditing::MultiSelection::StartPosition() const
{
    return PositionOf(Area(), PrimaryRange().Anchor);
}

TextViewPosition MultiCaretEditing::MultiSelection::EndPosition() const
{
    return PositionOf(Area(), PrimaryRange().Caret);
}

std::vector<SelectionSegment> MultiCaretEditing::MultiSelection::Segments() const
{
    std::vector<SelectionSegment> segments;
    segments.reserve(m_ranges.size());
    for (const CaretRange& range : m_ranges)
        segments.push_back({range.Start(), range.End(), -1, -1});
    return segments;
}

// Spans from the first range to the last, including the unselected text between them: 2..5 and
// 8..11 give 2..11. Bare carets get a segment too, so the result is never empty.
std::optional<SelectionSegment> MultiCaretEditing::MultiSelection::SurroundingSegment() const
{
    return SelectionSegment{m_ranges.front().Start(), m_ranges.back().End(), -1, -1};
}

bool MultiCaretEditing::MultiSelection::Contains(int offset) const
{
    if (m_length == 0)
        return false;
    // Finds the first range that ends at or after the offset. With 2..5 and 8..11, offset 6 finds
    // 8..11, which starts too late, so the answer is no; offset 11 counts as inside because both
    // ends are included.
    const auto range = std::lower_bound(m_ranges.begin(), m_ranges.end(), offset,
                                        [](const CaretRange& r, int value) { return r.End() < value; });
    return range != m_ranges.end() && range->Start() <= offset;
}

// One piece per range, joined by line breaks; a bare caret adds an empty piece. When no range
// spans several lines, pasting the text at the same number of carets gives each its own piece
// back.
QString MultiCaretEditing::MultiSelection::GetText() const
{
    const TextDocument* document = Area().Document();
    if (!document)
        return {};
    QString text;
    text.reserve(m_length + static_cast<qsizetype>(m_ranges.size()));
    for (std::size_t i = 0; i < m_ranges.size(); ++i) {
        if (i > 0)
            text += u'\n';
        text += document->GetText(m_ranges[i].Start(), m_ranges[i].Length());
    }
    return text;
}

void MultiCaretEditing::MultiSelection::ReplaceSelectionWithText(const QString& text)
{
    // Applying the edits replaces this selection in the area, while m_ranges and the reference
    // passed to Apply are still in use.
    const std::shared_ptr<Selection> keep = shared_from_this();
    if (const std::shared_ptr<MultiCaretEditing> owner = m_owner.lock(); owner && owner->m_attached) {
        std::vector<CaretEdit> edits;
        edits.reserve(m_ranges.size());
        for (const CaretRange& range : m_ranges)
            edits.push_back({range, text});
        owner->Apply(*this, std::move(edits));
        return;
    }
    // Nobody routes the carets' edits any more: the primary range takes the text alone.
    TextArea& area = Area();
    const CaretRange primary = PrimaryRange();
    area.Caret().SetOffset(primary.Caret);
    const std::shared_ptr<Selection> single = Selection::Create(area, primary.Anchor, primary.Caret);
    area.SetSelection(single);
    single->ReplaceSelectionWithText(text);
}

// Moves both ends of each range with the change and normalises again, since ranges can meet:
// deleting the text between carets at 5 and 8 puts both at 5, and one ordinary caret remains. The
// remembered column does not carry over.
std::shared_ptr<Selection> MultiCaretEditing::MultiSelection::UpdateOnDocumentChange(
    const TextEdit::DocumentChangeEventArgs& change)
{
    std::vector<CaretRange> moved;
    moved.reserve(m_ranges.size());
    for (const CaretRange& range : m_ranges)
        moved.push_back({change.GetNewOffset(range.Anchor), change.GetNewOffset(range.Caret)});
    NormalizedCarets normalized = Normalize(moved, m_primaryIndex);
    if (normalized.Ranges.size() == 1)
        return Selection::Create(Area(), normalized.Ranges.front().Anchor, normalized.Ranges.front().Caret);
    return std::make_shared<MultiSelection>(Area(), m_owner, std::move(normalized.Ranges), normalized.PrimaryIndex,
                                            std::nullopt);
}

// Extending leaves multi-caret mode: the result is one ordinary selection from the primary anchor,
// and the other ranges are dropped.
std::shared_ptr<Selection> MultiCaretEditing::MultiSelection::SetEndpoint(const TextViewPosition& endPosition)
{
    return Selection::Create(Area(), PrimaryRange().Anchor, OffsetOf(Area(), endPosition));
}

std::shared_ptr<Selection> MultiCaretEditing::MultiSelection::StartSelectionOrSetEndpoint(
    const TextViewPosition& startPosition, const TextViewPosition& endPosition)
{
    // If any range holds text, the primary anchor stays the fixed end; with bare carets alone the
    // selection begins at the given start.
    const int anchor = m_length != 0 ? PrimaryRange().Anchor : OffsetOf(Area(), startPosition);
    return Selection::Create(Area(), anchor, OffsetOf(Area(), endPosition));
}

void MultiCaretEditing::MultiSelection::PlaceCaretAfterHistoryStep(int caretOffset,
                                                                   const std::vector<TextEdit::TextSegment>& changes)
{
    // The exchange clears the mark whether or not it matches, so it spares the restored carets for
    // a single history step. In every other case the base class places the caret.
    if (const std::shared_ptr<MultiCaretEditing> owner = m_owner.lock();
        owner && std::exchange(owner->m_restoredByHistory, nullptr) == this)
        return;
    Selection::PlaceCaretAfterHistoryStep(caretOffset, changes);
}

// Hashes the object's identity, in line with Equals, which holds only for the same object.
std::size_t MultiCaretEditing::MultiSelection::Hash() const
{
    return std::hash<const void*>()(this);
}

} // namespace Velkaris::Demo::Editor
