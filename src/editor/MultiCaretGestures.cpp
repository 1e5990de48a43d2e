// The multi-caret handler's input: keys and pointer gestures that add, select, move and
// remove carets and edit at every caret. They change carets only through SetCarets and
// text only through Apply, so the caret limit, normalisation, the can-apply test and the
// single undo step hold for each of them.

#include "editor/MultiCaretEditing.h"

#include "editor/engine/OrdinalSearch.h"
#include "textedit/InputTypes.h"
#include "textedit/TextArea.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/TextVersion.h"

#include <algorithm>
#include <cmath>

namespace Velkaris::Demo::Editor {

using TextEdit::CaretPositioningMode;
using TextEdit::CharacterClass;
using TextEdit::DocumentLine;
using TextEdit::TextArea;
using TextEdit::TextDocument;
using TextEdit::TextUtilities::GetCharacterClass;

// A click as it stood at the press, kept until the release decides what to do with it. The press
// clears the area's selection, so the carets that existed before it survive only in Ranges and
// PrimaryIndex. The offsets are measured in the text that Version stands for; IsCurrent compares
// the two before a stored click is acted on.
struct MultiCaretEditing::CaretClick
{
    TextEdit::PointerIdentity Pointer;
    QPointF Point;
    Qt::KeyboardModifiers Modifiers;
    TextEdit::WeakTextVersion Version;
    int Offset = 0;
    std::vector<CaretRange> Ranges;
    int PrimaryIndex = 0;
    // Filled only for a Ctrl click, the one kind that can grow into a word click.
    std::optional<TextEdit::TextViewPosition> Character;
    // Has three states: no value means the release toggles a caret, an empty range means a double
    // click that found no word, and a non-empty range is the word to add.
    std::optional<CaretRange> Word;
};

// What a Ctrl click left behind after its toggle. The next press compares Selection by identity
// and CaretOffset by value, so a change of carets in between stops the two clicks from counting as
// one double click.
struct MultiCaretEditing::PendingWordClick
{
    CaretClick Click;
    std::shared_ptr<TextEdit::Selection> Selection;
    int CaretOffset = 0;
};

namespace {

// Modifiers are compared for equality below, so flags outside these four are masked off first;
// otherwise Qt::KeypadModifier would keep Ctrl+Alt with a keypad arrow from matching.
constexpr Qt::KeyboardModifiers kModifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The Latin letter key on the same key as a letter of the Russian layout, so that the
// letter shortcuts work whichever of the two layouts is active.
int LatinLetterKey(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key;
    // Outside the Cyrillic block the key is returned unchanged. The range test also guarantees
    // that the cast to char16_t below loses nothing.
    if (key < 0x400 || key > 0x4ff)
        return key;
    // The two strings run in parallel: index i names the same physical key in both, so they must
    // be changed together. For example В is at index 12, where Latin has D, and Д is at 18, where
    // it has L. Letters missing here, such as Ж, come back unchanged.
    static constexpr char16_t Russian[] = u"ЙЦУКЕНГШЩЗФЫВАПРОЛДЯЧСМИТЬ";
    static constexpr char Latin[] = "QWERTYUIOPASDFGHJKLZXCVBNM";
    const char16_t upper = QChar(static_cast<char16_t>(key)).toUpper().unicode();
    for (std::size_t i = 0; i < std::size(Latin) - 1; ++i)
        if (Russian[i] == upper)
            return Qt::Key_A + (Latin[i] - 'A');
    return key;
}

// Offsets outside the text count as no word character, so callers may probe -1 or TextLength()
// without a test of their own.
bool IsWordCharacter(const TextDocument& document, int offset)
{
    return offset >= 0 && offset < document.TextLength()
        && GetCharacterClass(document.GetCharAt(offset)) == CharacterClass::IdentifierPart;
}

} // namespace

// ---- Keys ----

void MultiCaretEditing::KeyDown(TextEdit::KeyEventArgs& args)
{
    if (!m_area || !m_area->Document() || args.Handled)
        return;
    TextArea& area = *m_area;
    const Qt::KeyboardModifiers modifiers = args.Modifiers & kModifiers;
    // The shared pointer keeps the selection alive for the whole call: multi and the ranges read
    // through it point into this object, while the calls below may give the area another one.
    const std::shared_ptr<TextEdit::Selection> current = area.Selection();
    const auto* multi = dynamic_cast<const MultiSelection*>(current.get());
    const int key = args.Key;
    // Escape is marked handled only if there were several carets to collapse; otherwise it stays
    // free for whoever handles it next.
    if (key == Qt::Key_Escape) {
        if (multi) {
            CollapseToPrimary(area);
            args.Handled = true;
        }
        return;
    }
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && modifiers == (Qt::ControlModifier | Qt::AltModifier)) {
        AddVertical(key == Qt::Key_Up ? -1 : 1);
        args.Handled = true;
        return;
    }
    const int letter = LatinLetterKey(key);
    if (letter == Qt::Key_D && modifiers == Qt::ControlModifier) {
        SelectOccurrences(false);
        args.Handled = true;
        return;
    }
    if (letter == Qt::Key_L && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        SelectOccurrences(true);
        args.Handled = true;
        return;
    }
    // With an ordinary selection these keys stay unhandled and the control treats them as usual.
    if (multi)
        args.Handled = EditOrMove(*multi, key, modifiers);
}

// Returns whether the key was consumed; false leaves it to the control. Each branch builds one
// result for each range in the same order and hands over the whole list at once, so no caret sees
// a half-changed text.
bool MultiCaretEditing::EditOrMove(const MultiSelection& selection, int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const std::vector<CaretRange>& ranges = selection.Ranges();
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (ctrl)
            return false;
        [[fallthrough]];
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End: {
        std::vector<CaretRange> moved;
        moved.reserve(ranges.size());
        for (const CaretRange& range : ranges)
            moved.push_back(Move(range, key, shift, ctrl));
        // The moved list has the same order and length as the ranges, so the old primary index
        // still names the same caret. Passing no column forgets the one AddVertical remembers.
        SetCarets(moved, selection.PrimaryIndex(), std::nullopt);
        return true;
    }
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
        const bool forward = key == Qt::Key_Delete;
        if (forward && shift)
            return false;
        // All edits are worked out against the unchanged text before Apply runs, so their offsets
        // are not adjusted here for the edits at other carets.
        std::vector<CaretEdit> edits;
        edits.reserve(ranges.size());
        for (const CaretRange& range : ranges)
            edits.push_back(Delete(range, forward, ctrl));
        Apply(selection, std::move(edits));
        return true;
    }
    case Qt::Key_Tab: {
        if (modifiers != Qt::NoModifier)
            return false;
        std::vector<CaretEdit> edits;
        edits.reserve(ranges.size());
        for (const CaretRange& range : ranges)
            edits.push_back(TabEdit(range));
        Apply(selection, std::move(edits));
        return true;
    }
    default:
        return false;
    }
}

// Computes where one caret goes without changing anything. With Shift the anchor stays and the
// range grows or shrinks; without it both ends land on the target.
CaretRange MultiCaretEditing::Move(const CaretRange& range, int key, bool shift, bool ctrl) const
{
    const TextDocument& document = *m_area->Document();
    const int caret = range.Caret;
    const DocumentLine line = document.GetLineByOffset(caret);
    int target = caret;
    switch (key) {
    case Qt::Key_End:
        target = ctrl ? document.TextLength() : line.EndOffset();
        break;
    case Qt::Key_Home:
        target = ctrl ? 0 : line.Offset();
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const bool forward = key == Qt::Key_Right;
        // A plain arrow on a selection only collapses it to the side of the arrow: with 3 to 7
        // selected, Right gives 7 and Left gives 3. Shift, Ctrl or an empty range makes a real
        // step from the caret.
        if (shift || ctrl || range.Length() == 0)
            target = Step(caret, forward, ctrl ? CaretPositioningMode::WordStart : CaretPositioningMode::Normal);
        else
            target = forward ? range.End() : range.Start();
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int number = std::clamp(line.LineNumber() + (key == Qt::Key_Up ? -1 : 1), 1, document.LineCount());
        // The column comes from the present caret, not from a remembered one: from column 10 onto
        // a line of 4 characters the caret lands at 4, and the next move starts from 4.
        target = OffsetAtColumn(number, caret - line.Offset());
        break;
    }
    default:
        break;
    }
    return {shift ? range.Anchor : target, target};
}

// A selection is removed whole whichever key was pressed, and Ctrl matters only for an empty
// range. If Step has nowhere to go at a document edge, the edit covers nothing.
CaretEdit MultiCaretEditing::Delete(const CaretRange& range, bool forward, bool ctrl) const
{
    if (range.Length() > 0)
        return {range, QString()};
    const int target = Step(range.Caret, forward, ctrl ? CaretPositioningMode::WordStart : CaretPositioningMode::Normal);
    // The target of a backward step lies before the caret, so the two ends are put in order here.
    return {CaretRange{std::min(range.Caret, target), std::max(range.Caret, target)}, QString()};
}

// The inserted text replaces the range, so Tab over a selection overwrites it instead of indenting
// its lines.
CaretEdit MultiCaretEditing::TabEdit(const CaretRange& range) const
{
    const TextEdit::TextEditorOptions& options = m_area->Options();
    if (!options.ConvertTabsToSpaces())
        return {range, QStringLiteral("\t")};
    const int column = range.Start() - m_area->Document()->GetLineByOffset(range.Start()).Offset() + 1;
    // Fills up to the next multiple of the indentation size. With size 4 and a range starting 6
    // characters into the line, column is 7 and 4 - 6 % 4 gives 2 spaces. Columns count
    // characters, so a tab already in the line counts as one.
    const int size = options.IndentationSize();
    return {range, QString(size - (column - 1) % size, QChar(u' '))};
}

int MultiCaretEditing::Step(int offset, bool forward, CaretPositioningMode mode) const
{
    const TextDocument& document = *m_area->Document();
    const int next = TextEdit::TextUtilities::GetNextCaretPosition(
        document, offset, forward ? TextEdit::LogicalDirection::Forward : TextEdit::LogicalDirection::Backward, mode);
    // A negative result means there is no further stop in that direction; the document edge stands
    // in for it, so callers get a usable offset.
    if (next < 0)
        return forward ? document.TextLength() : 0;
    return next;
}

// Turns a zero-based column into an offset on the line, with a column past the end giving the
// line's end.
int MultiCaretEditing::OffsetAtColumn(int lineNumber, int column) const
{
    const DocumentLine line = m_area->Document()->GetLineByNumber(lineNumber);
    const int offset = line.Offset() + std::min(std::max(column, 0), line.Length());
    // The line's edges are kept as they are. Elsewhere the step from offset - 1 gives offset back
    // if a caret may stand there, else the next stop: with a surrogate pair at 5 and 6, offset 6
    // becomes 7.
    if (offset == line.Offset() || offset == line.EndOffset())
        return offset;
    // Never inside a surrogate pair or a combined character.
    return std::min(Step(offset - 1, true, CaretPositioningMode::Normal), line.EndOffset());
}

// Adds a caret one line beyond the outermost one, above the first range or below the last. This
// relies on the ranges being in document order. At the first or last line nothing changes.
void MultiCaretEditing::AddVertical(int direction)
{
    TextArea& area = *m_area;
    const TextDocument& document = *area.Document();
    const std::shared_ptr<TextEdit::Selection> current = area.Selection();
    const auto* multi = dynamic_cast<const MultiSelection*>(current.get());
    std::vector<CaretRange> ranges = multi ? multi->Ranges() : std::vector<CaretRange>{Primary(area)};
    // This refers into ranges, and the push_back below may move the elements, so edge must not be
    // read after it.
    const CaretRange& edge = direction < 0 ? ranges.front() : ranges.back();
    const int target = document.GetLineByOffset(edge.Caret).LineNumber() + direction;
    if (target < 1 || target > document.LineCount())
        return;
    int column = 0;
    // Repeated presses keep aiming at the column of the first one. Starting from column 12, a line
    // of 5 characters gets its caret at 5, but the line after it is tried at 12 again, because the
    // column is passed on to SetCarets.
    if (multi && multi->RememberedColumn()) {
        column = *multi->RememberedColumn();
    } else {
        const int caret = multi ? multi->PrimaryRange().Caret : ranges.front().Caret;
        column = caret - document.GetLineByOffset(caret).Offset();
    }
    const int offset = OffsetAtColumn(target, column);
    ranges.push_back({offset, offset});
    SetCarets(ranges, static_cast<int>(ranges.size()) - 1, column);
}

// Without `all`, an empty caret turns into its word and a non-empty primary gets the next
// occurrence added. With `all`, both steps happen in one call and every occurrence replaces the
// present ranges.
void MultiCaretEditing::SelectOccurrences(bool all)
{
    TextArea& area = *m_area;
    const TextDocument& document = *area.Document();
    const std::shared_ptr<TextEdit::Selection> current = area.Selection();
    const auto* multi = dynamic_cast<const MultiSelection*>(current.get());
    CaretRange primary = Primary(area);
    std::vector<CaretRange> existing = multi ? multi->Ranges() : std::vector<CaretRange>{primary};

    if (primary.Length() == 0) {
        // A plain caret first becomes the word it stands in (or ends).
        int at = primary.Caret;
        // In "foo bar" a caret at 3 stands before the space, so the character before it is taken
        // instead and the word becomes 0 to 3. With no word character on either side nothing
        // happens.
        if (!IsWordCharacter(document, at)) {
            if (!IsWordCharacter(document, at - 1))
                return;
            at -= 1;
        }
        int start = at;
        int end = at + 1;
        while (IsWordCharacter(document, start - 1))
            --start;
        while (IsWordCharacter(document, end))
            ++end;
        primary = {start, end};
        // The list still holds the bare caret inside its new word; resolving that overlap is left
        // to SetCarets.
        if (!all) {
            existing.push_back(primary);
            SetCarets(existing, static_cast<int>(existing.size()) - 1, std::nullopt);
            return;
        }
    }

    // The two views below point into these strings, so both must stay alive and unmodified while
    // find is used.
    const QString text = document.Text();
    const QString needleText = document.GetText(primary.Start(), primary.Length());
    const std::u16string_view haystack(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
    const std::u16string_view needle(reinterpret_cast<const char16_t*>(needleText.utf16()),
                                     static_cast<std::size_t>(needleText.size()));
    // Accepts only a match that lies wholly before `to`. On the wrapped pass `to` is the primary's
    // start, which keeps a match from reaching into the primary.
    const auto find = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
        const std::size_t found = Ordinal::IndexOf(haystack, needle, from);
        if (found == Ordinal::NotFound || found + needle.size() > to)
            return std::nullopt;
        return found;
    };

    if (!all) {
        // The next occurrence that overlaps no range yet, wrapping to the start.
        std::size_t index = 0;
        // index only moves forward, which works because matches come in ascending order and the
        // ranges are sorted; that is why it goes back to 0 before the wrapped pass.
        const auto findAvailable = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
            while (const auto match = find(from, to)) {
                const int m = static_cast<int>(*match);
                while (index < existing.size() && existing[index].End() <= m)
                    ++index;
                // Touching is allowed, overlapping is not: for a match at 10 to 13 a range
                // starting at 13 does not block, but a caret at 11 does.
                if (index == existing.size() || existing[index].Start() >= m + static_cast<int>(needle.size()))
                    return match;
                // Advances by one rather than by the needle's length, so that a free match
                // starting inside the blocked one is still found.
                from = *match + 1;
            }
            return std::nullopt;
        };
        auto match = findAvailable(static_cast<std::size_t>(primary.End()), haystack.size());
        if (!match) {
            index = 0;
            match = findAvailable(0, static_cast<std::size_t>(primary.Start()));
        }
        if (!match)
            return;
        const int m = static_cast<int>(*match);
        existing.push_back({m, m + static_cast<int>(needle.size())});
        // The new match becomes the primary, so the next call searches on from there.
        SetCarets(existing, static_cast<int>(existing.size()) - 1, std::nullopt);
        return;
    }

    // Every occurrence; collecting stops once the caret limit is passed, which SetCarets
    // then reports.
    std::vector<CaretRange> ranges{primary};
    const auto collect = [&](std::size_t from, std::size_t to) {
        while (ranges.size() <= static_cast<std::size_t>(MaxCarets)) {
            const auto match = find(from, to);
            if (!match)
                return;
            const int m = static_cast<int>(*match);
            ranges.push_back({m, m + static_cast<int>(needle.size())});
            // Matches are taken without overlap. The needle has at least one character here, since
            // an empty primary was widened to a word above, so the loop moves on each time.
            from = *match + needle.size();
        }
    };
    collect(static_cast<std::size_t>(primary.End()), haystack.size());
    collect(0, static_cast<std::size_t>(primary.Start()));
    SetCarets(ranges, 0, std::nullopt);
}

// ---- Pointer ----

bool MultiCaretEditing::IsCurrent(const CaretClick& click) const
{
    const TextEdit::TextVersion version = click.Version.Lock();
    return m_area && m_area->Document() && !version.IsNull() && version == m_area->Document()->Version();
}

// Measures from the press point and on each axis separately: 2 pixels both ways is still a click,
// 2.5 on one axis is a drag.
bool MultiCaretEditing::MovedSincePress(const CaretClick& click, QPointF position)
{
    return std::abs(position.x() - click.Point.x()) > 2.0 || std::abs(position.y() - click.Point.y()) > 2.0;
}

// Only records the click; the carets change in PointerReleased, because the press may still become
// a drag. Each press takes the pending and candidate states out of their members first, so a state
// left by an earlier click serves one press at most.
void MultiCaretEditing::PointerPressed(TextEdit::PointerEventArgs& args)
{
    const std::shared_ptr<PendingWordClick> pending = std::exchange(m_pendingWord, nullptr);
    const std::shared_ptr<PendingWordClick> candidate = std::exchange(m_doubleCandidate, nullptr);
    m_click.reset();
    if (!m_area || !m_area->Document() || args.Button != Qt::LeftButton)
        return;
    TextArea& area = *m_area;
    TextEdit::TextView& view = *area.TextView();
    const Qt::KeyboardModifiers modifiers = args.Modifiers & kModifiers;
    // Exactly Alt or exactly Ctrl starts a caret click; any other combination, Ctrl+Shift
    // included, goes back to one caret and leaves the press to the control.
    if (modifiers != Qt::AltModifier && modifiers != Qt::ControlModifier) {
        CollapseToPrimary(area);
        return;
    }
    const QPointF point = args.Position;

    // The pending word click is read here once: it still counts when the selection and
    // the caret are as the toggle left them and the text did not change.
    const auto stillPending = [&](const std::shared_ptr<PendingWordClick>& state) {
        return state && modifiers == Qt::ControlModifier && state->Click.Pointer == args.Pointer
            && IsCurrent(state->Click) && area.Selection() == state->Selection
            && area.Caret().Offset() == state->CaretOffset;
    };
    if (args.ClickCount == 2 && modifiers == Qt::ControlModifier) {
        // The system sends the double click after a press of its own, which has already
        // set the carets aside; what the pending click was then is kept as the candidate.
        const std::shared_ptr<PendingWordClick> source = candidate ? candidate : (stillPending(pending) ? pending : nullptr);
        if (source && source->Click.Pointer == args.Pointer && IsCurrent(source->Click)) {
            // The copy carries the ranges from before the first click's toggle, so the word is
            // later added to those and the toggle leaves no trace. Only the point is new, so that
            // movement is measured from this press.
            auto click = std::make_shared<CaretClick>(source->Click);
            click->Point = point;
            click->Word = WordAt(click->Character);
            m_click = std::move(click);
            area.ClearSelection();
            return;
        }
    }
    if (args.ClickCount == 1 && stillPending(pending))
        m_doubleCandidate = pending;

    const QPointF documentPoint = point + view.ScrollOffset();
    const std::optional<TextEdit::TextViewPosition> position = view.GetPosition(documentPoint);
    if (!position)
        return;
    auto click = std::make_shared<CaretClick>();
    // Must run before ClearSelection below, which discards what it reads.
    ClickRanges(click->Ranges, click->PrimaryIndex);
    if (click->Ranges.size() > static_cast<std::size_t>(MaxCarets)) {
        ReportCaretLimit();
        if (modifiers == Qt::ControlModifier)
            args.Handled = true;
        return;
    }
    const TextDocument& document = *area.Document();
    const DocumentLine line = document.GetLineByNumber(std::clamp(position->Line, 1, document.LineCount()));
    click->Pointer = args.Pointer;
    click->Point = point;
    click->Modifiers = modifiers;
    click->Version = TextEdit::WeakTextVersion(document.Version());
    // Columns in a view position start at 1: column 1 is the line's offset, and one past the text
    // gives the line's end.
    click->Offset = line.Offset() + std::clamp(position->Column - 1, 0, line.Length());
    if (modifiers == Qt::ControlModifier)
        click->Character = view.GetPositionFloor(documentPoint);
    m_click = std::move(click);
    // The control's own press handling follows and places its caret.
    area.ClearSelection();
}

void MultiCaretEditing::PointerMoved(TextEdit::PointerEventArgs& args)
{
    // Once dropped, the click does not return, even if the pointer goes back to where it was
    // pressed.
    if (m_click && m_click->Pointer == args.Pointer && MovedSincePress(*m_click, args.Position))
        m_click.reset(); // a drag: the control's
}

// Completes the click that the press recorded. A release with another pointer or button, after a
// drag or on changed text leaves the carets alone.
void MultiCaretEditing::PointerReleased(TextEdit::PointerEventArgs& args)
{
    const std::shared_ptr<CaretClick> click = std::exchange(m_click, nullptr);
    if (!click || !m_area || click->Pointer != args.Pointer || args.Button != Qt::LeftButton)
        return;
    if (MovedSincePress(*click, args.Position) || !IsCurrent(*click))
        return;
    TextArea& area = *m_area;
    if (!click->Word) {
        ToggleCaret(*click);
        // Recorded after the toggle, since the next press compares the area's state with what the
        // toggle produced.
        if (click->Modifiers == Qt::ControlModifier)
            m_pendingWord = std::make_shared<PendingWordClick>(PendingWordClick{*click, area.Selection(), area.Caret().Offset()});
    } else if (click->Word->Length() == 0) {
        // No word under the second click: the first click's toggle is undone.
        SetCarets(click->Ranges, click->PrimaryIndex, std::nullopt);
    } else {
        std::vector<CaretRange> ranges = click->Ranges;
        if (ranges.size() == 1 && ranges.front().Length() == 0)
            ranges.clear(); // a lone caret gives way to the word
        ranges.push_back(*click->Word);
        // The press has already cleared the selection, so if the new set is refused the earlier
        // carets must be put back explicitly.
        if (!SetCarets(ranges, static_cast<int>(ranges.size()) - 1, std::nullopt))
            SetCarets(click->Ranges, click->PrimaryIndex, std::nullopt);
    }
    area.Focus();
    args.Handled = true;
}

// Reads the present carets from one of three sources: the multi-caret ranges, one range for each
// row of a rectangle, or the single primary range.
void MultiCaretEditing::ClickRanges(std::vector<CaretRange>& ranges, int& primaryIndex) const
{
    const TextArea& area = *m_area;
    const std::shared_ptr<TextEdit::Selection> current = area.Selection();
    if (const auto* multi = dynamic_cast<const MultiSelection*>(current.get())) {
        ranges = multi->Ranges();
        primaryIndex = multi->PrimaryIndex();
        return;
    }
    if (const auto* block = dynamic_cast<const TextEdit::RectangleSelection*>(current.get())) {
        const std::vector<TextEdit::SelectionSegment> segments = block->Segments();
        if (!segments.empty()) {
            // A rectangle dragged to the left has its caret on the left, so each row's range is
            // reversed to keep anchor and caret on the right sides.
            const bool backward = block->EndX() < block->StartX();
            // One more than the limit is enough for PointerPressed to see that it is exceeded,
            // without converting every row of a tall rectangle.
            const std::size_t count = std::min(segments.size(), static_cast<std::size_t>(MaxCarets) + 1);
            ranges.clear();
            ranges.reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                ranges.push_back(backward ? CaretRange{segments[i].EndOffset, segments[i].StartOffset}
                                          : CaretRange{segments[i].StartOffset, segments[i].EndOffset});
            primaryIndex = block->EndLine() >= block->StartLine() ? static_cast<int>(count) - 1 : 0;
            return;
        }
    }
    ranges = {Primary(area)};
    primaryIndex = 0;
}

// Both ends of a range count as a hit, so a click right at a selection's edge removes it. Each
// path ends in SetCarets, even when nothing changes, because the press cleared the selection.
void MultiCaretEditing::ToggleCaret(const CaretClick& click)
{
    std::vector<CaretRange> ranges = click.Ranges;
    const auto hit = std::find_if(ranges.begin(), ranges.end(), [&](const CaretRange& range) {
        return range.Start() <= click.Offset && click.Offset <= range.End();
    });
    if (hit != ranges.end()) {
        if (ranges.size() == 1) {
            SetCarets(ranges, 0, std::nullopt); // a lone caret or selection stays
            return;
        }
        const int k = static_cast<int>(hit - ranges.begin());
        ranges.erase(hit);
        // Keeps the primary on the same caret after the erase: removing index 0 turns primary 2
        // into 1. If the primary itself goes, its successor takes over, or the new last one: index
        // 2 of three becomes 1.
        int primary = click.PrimaryIndex;
        if (k == primary)
            primary = std::min(k, static_cast<int>(ranges.size()) - 1);
        else if (k < primary)
            primary -= 1;
        SetCarets(ranges, primary, std::nullopt);
        return;
    }
    if (ranges.size() >= static_cast<std::size_t>(MaxCarets)) {
        ReportCaretLimit();
        SetCarets(click.Ranges, click.PrimaryIndex, std::nullopt);
        return;
    }
    ranges.push_back({click.Offset, click.Offset});
    SetCarets(ranges, static_cast<int>(ranges.size()) - 1, std::nullopt);
}

// An empty range stands for no word: a position outside the document, past the line's text or on
// whitespace.
CaretRange MultiCaretEditing::WordAt(const std::optional<TextEdit::TextViewPosition>& character) const
{
    if (!character || !m_area || !m_area->Document())
        return {};
    const TextDocument& document = *m_area->Document();
    if (character->Line < 1 || character->Line > document.LineCount())
        return {};
    const DocumentLine line = document.GetLineByNumber(character->Line);
    const int offset = line.Offset() + character->Column - 1;
    if (character->Column < 1 || offset >= line.EndOffset())
        return {};
    if (GetCharacterClass(document.GetCharAt(offset)) == CharacterClass::Whitespace)
        return {};
    // Starting one past the character lets the backward step stop on the character itself when it
    // begins its word. Both ends are held within the line.
    const int start = std::max(line.Offset(), Step(offset + 1, false, CaretPositioningMode::WordStartOrSymbol));
    const int end = std::min(line.EndOffset(), Step(start, true, CaretPositioningMode::WordBorderOrSymbol));
    return {start, end};
}

} // namespace Velkaris::Demo::Editor
