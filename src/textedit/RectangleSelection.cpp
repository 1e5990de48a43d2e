/*
 * Selects a rectangular block of text, held as two lines and two document x positions rather than
 * as offsets. Build derives from these one segment per line, top to bottom, and the corner
 * positions; the text, length and replacement code all work on those segments. Moving an end or
 * following a document change makes a new selection instead of altering this one. Replacing text
 * edits the lines from the bottom up and, for text of a single line, leaves a block of width 0
 * behind.
 */
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextView.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"

#include <QMimeData>

#include <cmath>
#include <functional>

namespace Velkaris::TextEdit {

namespace {

// The column of a visual line at document x (virtual space allowed).
int ColumnAtX(const VisualLine& line, double x)
{
    // The y is the line's top, so x is resolved in the first row when the line is wrapped.
    return line.GetVisualColumn(QPointF(x, line.VisualTop()), true);
}

double XOfColumn(const VisualLine& line, int column)
{
    const TextLine row = line.GetTextLine(column);
    return line.GetTextLineVisualXPosition(row, column);
}

// Offset of a visual column within its line (columns past the end give the line's end).
int OffsetOfColumn(const VisualLine& line, const DocumentLine& documentLine, int column)
{
    // Both calls count from the start of the visual line, not of the document line. For a plain
    // line of 5 characters starting at offset 20, column 3 gives 23, while column 9 lies in
    // virtual space and gives the end, 25.
    const int endColumn = line.GetVisualColumn(documentLine.EndOffset() - line.StartOffset());
    if (column >= endColumn)
        return documentLine.EndOffset();
    return line.StartOffset() + line.GetRelativeOffset(column);
}

} // namespace

RectangleSelection::RectangleSelection(TextArea& area, const TextViewPosition& start, const TextViewPosition& end)
    : Selection(area), m_start(start), m_end(end)
{
    TextView* view = area.TextView();
    // The positions are turned into x once, here; from then on x decides, so that the block keeps
    // straight edges over lines whose columns lie at different places.
    if (area.Document()) {
        m_startX = view->GetVisualPosition(start, VisualYPosition::LineTop).x();
        m_endX = view->GetVisualPosition(end, VisualYPosition::LineTop).x();
    }
    Build();
}

RectangleSelection::RectangleSelection(TextArea& area, int startLine, double startX, int endLine, double endX)
    : Selection(area), m_startX(startX), m_endX(endX)
{
    m_start.Line = startLine;
    m_end.Line = endLine;
    Build();
}

void RectangleSelection::Build()
{
    // Expects the two lines and x values to be set. Without a document the block has no segments,
    // which the other methods check before they use the first or last one.
    m_segments.clear();
    TextDocument* document = Area().Document();
    if (!document)
        return;
    TextView* view = Area().TextView();
    // Line numbers start at 1 and may lie past the end after text was removed, so both are brought
    // into the document before any line is fetched.
    m_start.Line = std::clamp(m_start.Line, 1, document->LineCount());
    m_end.Line = std::clamp(m_end.Line, 1, document->LineCount());
    const int first = std::min(m_start.Line, m_end.Line);
    const int last = std::max(m_start.Line, m_end.Line);
    m_segments.reserve(static_cast<std::size_t>(last - first + 1));
    for (int number = first; number <= last; ++number) {
        const auto line = view->GetOrConstructVisualLine(number);
        const DocumentLine documentLine = document->GetLineByNumber(number);
        const int startColumn = ColumnAtX(*line, m_startX);
        const int endColumn = ColumnAtX(*line, m_endX);
        // The block may have been drawn from right to left; segments are stored left to right all
        // the same, while m_startX and m_endX keep the direction.
        const int left = std::min(startColumn, endColumn);
        const int right = std::max(startColumn, endColumn);
        m_segments.push_back(SelectionSegment{OffsetOfColumn(*line, documentLine, left),
            OffsetOfColumn(*line, documentLine, right), left, right});
        if (number == m_start.Line || number == m_end.Line) {
            TextViewPosition& position = number == m_start.Line ? m_start : m_end;
            const int column = number == m_start.Line ? startColumn : endColumn;
            // Column is counted from 1 and stops at the line's end, VisualColumn keeps the virtual
            // space: on a line of 5 characters, visual column 9 gives Column 6 and VisualColumn 9.
            position.Column = OffsetOfColumn(*line, documentLine, column) - documentLine.Offset() + 1;
            position.VisualColumn = column;
            position.IsAtEndOfLine = false;
            // With both corners on one line the choice above picks m_start, so the end needs its
            // own column here.
            if (m_start.Line == m_end.Line) {
                m_end.Column = OffsetOfColumn(*line, documentLine, endColumn) - documentLine.Offset() + 1;
                m_end.VisualColumn = endColumn;
            }
        }
    }
}

std::optional<SelectionSegment> RectangleSelection::SurroundingSegment() const
{
    if (m_segments.empty())
        return std::nullopt;
    // Runs from the left edge of the first line to the right edge of the last, and so also covers
    // text between them that is outside the block.
    return SelectionSegment{m_segments.front().StartOffset, m_segments.back().EndOffset, -1, -1};
}

int RectangleSelection::Length() const
{
    // Counts selected characters only. GetText is longer by one line break between lines: three
    // lines of 4 characters give 12 here and 14 there.
    int length = 0;
    for (const SelectionSegment& segment : m_segments)
        length += segment.Length();
    return length;
}

bool RectangleSelection::IsEmpty() const
{
    // Judged by columns, not by length: columns 10 to 14 beside a line of 5 characters select no
    // text, yet the block is not empty.
    return m_segments.empty() || m_segments.front().StartVisualColumn == m_segments.front().EndVisualColumn;
}

QString RectangleSelection::GetText() const
{
    TextDocument* document = Area().Document();
    if (!document)
        return {};
    QString text;
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        if (i > 0)
            text += u'\n';
        text += document->GetText(m_segments[i].StartOffset, m_segments[i].Length());
    }
    return text;
}

void RectangleSelection::ReplaceSelectionWithText(const QString& text)
{
    TextArea& area = Area();
    TextDocument* document = area.Document();
    if (!document || m_segments.empty())
        return;
    const auto provider = area.ReadOnlySectionProvider();
    QStringList lines = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    // Text copied as whole lines ends in a break, which leaves an empty last piece: "a\nb\n"
    // splits into three and still fits a block of two lines.
    if (lines.size() == static_cast<qsizetype>(m_segments.size()) + 1 && lines.back().isEmpty())
        lines.removeLast();
    // With as many pieces as block lines, each line gets its own; a single piece goes to every
    // line. Otherwise the top line takes the whole text and the others only lose their selected
    // part, as when three lines replace a block of five.
    const bool perLine = lines.size() == static_cast<qsizetype>(m_segments.size());
    const bool singleLine = lines.size() == 1;
    // ClearSelection can release the area's reference to this object, perhaps the last one. The
    // extra reference keeps it alive, and the values needed later are copied before the call.
    const auto keep = shared_from_this();
    const std::vector<SelectionSegment> segments = m_segments;
    const int leftColumn = segments.front().StartVisualColumn;
    const int startLine = m_start.Line;
    const int endLine = m_end.Line;
    // Drop the block while editing: following each change would rebuild it every time.
    area.ClearSelection();
    int lastCaret = -1;
    document->RunUpdate([&] {
        // From the bottom up, because a replacement shifts the offsets behind it: the segments
        // still to come lie above and stay valid.
        for (std::size_t k = segments.size(); k-- > 0;) {
            const SelectionSegment& segment = segments[k];
            QString piece = perLine ? lines[static_cast<qsizetype>(k)] : (singleLine ? text : (k == 0 ? text : QString()));
            const auto line = area.TextView()->GetOrConstructVisualLine(document->GetLineByOffset(segment.StartOffset).LineNumber());
            const int endColumn = line->GetVisualColumn(segment.StartOffset - line->StartOffset());
            // A line that ends left of the block is filled with spaces, so that the text lands in
            // the block's column: a line ending at column 5 and a block starting at 8 give three
            // spaces. Empty text adds none.
            if (segment.StartVisualColumn > endColumn && !piece.isEmpty())
                piece.prepend(QString(segment.StartVisualColumn - endColumn, QChar(u' ')));
            if (segment.Length() == 0 && piece.isEmpty())
                continue;
            const std::vector<TextSegment> deletable = segment.Length() > 0
                ? provider->GetDeletableSegments(TextSegment(segment.StartOffset, segment.Length()))
                : std::vector<TextSegment>{};
            // Deletable text must come back as one piece of the full length; anything less means
            // that part of the segment is read-only.
            const bool whole = segment.Length() == 0
                || (deletable.size() == 1 && deletable.front().Length() == segment.Length());
            if (!whole || !provider->CanInsert(segment.StartOffset))
                continue; // a block line touching read-only text stays as it is
            document->Replace(segment.StartOffset, segment.Length(), piece);
            if (lastCaret < 0)
                lastCaret = segment.StartOffset + static_cast<int>(piece.size());
        }
    });
    if (singleLine) {
        // Typing into a block keeps a block of width 0 behind the typed text, so the next
        // key goes to every line again.
        const auto line = area.TextView()->GetOrConstructVisualLine(startLine);
        // Left column 4 and the text "ab" put the new block at column 6. Empty text, as when
        // deleting, leaves it at the left column.
        const double x = XOfColumn(*line, leftColumn + static_cast<int>(text.size()));
        auto block = std::shared_ptr<RectangleSelection>(new RectangleSelection(area, startLine, x, endLine, x));
        area.SetSelection(block);
        area.Caret().SetPosition(block->EndPosition());
    } else if (lastCaret >= 0) {
        area.Caret().SetOffset(lastCaret);
    }
}

std::shared_ptr<Selection> RectangleSelection::UpdateOnDocumentChange(const DocumentChangeEventArgs& change)
{
    TextDocument* document = Area().Document();
    if (!document || m_segments.empty())
        return std::make_shared<EmptySelection>(Area());
    // The segments still hold offsets from before the change, so they are mapped before the
    // document is asked for their lines. The x values stay, and Build finds the columns anew.
    const int first = document->GetLineByOffset(change.GetNewOffset(m_segments.front().StartOffset)).LineNumber();
    const int last = document->GetLineByOffset(change.GetNewOffset(m_segments.back().EndOffset)).LineNumber();
    // Keeps the direction: a block drawn upwards still has its end on the first line.
    const bool downward = m_end.Line >= m_start.Line;
    return std::shared_ptr<RectangleSelection>(
        new RectangleSelection(Area(), downward ? first : last, m_startX, downward ? last : first, m_endX));
}

std::shared_ptr<Selection> RectangleSelection::SetEndpoint(const TextViewPosition& endPosition)
{
    // The line and visual column of m_start stay as the anchor; the constructor works out both x
    // values again.
    return std::make_shared<RectangleSelection>(Area(), m_start, endPosition);
}

std::shared_ptr<Selection> RectangleSelection::StartSelectionOrSetEndpoint(const TextViewPosition&, const TextViewPosition& endPosition)
{
    // The block already has its anchor, so the start position passed in is ignored.
    return SetEndpoint(endPosition);
}

std::unique_ptr<QMimeData> RectangleSelection::CreateDataObject() const
{
    auto data = Selection::CreateDataObject();
    data->setData(RectangularMimeType(), QByteArray("1"));
    return data;
}

QString RectangleSelection::RectangularMimeType()
{
    return QStringLiteral("application/x-velkaris-rectangular-text");
}

bool RectangleSelection::Equals(const Selection& other) const
{
    const auto* block = dynamic_cast<const RectangleSelection*>(&other);
    // Compares what defines the block, not its segments: two blocks whose x values differ slightly
    // are unequal even if they cover the same columns.
    return block && &block->Area() == &Area() && block->m_start.Line == m_start.Line && block->m_end.Line == m_end.Line
        && block->m_startX == m_startX && block->m_endX == m_endX;
}

std::size_t RectangleSelection::Hash() const
{
    // Uses only values that Equals compares, so equal blocks have equal hashes; a field dropped
    // from Equals must go from here too.
    return std::hash<int>()(m_start.Line) ^ (std::hash<int>()(m_end.Line) << 1) ^ std::hash<double>()(m_startX)
        ^ (std::hash<double>()(m_endX) << 2);
}

} // namespace Velkaris::TextEdit
