/*
 * Turns ranges of a document into selection values and applies text edits to them. Edits from both
 * the empty and the simple selection end in ReplaceRange, which asks the area's read-only provider
 * what may change, edits the document inside one RunUpdate, and then moves the caret. A selection
 * refers to its area and reads the document through it at each use, so the offsets it holds are
 * only good for the text they were computed from. After a change, UpdateOnDocumentChange supplies
 * the selection that fits the new text. Several methods call shared_from_this, so selections must
 * be owned by a shared_ptr, as Create arranges.
 */
#include "textedit/Selection.h"

#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextUtilities.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QMimeData>

#include <functional>

namespace Velkaris::TextEdit {

namespace {

TextViewPosition PositionOf(TextArea& area, int offset)
{
    TextViewPosition position;
    if (TextDocument* document = area.Document()) {
        const DocumentLine line = document->GetLineByOffset(std::clamp(offset, 0, document->TextLength()));
        position.Line = line.LineNumber();
        position.Column = offset - line.Offset() + 1;
    }
    return position;
}

// Maps a position to an offset, pulling line and column back into the document. On a line that
// starts at 20 and has length 5, column 3 gives 22 and column 9 gives 25, so positions in virtual
// space collapse onto the line's end. Without a document the result is 0.
int OffsetOf(TextArea& area, const TextViewPosition& position)
{
    TextDocument* document = area.Document();
    if (!document)
        return 0;
    const DocumentLine line = document->GetLineByNumber(std::clamp(position.Line, 1, document->LineCount()));
    return line.Offset() + std::clamp(position.Column - 1, 0, line.Length());
}

// The seed is shifted and added in before the xor, so the order of the values matters: start 3
// with end 7 is mixed differently from start 7 with end 3.
std::size_t Combine(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

// ---- Selection ----

Selection::~Selection() = default;

std::shared_ptr<Selection> Selection::Create(TextArea& area, int startOffset, int endOffset)
{
    if (startOffset == endOffset)
        return std::make_shared<EmptySelection>(area);
    return std::make_shared<SimpleSelection>(area, PositionOf(area, startOffset), PositionOf(area, endOffset));
}

std::shared_ptr<Selection> Selection::Create(TextArea& area, const TextViewPosition& start, const TextViewPosition& end)
{
    // Offsets alone are not enough here: two positions beyond a line's end clamp to the same
    // offset. If their visual columns differ, the result is a SimpleSelection of length 0 that
    // still remembers both ends.
    if (OffsetOf(area, start) == OffsetOf(area, end) && start.VisualColumn == end.VisualColumn)
        return std::make_shared<EmptySelection>(area);
    return std::make_shared<SimpleSelection>(area, start, end);
}

bool Selection::IsMultiline() const
{
    const auto surrounding = SurroundingSegment();
    TextDocument* document = m_area->Document();
    if (!surrounding || !document)
        return false;
    // Compares the lines of the two end offsets, so a selection that ends right at the start of
    // the next line already counts as multiline. IndentLines treats that case differently.
    return document->GetLineByOffset(surrounding->StartOffset).LineNumber()
        != document->GetLineByOffset(surrounding->EndOffset).LineNumber();
}

bool Selection::Contains(int offset) const
{
    if (IsEmpty())
        return false;
    // Both ends count as inside: a segment from 4 to 8 contains offset 8, the position just after
    // its last character.
    for (const SelectionSegment& segment : Segments())
        if (segment.StartOffset <= offset && offset <= segment.EndOffset)
            return true;
    return false;
}

QString Selection::GetText() const
{
    TextDocument* document = m_area->Document();
    if (!document)
        return {};
    QString text;
    bool first = true;
    for (const SelectionSegment& segment : Segments()) {
        if (!first)
            text += u'\n';
        first = false;
        text += document->GetText(segment.StartOffset, segment.Length());
    }
    return text;
}

std::unique_ptr<QMimeData> Selection::CreateDataObject() const
{
    auto data = std::make_unique<QMimeData>();
    // GetText is virtual, so a subclass that overrides it also changes what is copied.
    data->setText(GetText());
    return data;
}

// Tries the whole range as a single replacement first, and otherwise removes the deletable parts
// one by one and inserts separately. The result tells whether the document changed; the caret
// moves only if an offset was chosen for it.
bool Selection::ReplaceRange(int offset, int length, const QString& text)
{
    TextDocument* document = m_area->Document();
    if (!document)
        return false;
    const auto provider = m_area->ReadOnlySectionProvider();
    bool changed = false;
    // Stays -1 when nothing may be deleted or inserted, which leaves the caret where it is.
    int caret = -1;
    document->RunUpdate([&] {
        int insertAt = offset;
        if (length > 0) {
            const std::vector<TextSegment> deletable = provider->GetDeletableSegments(TextSegment(offset, length));
            const bool whole = deletable.size() == 1 && deletable.front().StartOffset() == offset
                && deletable.front().Length() == length;
            // Needs both permissions. If the range may go but nothing may be inserted at its
            // start, the code below still removes the text and leaves the new text out.
            if (whole && provider->CanInsert(offset)) {
                // The common case in one change (one entry in the undo step).
                document->Replace(offset, length, text);
                changed = true;
                caret = offset + static_cast<int>(text.size());
                return;
            }
            // Goes from the last part to the first, because removing text shifts everything after
            // it. With deletable parts 10 to 12 and 14 to 15, removing 14 first leaves offset 10
            // valid; the other order would make 14 point at the wrong text.
            for (auto it = deletable.rbegin(); it != deletable.rend(); ++it) {
                if (it->Length() > 0) {
                    document->Remove(it->StartOffset(), it->Length());
                    changed = true;
                }
            }
            if (deletable.empty())
                return; // nothing of the range may go: insert nothing either
            // The new text goes where the first deletable part began, which lies after the start
            // of the range when the range opens with protected text.
            insertAt = deletable.front().StartOffset();
            caret = insertAt;
        }
        if (!text.isEmpty() && provider->CanInsert(insertAt)) {
            document->Insert(insertAt, text);
            changed = true;
            caret = insertAt + static_cast<int>(text.size());
        }
    });
    // Done after RunUpdate, when all edits are in and the offset refers to the final text.
    if (caret >= 0)
        m_area->Caret().SetOffset(caret);
    return changed;
}

// ---- EmptySelection ----

TextViewPosition EmptySelection::StartPosition() const
{
    return Area().Caret().Position();
}

TextViewPosition EmptySelection::EndPosition() const
{
    return Area().Caret().Position();
}

void EmptySelection::ReplaceSelectionWithText(const QString& text)
{
    TextArea& area = Area();
    TextDocument* document = area.Document();
    if (!document || text.isEmpty())
        return;
    Caret& caret = area.Caret();
    QString inserted = text;
    // In virtual space the caret's offset is the line's end, so the gap up to its visual column
    // has to become real blanks. With the caret at column 12 and the text ending at column 8, four
    // blanks go in front. Blanks and text form one insertion, so a read-only section refuses both
    // or neither.
    if (caret.IsInVirtualSpace()) {
        const auto line = area.TextView()->GetOrConstructVisualLine(caret.Line());
        const int endColumn = line->GetVisualColumn(caret.Offset() - line->StartOffset());
        inserted.prepend(QString(std::max(0, caret.VisualColumn() - endColumn), QChar(u' ')));
    }
    ReplaceRange(caret.Offset(), 0, inserted);
}

std::shared_ptr<Selection> EmptySelection::UpdateOnDocumentChange(const DocumentChangeEventArgs&)
{
    // There are no stored offsets to move: both ends are read from the caret whenever they are
    // asked for.
    return shared_from_this();
}

std::shared_ptr<Selection> EmptySelection::SetEndpoint(const TextViewPosition& endPosition)
{
    // The caret is the fixed end, so this has to run before the caret moves to endPosition.
    // Afterwards both ends would coincide and the result would be empty.
    return Create(Area(), Area().Caret().Position(), endPosition);
}

std::shared_ptr<Selection> EmptySelection::StartSelectionOrSetEndpoint(const TextViewPosition& startPosition,
    const TextViewPosition& endPosition)
{
    return Create(Area(), startPosition, endPosition);
}

bool EmptySelection::Equals(const Selection& other) const
{
    return dynamic_cast<const EmptySelection*>(&other) && &other.Area() == &Area();
}

std::size_t EmptySelection::Hash() const
{
    return std::hash<const void*>()(&Area());
}

// ---- SimpleSelection ----

SimpleSelection::SimpleSelection(TextArea& area, const TextViewPosition& start, const TextViewPosition& end)
    : Selection(area), m_start(start), m_end(end), m_startOffset(OffsetOf(area, start)), m_endOffset(OffsetOf(area, end))
{
}

std::vector<SelectionSegment> SimpleSelection::Segments() const
{
    // The dereference relies on SurroundingSegment returning a value on both of its paths, even
    // for length 0.
    return {*SurroundingSegment()};
}

std::optional<SelectionSegment> SimpleSelection::SurroundingSegment() const
{
    // Segments run forwards even if the selection was made backwards. Start 9 and end 4 give 4 to
    // 9, and the visual columns swap along with the offsets.
    if (m_startOffset <= m_endOffset)
        return SelectionSegment{m_startOffset, m_endOffset, m_start.VisualColumn, m_end.VisualColumn};
    return SelectionSegment{m_endOffset, m_startOffset, m_end.VisualColumn, m_start.VisualColumn};
}

int SimpleSelection::Length() const
{
    return std::abs(m_endOffset - m_startOffset);
}

void SimpleSelection::ReplaceSelectionWithText(const QString& text)
{
    TextArea& area = Area();
    // Taken before the selection is cleared; Length stays usable afterwards because the offsets of
    // this object do not change and `keep` holds it alive.
    const int start = std::min(m_startOffset, m_endOffset);
    const auto keep = shared_from_this(); // the area lets go of this selection below
    area.ClearSelection();
    if (!ReplaceRange(start, Length(), text) && area.Selection()->IsEmpty())
        area.SetSelection(keep); // nothing could change (read-only): the selection stays
}

std::shared_ptr<Selection> SimpleSelection::UpdateOnDocumentChange(const DocumentChangeEventArgs& change)
{
    // Moves both ends through the change and builds the positions anew from the offsets, so old
    // visual columns are not carried over. If the selected text was deleted and the ends meet,
    // Create returns an empty selection.
    return Create(Area(), change.GetNewOffset(m_startOffset), change.GetNewOffset(m_endOffset));
}

std::shared_ptr<Selection> SimpleSelection::SetEndpoint(const TextViewPosition& endPosition)
{
    return Create(Area(), m_start, endPosition);
}

std::shared_ptr<Selection> SimpleSelection::StartSelectionOrSetEndpoint(const TextViewPosition&, const TextViewPosition& endPosition)
{
    return SetEndpoint(endPosition);
}

bool SimpleSelection::Equals(const Selection& other) const
{
    const auto* simple = dynamic_cast<const SimpleSelection*>(&other);
    return simple && &simple->Area() == &Area() && simple->m_startOffset == m_startOffset
        && simple->m_endOffset == m_endOffset && simple->m_start.VisualColumn == m_start.VisualColumn
        && simple->m_end.VisualColumn == m_end.VisualColumn;
}

std::size_t SimpleSelection::Hash() const
{
    // Leaves out the visual columns that Equals compares. That is allowed: equal selections still
    // get equal hashes, and those differing only in columns merely collide.
    return Combine(Combine(std::hash<int>()(m_startOffset), std::hash<int>()(m_endOffset)), std::hash<const void*>()(&Area()));
}

void Selection::IndentLines(bool outdent)
{
    const auto keep = shared_from_this(); // the area replaces this selection as lines move
    TextArea& area = Area();
    TextDocument* document = area.Document();
    if (!document)
        return;
    Caret& caret = area.Caret();
    const TextEditorOptions& options = area.Options();
    const auto surrounding = SurroundingSegment();
    const int startOffset = surrounding ? surrounding->StartOffset : caret.Offset();
    const int endOffset = surrounding ? surrounding->EndOffset : caret.Offset();
    const int first = document->GetLineByOffset(startOffset).LineNumber();
    int last = document->GetLineByOffset(endOffset).LineNumber();
    if (last > first && document->GetLineByNumber(last).Offset() == endOffset)
        --last; // a selection ending at a line's start leaves that line alone
    const auto provider = area.ReadOnlySectionProvider();
    document->RunUpdate([&] {
        for (int number = first; number <= last; ++number) {
            // Looked up again by number on each pass, since editing one line shifts the offsets of
            // those below. The numbers hold because indentation adds or removes no line breaks.
            const DocumentLine line = document->GetLineByNumber(number);
            if (!outdent) {
                if (provider->CanInsert(line.Offset()))
                    document->Insert(line.Offset(), options.IndentationString());
                continue;
            }
            // A leading tab goes as one character whatever the indentation size. Otherwise at most
            // one indentation of blanks goes: with size 4, a line starting with 2 blanks loses 2.
            int remove = 0;
            if (line.Length() > 0 && document->GetCharAt(line.Offset()) == u'\t')
                remove = 1;
            else
                remove = std::min(options.IndentationSize(), TextUtilities::WhitespaceLengthAt(*document, line.Offset(), line.EndOffset()));
            if (remove > 0) {
                const auto deletable = provider->GetDeletableSegments(TextSegment(line.Offset(), remove));
                // All or nothing per line: if part of the indentation is protected, the line is
                // left as it is.
                if (deletable.size() == 1 && deletable.front().Length() == remove)
                    document->Remove(line.Offset(), remove);
            }
        }
    });
    if (surrounding && surrounding->Length() > 0) {
        // The selection keeps covering whole lines, indentation included.
        const auto moved = area.Selection()->SurroundingSegment();
        const int start = document->GetLineByNumber(first).Offset();
        const int end = moved ? moved->EndOffset : caret.Offset();
        // Remembers on which side the caret was, so that the rebuilt selection keeps its direction
        // and a later SetEndpoint extends the same end.
        const bool caretAtEnd = caret.Offset() >= end;
        area.SetSelection(caretAtEnd ? Selection::Create(area, start, end) : Selection::Create(area, end, start));
        caret.SetOffset(caretAtEnd ? end : start);
    }
    caret.BringCaretToView();
}


void Selection::PlaceCaretAfterHistoryStep(int caretOffset, const std::vector<TextSegment>&)
{
    // Fetched before clearing, because the area may then let go of this object.
    TextArea& area = Area();
    area.ClearSelection();
    area.Caret().SetOffset(caretOffset);
}

} // namespace Velkaris::TextEdit
