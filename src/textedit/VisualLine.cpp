/*
 * Turns one document line, or several joined by folding, into drawable rows, and maps between
 * document offsets, visual columns and pixels. A constructor fills the shown text and its
 * elements, ChangeElements may restyle them, and Layout then fixes the result in pieces that Draw
 * and the position functions read. A chunked line holds text and layouts for a window only and
 * estimates positions outside it from the width of a wide space. Whole-line layouts are costly, so
 * LayoutPiece first asks a recycler of dropped lines and a per-thread table of shown layouts for
 * an equal one.
 */
#include "textedit/VisualLine.h"

#include "textedit/SameFont.h"
#include "textedit/ShownLayoutTable.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace Velkaris::TextEdit {

// A stretch of the line with a layout of its own: the whole line when it is not chunked, one row
// when a chunked line wraps, and one run of UnwrappedPieceLength columns when it does not.
struct VisualLine::Piece
{
    // Counted from the start of the line, not of the window, so m_windowStart must be subtracted
    // before indexing m_text.
    int StartColumn = 0;
    int Length = 0;
    int Row = 0;
    // Left edge within the line. It is nonzero only in unwrapped chunked lines, where it is
    // estimated from the start column because the text before the piece is not measured.
    double X = 0;
    // Shared: a recycled layout may still be drawn by the line that made it.
    std::shared_ptr<QTextLayout> Layout;
};

// What a layout must match to be reused. It refers to its caller's text, formats and parameters
// without copying them, so it may serve a lookup but must not outlive those objects.
struct LayoutRecycler::Key
{
    const QString& Text;
    const QList<QTextLayout::FormatRange>& Formats;
    const VisualLineLayoutParameters& Parameters;
    // Has to come from the same hash function that Keep applies to a stored layout's text, or
    // equal layouts would not be found.
    std::size_t Hash; // qHash(Text)
};

namespace {

// What shapes a whole line's layout besides its text, formats and font, which the layout
// itself holds.
struct LayoutShape
{
    double LineHeight = 0;
    double TabWidth = 0;
    // Zero or less means the line does not wrap.
    double WrapWidth = 0;
};

LayoutShape ShapeOf(const VisualLineLayoutParameters& parameters)
{
    return {parameters.LineHeight, parameters.TabWidth, parameters.WrapWidth};
}

// Whether `layout`, laid out in `shape`, is the one `key` asks for.
bool Fits(const QTextLayout& layout, const LayoutShape& shape, const LayoutRecycler::Key& key)
{
    // The numbers are compared exactly: they are copies of parameters, not results of arithmetic.
    // Formats count as well, so the same text in other colours gets a layout of its own.
    return shape.LineHeight == key.Parameters.LineHeight && shape.TabWidth == key.Parameters.TabWidth &&
           shape.WrapWidth == key.Parameters.WrapWidth && SameFont(layout.font(), key.Parameters.Font) &&
           layout.text() == key.Text && layout.formats() == key.Formats;
}

// The whole-line layouts the thread's views draw (and their recyclers keep).
ShownLayoutTable<LayoutShape>& ShownLayouts()
{
    // One table per thread, so lookups need no lock and a layout found here was added on the same
    // thread.
    thread_local ShownLayoutTable<LayoutShape> layouts;
    return layouts;
}

bool IsWhitespace(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Sets only the properties that are given, leaving the rest to the font and the painter. A weight
// or style given with its normal value still becomes a property of the format, and UniformRowAt
// then walks the row instead of multiplying.
QTextCharFormat ToFormat(const TextRunProperties& properties)
{
    QTextCharFormat format;
    if (properties.ForegroundBrush)
        format.setForeground(*properties.ForegroundBrush);
    if (properties.BackgroundBrush)
        format.setBackground(*properties.BackgroundBrush);
    if (properties.FontWeight)
        format.setFontWeight(static_cast<int>(*properties.FontWeight));
    if (properties.FontStyle)
        format.setFontItalic(*properties.FontStyle != QFont::StyleNormal);
    if (properties.Underline)
        format.setFontUnderline(true);
    return format;
}

} // namespace

// ---- TextLine ----

std::vector<QRectF> TextLine::GetTextBounds(int startColumn, int length) const
{
    if (!Owner)
        return {};
    // The asked columns are cut to this row. Only the last row lets them run past its end, so a
    // selection reaching into virtual space gets a rectangle there.
    const int from = std::max(startColumn, StartColumn);
    const int to = std::min(startColumn + length, IsLast ? std::max(EndColumn(), startColumn + length) : EndColumn());
    // An empty range that touches the row passes this test and gives a rectangle of zero width; a
    // range that misses the row gives none.
    if (to < from)
        return {};
    const double x0 = Owner->RowX(Index, from);
    const double x1 = Owner->RowX(Index, to);
    // In mixed-direction text a later column can lie to the left, hence the minimum and the
    // absolute width. Top is relative to the visual line, not to the document.
    return {QRectF(std::min(x0, x1), Top, std::abs(x1 - x0), Height)};
}

// ---- VisualLine ----

RowStarts WrappedRowStarts(const TextRope& text, int offset, int length, const VisualLineLayoutParameters& parameters)
{
    // The result lists the first column of each row and then the line's length as an end mark, so
    // there is one entry more than there are rows. An empty line gives 0, 0, which is one row.
    auto starts = std::make_shared<std::vector<int>>();
    starts->push_back(0);
    const QFontMetricsF metrics(parameters.Font);
    const double wrap = std::max(1.0, parameters.WrapWidth);
    const double tab = std::max(1.0, parameters.TabWidth);
    // Printable ASCII is measured once up front. Control characters and 0x7F keep the width 0.
    std::array<double, 128> ascii{};
    for (char16_t c = 0x20; c < 0x7F; ++c)
        ascii[c] = metrics.horizontalAdvance(QChar(c));
    // Other characters are measured when first met and remembered, since a long line tends to
    // repeat them.
    QHash<char32_t, double> others;
    auto advance = [&](char32_t c) {
        if (c < 128)
            return ascii[c];
        const auto found = others.constFind(c);
        if (found != others.constEnd())
            return *found;
        const double width = metrics.horizontalAdvance(QString::fromUcs4(&c, 1));
        others.insert(c, width);
        return width;
    };
    double x = 0;
    int rowStart = 0;
    // Read in slices, so a line of any size is never copied whole.
    constexpr int kSlice = 65536;
    for (int sliceStart = 0; sliceStart < length; sliceStart += kSlice) {
        const int sliceLength = std::min(kSlice, length - sliceStart);
        const QString slice = text.GetText(offset + sliceStart, std::min(sliceLength + 1, length - sliceStart));
        for (int i = 0; i < sliceLength; ++i) {
            const int column = sliceStart + i;
            const QChar c = slice[i];
            if (c.isLowSurrogate() && i > 0 && slice[i - 1].isHighSurrogate())
                continue; // measured with its high half; a row never breaks between them
            const bool isTab = c == u'\t';
            char32_t code = c.unicode();
            if (c.isHighSurrogate() && i + 1 < slice.size() && slice[i + 1].isLowSurrogate())
                code = QChar::surrogateToUcs4(c, slice[i + 1]);
            const double width = isTab ? 0.0 : advance(code);
            // A tab moves to the next tab stop strictly behind the current position: with stops 32
            // apart, 40 goes to 64, and so does 32 itself. Its width thus depends on where it
            // starts, so it is worked out again when the tab moves to a new row.
            const auto after = [&](double from) { return isTab ? (std::floor(from / tab) + 1) * tab : from + width; };
            double next = after(x);
            // With a wrap width of 100 and characters 8 wide, twelve reach 96 and the thirteenth
            // would reach 104, so column 12 starts the next row and x becomes 8. The second
            // condition lets a character wider than the whole row stay on it; otherwise the row
            // would be empty. Rows break at any character, not at words.
            if (next > wrap && column > rowStart) {
                starts->push_back(column);
                rowStart = column;
                next = after(0);
            }
            x = next;
        }
    }
    starts->push_back(length);
    return starts;
}

// A line that is not chunked takes all its text and ignores the window. A chunked one copies only
// the window, widened to whole rows or pieces so that each can be laid out by itself.
VisualLine::VisualLine(const TextRope& text, const DocumentLine& firstLine, const VisualLineLayoutParameters& parameters,
    int windowStart, int windowEnd, RowStarts rows)
    : m_parameters(parameters), m_firstLine(firstLine), m_lastLine(firstLine)
{
    const int length = firstLine.Length();
    m_visualLength = length;
    m_chunked = m_parameters.IsChunked(length);
    if (!m_chunked) {
        m_windowStart = 0;
        m_windowEnd = length;
    } else if (m_parameters.WrapWidth > 0) {
        // Measuring a long line is the costly step, so the caller may pass rows it kept. They must
        // have been made from the same text, font, tab width and wrap width, which is not checked
        // here.
        m_rowStarts = rows ? std::move(rows) : WrappedRowStarts(text, firstLine.Offset(), length, m_parameters);
        m_rowCount = std::max(1, static_cast<int>(m_rowStarts->size()) - 1);
        windowStart = std::clamp(windowStart, 0, length);
        // The window holds at least one column where the line has one, even if the caller's end is
        // not behind its start.
        windowEnd = std::clamp(std::max(windowEnd, windowStart + 1), 0, length);
        // With row starts 0, 80, 160 and the end mark 200, a window from 90 to 170 grows to 80
        // through 200: column 90 is in the row from 80, and column 169 in the last one.
        m_windowStart = RowStart(RowOfColumn(windowStart));
        m_windowEnd = std::min(length, RowStart(RowOfColumn(std::max(windowStart, windowEnd - 1)) + 1));
    } else {
        const int unit = std::max(1, m_parameters.UnwrappedPieceLength);
        windowStart = std::clamp(windowStart, 0, length);
        windowEnd = std::clamp(std::max(windowEnd, windowStart + 1), 0, length);
        m_windowStart = windowStart / unit * unit;
        // Rounds the end up to a whole piece: with pieces of 100 columns, 250 to 410 becomes 200
        // to 500. The sum is taken in a wider type so it can't overflow near the largest int.
        const long long end = (static_cast<long long>(windowEnd) + unit - 1) / unit * unit;
        m_windowEnd = static_cast<int>(std::min<long long>(end, length));
    }
    m_text = text.GetText(firstLine.Offset() + m_windowStart, m_windowEnd - m_windowStart);

    const int chunk = std::max(1, m_parameters.ElementChunkLength);
    // The text is cut into elements of limited size. Without folding, the offset within the line
    // and the visual column of an element are the same number.
    for (int start = m_windowStart; start < m_windowEnd; start += chunk) {
        const int size = std::min(chunk, m_windowEnd - start);
        m_elements.push_back({start, size, start, size, false, {}});
    }
}

// Folding: the text before, between and after the collapsed sections, each section
// replaced by its title. Elements keep document offsets (RelativeTextOffset) beside the
// columns of the shown text, so the mapping functions skip the hidden text.
VisualLine::VisualLine(const TextRope& text, const DocumentLine& firstLine, const std::vector<CollapsedText>& folds,
    const VisualLineLayoutParameters& parameters)
    : m_parameters(parameters), m_firstLine(firstLine), m_lastLine(firstLine)
{
    const int lineStart = firstLine.Offset();
    const int chunk = std::max(1, m_parameters.ElementChunkLength);
    int position = lineStart;
    // Appends the document text from position up to end. An end at or before position adds nothing
    // and does not move position back, so no text is shown twice.
    auto appendText = [&](int end) {
        for (int start = position; start < end; start += chunk) {
            const int size = std::min(chunk, end - start);
            m_elements.push_back({start - lineStart, size, static_cast<int>(m_text.size()), size, false, {}});
            m_text += text.GetText(start, size);
        }
        position = std::max(position, end);
    };
    // Folds must come in order of their start, as one that begins before the text already used is
    // passed over. For a line at offset 100 with a fold from 103 to 120 and a title of three
    // characters, the elements are offsets 0 to 3 at column 0, 3 to 20 at column 3, and the rest
    // from offset 20 at column 6.
    for (const CollapsedText& fold : folds) {
        if (fold.StartOffset < position || fold.EndOffset <= fold.StartOffset || fold.EndOffset > text.TextLength())
            continue; // overlapping or empty: shown as text
        appendText(fold.StartOffset);
        QString title = fold.Title.isEmpty() ? QStringLiteral("...") : fold.Title;
        for (QChar& c : title) {
            if (c.unicode() < 0x20)
                c = QChar(u' '); // one row: no breaks or tabs inside a placeholder
        }
        VisualLineElement placeholder{fold.StartOffset - lineStart, fold.EndOffset - fold.StartOffset,
            static_cast<int>(m_text.size()), static_cast<int>(title.size()), true, {}};
        placeholder.TextRunProperties.SetForegroundBrush(QBrush(Qt::gray));
        m_elements.push_back(placeholder);
        m_text += title;
        position = fold.EndOffset;
    }
    // A fold may end on a later document line. That line becomes the last one, and the text behind
    // the fold continues in the same visual line up to that line's end.
    m_lastLine = text.GetLineByOffset(position);
    appendText(m_lastLine.EndOffset());
    m_visualLength = static_cast<int>(m_text.size());
    m_windowStart = 0;
    m_windowEnd = m_visualLength;
}

// Defined here because Piece is complete only in this file, and destroying the owned pieces needs
// the complete type.
VisualLine::~VisualLine() = default;

// The end mark is left out of the search, so the line's end belongs to the last row. With starts
// 0, 80, 160 and the mark 200, column 80 gives row 1 and column 200 gives row 2.
int VisualLine::RowOfColumn(int column) const
{
    const std::vector<int>& starts = *m_rowStarts;
    const auto it = std::upper_bound(starts.begin(), starts.end() - 1, column);
    return std::clamp(static_cast<int>(it - starts.begin()) - 1, 0, m_rowCount - 1);
}

// A row past the last one is clamped to the end mark, so RowStart(row + 1) is the end of any row,
// the last included.
int VisualLine::RowStart(int row) const
{
    const std::vector<int>& starts = *m_rowStarts;
    return starts[static_cast<std::size_t>(std::clamp(row, 0, static_cast<int>(starts.size()) - 1))];
}

// Walks the elements to the one holding the offset. In the fold example above, offset 10 is hidden
// and gives column 3, while offset 20 gives column 6. Offsets before a window's first element or
// behind the last one continue one to one from the nearest edge.
int VisualLine::GetVisualColumn(int relativeTextOffset) const
{
    for (const auto& element : m_elements) {
        if (relativeTextOffset < element.RelativeTextOffset + element.DocumentLength) {
            if (relativeTextOffset <= element.RelativeTextOffset)
                return element.VisualColumn + (relativeTextOffset - element.RelativeTextOffset);
            if (element.IsFoldPlaceholder)
                return element.VisualColumn; // inside folded text: the placeholder's start
            return element.VisualColumn + (relativeTextOffset - element.RelativeTextOffset);
        }
    }
    if (!m_elements.empty()) {
        const auto& last = m_elements.back();
        return last.VisualColumn + last.VisualLength + (relativeTextOffset - last.RelativeTextOffset - last.DocumentLength);
    }
    return relativeTextOffset;
}

// The reverse of GetVisualColumn, except within a placeholder: its inner columns all give the
// fold's start, so columns 4 and 5 of the example both become offset 3.
int VisualLine::GetRelativeOffset(int visualColumn) const
{
    for (const auto& element : m_elements) {
        if (visualColumn < element.VisualColumn + element.VisualLength) {
            if (visualColumn <= element.VisualColumn)
                return element.RelativeTextOffset + (visualColumn - element.VisualColumn);
            if (element.IsFoldPlaceholder)
                return element.RelativeTextOffset;
            return element.RelativeTextOffset + (visualColumn - element.VisualColumn);
        }
    }
    if (!m_elements.empty()) {
        const auto& last = m_elements.back();
        return last.RelativeTextOffset + last.DocumentLength + (visualColumn - last.VisualColumn - last.VisualLength);
    }
    return visualColumn;
}

// Keeps the wished column if it still stands for the same offset, otherwise falls back to the
// column derived from the offset. A negative column asks for the derived one.
int VisualLine::ValidateVisualColumn(int offset, int visualColumn, bool allowVirtualSpace) const
{
    const int relative = offset - StartOffset();
    const int column = GetVisualColumn(relative);
    if (visualColumn < 0)
        return column;
    if (column == m_visualLength && allowVirtualSpace && visualColumn > column)
        return visualColumn; // virtual space behind the line's end
    // Several columns can stand for one offset: with a placeholder on columns 3 to 6, column 5 is
    // kept for the fold's start instead of jumping to 3.
    if (GetRelativeOffset(visualColumn) == relative)
        return visualColumn;
    return column;
}

// Makes an element boundary at the offset, or does nothing if there is one already. Both halves
// keep the same properties, and since only plain text is split, offset and column move by the same
// amount.
void VisualLine::SplitAt(int relativeOffset)
{
    for (std::size_t i = 0; i < m_elements.size(); ++i) {
        VisualLineElement& element = m_elements[i];
        if (relativeOffset <= element.RelativeTextOffset)
            return;
        if (relativeOffset < element.RelativeTextOffset + element.DocumentLength) {
            if (element.IsFoldPlaceholder)
                return; // placeholders are never split
            const int head = relativeOffset - element.RelativeTextOffset;
            VisualLineElement tail = element;
            tail.RelativeTextOffset += head;
            tail.DocumentLength -= head;
            tail.VisualColumn += head;
            tail.VisualLength -= head;
            element.DocumentLength = head;
            element.VisualLength = head;
            m_elements.insert(m_elements.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
            return;
        }
    }
}

// Applies the action to the elements that lie wholly in the range. Splitting at both ends first
// makes this exact for text; a placeholder only partly covered stays unchanged. Both splits must
// precede the loop, as they insert into m_elements.
void VisualLine::ChangeElements(int relativeStart, int relativeEnd, const std::function<void(VisualLineElement&)>& action)
{
    relativeStart = std::max(relativeStart, m_windowStart);
    if (m_chunked) // folding: other lines' document offsets run past their columns
        relativeEnd = std::min(relativeEnd, m_windowEnd);
    // After Layout the formats are already in the layouts, so a later change would not show and is
    // ignored.
    if (relativeEnd <= relativeStart || m_laidOut)
        return;
    SplitAt(relativeStart);
    SplitAt(relativeEnd);
    for (auto& element : m_elements) {
        if (element.RelativeTextOffset >= relativeStart && element.RelativeTextOffset + element.DocumentLength <= relativeEnd)
            action(element);
    }
}

// Gives the piece a layout, cheapest source first: one kept from a dropped line, then one already
// shown on this thread, then a new one. Chunked pieces are always built anew.
void VisualLine::LayoutPiece(Piece& piece, int row, LayoutRecycler* recycler) const
{
    QString text = m_text.mid(piece.StartColumn - m_windowStart, piece.Length);
    QList<QTextLayout::FormatRange> formats;
    const int pieceEnd = piece.StartColumn + piece.Length;
    for (const auto& element : m_elements) {
        if (element.TextRunProperties.IsDefault())
            continue;
        // The element is cut to the piece, and its format counts from the piece's start. An
        // element on columns 90 to 130 in a piece from 100 to 200 becomes start 0, length 30.
        const int from = std::max(element.VisualColumn, piece.StartColumn);
        const int to = std::min(element.VisualColumn + element.VisualLength, pieceEnd);
        if (to > from)
            formats.append({from - piece.StartColumn, to - from, ToFormat(element.TextRunProperties)});
    }
    piece.Row = row;
    const std::size_t hash = m_chunked ? 0 : qHash(text);
    if (!m_chunked) {
        const LayoutRecycler::Key key{text, formats, m_parameters, hash};
        if (std::shared_ptr<QTextLayout> kept = recycler ? recycler->Take(key) : nullptr) {
            piece.Layout = std::move(kept);
            return;
        }
        const auto fits = [&key](const QTextLayout& layout, const LayoutShape& shape) { return Fits(layout, shape, key); };
        if (std::shared_ptr<QTextLayout> shown = ShownLayouts().Find(hash, fits)) {
            piece.Layout = std::move(shown);
            return;
        }
    }

    auto layout = std::make_shared<QTextLayout>(std::move(text), m_parameters.Font);
    QTextOption option;
    // The rows of a chunked line were already chosen by WrappedRowStarts. Letting the layout wrap
    // them again could add rows that the row starts do not know.
    const bool wrap = !m_chunked && m_parameters.WrapWidth > 0;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(std::max(1.0, m_parameters.TabWidth));
    layout->setTextOption(option);
    // The layout is drawn again on later repaints, so its shaped glyphs are kept instead of being
    // dropped after endLayout.
    layout->setCacheEnabled(true);
    if (!formats.isEmpty())
        layout->setFormats(formats);

    layout->beginLayout();
    int index = 0;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(wrap ? std::max(1.0, m_parameters.WrapWidth) : 1.0e7);
        // Rows sit at exact multiples of the line height, whatever fonts they contain. TextLineAt
        // and GetTextLineByRelativeY rely on this when they turn a row into a position and back.
        line.setPosition(QPointF(0, index * m_parameters.LineHeight)); // rows of one line-height each
        ++index;
    }
    layout->endLayout();
    if (!m_chunked)
        ShownLayouts().Add(hash, ShapeOf(m_parameters), layout);
    piece.Layout = std::move(layout);
}

// Runs once; further calls return at once. ChangeElements has to be called before it.
void VisualLine::Layout(LayoutRecycler* recycler)
{
    if (m_laidOut)
        return;
    // Set before the pieces are measured, because TextLineAt fills in widths only for a laid-out
    // line.
    m_laidOut = true;
    const double lineHeight = m_parameters.LineHeight;
    if (!m_chunked) {
        auto piece = std::make_unique<Piece>();
        piece->StartColumn = 0;
        piece->Length = static_cast<int>(m_text.size());
        LayoutPiece(*piece, 0, recycler);
        m_rowCount = std::max(1, piece->Layout->lineCount());
        // The piece has to be in place before the loop below, since the row widths are read from
        // it through RowX.
        m_pieces.push_back(std::move(piece));
        for (int row = 0; row < m_rowCount; ++row)
            m_width = std::max(m_width, TextLineAt(row).WidthIncludingTrailingWhitespace);
    } else if (m_parameters.WrapWidth > 0) {
        // Only the window's rows get a piece, in row order and without gaps, which lets
        // PieceForRow find one by subtraction.
        for (int row = RowOfColumn(m_windowStart); row < m_rowCount && RowStart(row) < m_windowEnd; ++row) {
            auto piece = std::make_unique<Piece>();
            piece->StartColumn = RowStart(row);
            piece->Length = RowStart(row + 1) - piece->StartColumn;
            LayoutPiece(*piece, row);
            m_pieces.push_back(std::move(piece));
        }
        m_width = m_parameters.WrapWidth;
    } else {
        m_rowCount = 1;
        const int chunk = std::max(1, m_parameters.UnwrappedPieceLength);
        for (int start = m_windowStart; start < m_windowEnd; start += chunk) {
            auto piece = std::make_unique<Piece>();
            piece->StartColumn = start;
            piece->Length = std::min(chunk, m_windowEnd - start);
            // The text before the window is not measured, so the piece is placed as if each column
            // were one wide space: column 4000 at width 8 starts at 32000. The total width below
            // uses the same estimate, so both stay in step.
            piece->X = start * m_parameters.WideSpaceWidth;
            LayoutPiece(*piece, 0);
            m_pieces.push_back(std::move(piece));
        }
        m_width = m_visualLength * m_parameters.WideSpaceWidth;
    }
    m_height = m_rowCount * lineHeight;
}

// For a chunked line the first piece's row is the base: if it is row 40, row 42 is the third
// piece. Rows outside the window give null, as do unwrapped chunked lines, whose pieces all share
// row 0.
const VisualLine::Piece* VisualLine::PieceForRow(int row) const
{
    if (m_pieces.empty())
        return nullptr;
    if (!m_chunked)
        return m_pieces.front().get();
    if (m_parameters.WrapWidth <= 0)
        return nullptr;
    const int index = row - m_pieces.front()->Row;
    if (index < 0 || index >= static_cast<int>(m_pieces.size()))
        return nullptr;
    return m_pieces[static_cast<std::size_t>(index)].get();
}

const VisualLine::Piece* VisualLine::PieceForColumn(int column) const
{
    if (m_pieces.empty())
        return nullptr;
    if (!m_chunked)
        return m_pieces.front().get();
    if (column < m_windowStart || column > m_windowEnd)
        return nullptr;
    if (m_parameters.WrapWidth > 0)
        return PieceForRow(RowOfColumn(column));
    const int chunk = std::max(1, m_parameters.UnwrappedPieceLength);
    // The window's end is a valid column but would count as one piece too many when the last piece
    // is full, so it is given to the last one.
    const int index = std::min((column - m_windowStart) / chunk, static_cast<int>(m_pieces.size()) - 1);
    return m_pieces[static_cast<std::size_t>(index)].get();
}

// Describes one row; an index out of range is clamped to the first or last row. Before Layout the
// widths are left unset.
TextLine VisualLine::TextLineAt(int index) const
{
    index = std::clamp(index, 0, m_rowCount - 1);
    TextLine row;
    row.Index = index;
    row.Top = index * m_parameters.LineHeight;
    row.Height = m_parameters.LineHeight;
    // Spare height is split evenly above and below the text: height 20, ascent 12 and descent 4
    // leave 4, so the baseline is at 14. If the text is taller than the row, nothing is added.
    row.Baseline = m_parameters.Ascent + std::max(0.0, (m_parameters.LineHeight - m_parameters.Ascent - m_parameters.Descent) / 2);
    row.IsLast = index == m_rowCount - 1;
    // The row points back to this line to compute positions, so it must not be used after the line
    // is gone.
    row.Owner = this;
    if (!m_chunked) {
        const Piece* piece = m_pieces.empty() ? nullptr : m_pieces.front().get();
        if (piece && index < piece->Layout->lineCount()) {
            const QTextLine line = piece->Layout->lineAt(index);
            row.StartColumn = line.textStart();
            row.Length = line.textLength();
        } else {
            row.StartColumn = 0;
            row.Length = m_visualLength;
        }
    } else if (m_parameters.WrapWidth > 0) {
        row.StartColumn = RowStart(index);
        row.Length = RowStart(index + 1) - row.StartColumn;
    } else {
        row.StartColumn = 0;
        row.Length = m_visualLength;
    }
    // Trailing whitespace is known where the text is materialised.
    const int end = row.StartColumn + row.Length;
    // A row that ends outside the window has no text to look at, so no trailing whitespace is
    // reported for it.
    if (end > m_windowStart && end <= m_windowEnd) {
        int column = end;
        while (column > std::max(row.StartColumn, m_windowStart) && IsWhitespace(m_text[column - 1 - m_windowStart]))
            --column;
        row.TrailingWhitespaceLength = end - column;
    }
    if (m_laidOut) {
        const double left = RowX(index, row.StartColumn);
        row.WidthIncludingTrailingWhitespace = RowX(index, end) - left;
        row.Width = RowX(index, end - row.TrailingWhitespaceLength) - left;
    }
    return row;
}

// A column at a row break belongs to both rows. It counts as the start of the lower one unless
// isAtEndOfLine asks for the upper one: with rows from 0 and 80, column 80 is on row 1, or on row
// 0 with the flag.
TextLine VisualLine::GetTextLine(int visualColumn, bool isAtEndOfLine) const
{
    int index = 0;
    if (m_rowCount > 1) {
        if (m_chunked) {
            index = RowOfColumn(visualColumn);
            if (isAtEndOfLine && index > 0 && visualColumn == RowStart(index))
                --index;
        } else {
            const QTextLayout& layout = *m_pieces.front()->Layout;
            // Columns in virtual space lie behind every row's end, so the search starts from the
            // last row as its answer.
            index = m_rowCount - 1;
            for (int i = 0; i < layout.lineCount(); ++i) {
                const QTextLine line = layout.lineAt(i);
                const int end = line.textStart() + line.textLength();
                if (visualColumn < end || (isAtEndOfLine && visualColumn == end)) {
                    index = i;
                    break;
                }
            }
        }
    }
    return TextLineAt(index);
}

TextLine VisualLine::GetTextLineByRelativeY(double y) const
{
    // Rounded down, not toward zero; points above the line or below it end up on the first or last
    // row through the clamp in TextLineAt.
    const int index = static_cast<int>(std::floor(y / std::max(1.0, m_parameters.LineHeight)));
    return TextLineAt(index);
}

// Answers in document coordinates, as the line's own top is added. With height 20, ascent 12 and
// descent 4, the text runs from 2 to 18 below the row's top and its middle is at 10.
double VisualLine::GetTextLineVisualYPosition(const TextLine& textLine, VisualYPosition position) const
{
    const double top = m_visualTop + textLine.Top;
    const double textTop = top + textLine.Baseline - m_parameters.Ascent;
    switch (position) {
    case VisualYPosition::LineTop:
        return top;
    case VisualYPosition::TextTop:
        return textTop;
    case VisualYPosition::LineMiddle:
        return top + textLine.Height / 2;
    case VisualYPosition::LineBottom:
        return top + textLine.Height;
    case VisualYPosition::TextBottom:
        return top + textLine.Baseline + m_parameters.Descent;
    case VisualYPosition::TextMiddle:
        return textTop + (m_parameters.Ascent + m_parameters.Descent) / 2;
    case VisualYPosition::Baseline:
        return top + textLine.Baseline;
    }
    return top;
}

double VisualLine::GetTextLineVisualXPosition(const TextLine& textLine, int visualColumn) const
{
    return RowX(textLine.Index, visualColumn);
}

// The x of a column within its row, exact where a layout exists and otherwise estimated at one
// wide space per column. Columns past the line's end are placed a wide space apart, which is how
// virtual space gets its width.
double VisualLine::RowX(int row, int visualColumn) const
{
    const double wide = m_parameters.WideSpaceWidth;
    if (!m_chunked) {
        if (m_pieces.empty())
            return visualColumn * wide;
        const QTextLayout& layout = *m_pieces.front()->Layout;
        const int index = std::clamp(row, 0, layout.lineCount() - 1);
        const QTextLine line = layout.lineAt(index);
        // Splits the column into the part the layout knows and the virtual part behind the line's
        // end.
        const int column = std::min(visualColumn, m_visualLength);
        const double beyond = (visualColumn - column) * wide;
        // A glyph walk per column costs a frame thousands of walks when it paints thousands
        // of search matches; equally wide columns are placed by multiplication.
        const int rowStart = line.textStart();
        // The multiplication holds only for columns of this row; others are left to the layout.
        if (column >= rowStart && column <= rowStart + line.textLength())
            if (const UniformRow* uniform = UniformRowAt(index))
                return uniform->StartX + (column - rowStart) * uniform->Advance + beyond;
        return line.cursorToX(column) + beyond;
    }
    if (m_parameters.WrapWidth > 0) {
        const int rowStart = RowStart(row);
        const int local = visualColumn - rowStart;
        if (const Piece* piece = PieceForRow(row)) {
            const QTextLine line = piece->Layout->lineAt(0);
            // A column behind the piece's text continues from its end in wide spaces, and one
            // before it is held at its start.
            return line.cursorToX(std::clamp(local, 0, piece->Length)) + std::max(0, local - piece->Length) * wide;
        }
        return local * wide;
    }
    if (const Piece* piece = PieceForColumn(visualColumn)) {
        const int local = visualColumn - piece->StartColumn;
        const QTextLine line = piece->Layout->lineAt(0);
        return piece->X + line.cursorToX(std::clamp(local, 0, piece->Length)) + std::max(0, local - piece->Length) * wide;
    }
    return visualColumn * wide;
}

// Tells whether the row's columns are all equally wide, and where they start. Each row is checked
// on first use and the answer kept: state 0 is not checked yet, -1 must be walked, 1 is uniform.
// The row must be a valid index, as RowX ensures by clamping.
const VisualLine::UniformRow* VisualLine::UniformRowAt(int row) const
{
    // Short rows are walked faster than they are checked.
    constexpr int shortestChecked = 16;
    if (!m_parameters.FixedPitch || m_chunked || m_pieces.empty())
        return nullptr;
    const QTextLayout& layout = *m_pieces.front()->Layout;
    if (m_uniformRows.empty()) {
        // Right-to-left text anywhere in the line may reorder every row: such lines are walked.
        const bool leftToRight = std::all_of(m_text.cbegin(), m_text.cend(), [](QChar c) {
            return c.unicode() < 0x0590 || (c.unicode() >= 0x0900 && c.unicode() < 0xD800);
        });
        m_uniformRows.assign(static_cast<std::size_t>(layout.lineCount()), UniformRow{0, 0, static_cast<signed char>(leftToRight ? 0 : -1)});
    }
    UniformRow& uniform = m_uniformRows[static_cast<std::size_t>(row)];
    if (uniform.State == 0) {
        // Assumes failure first, so a row that fails any test below is not checked again.
        uniform.State = -1;
        const QTextLine line = layout.lineAt(row);
        const int start = line.textStart();
        const int length = line.textLength();
        // Printable ASCII only: no tabs, no marks joining their neighbours.
        auto plain = [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; };
        bool eligible = length >= shortestChecked;
        for (int i = start; eligible && i < start + length; ++i)
            eligible = plain(m_text[i]);
        // Bold or italic runs may be drawn wider by some fonts.
        for (const QTextLayout::FormatRange& range : layout.formats())
            if (eligible && range.start < start + length && range.start + range.length > start)
                eligible = !range.format.hasProperty(QTextFormat::FontWeight) && !range.format.hasProperty(QTextFormat::FontItalic);
        if (eligible) {
            const double left = line.cursorToX(start);
            const double advance = line.cursorToX(start + 1) - left;
            const double middle = line.cursorToX(start + length / 2) - left;
            const double right = line.cursorToX(start + length) - left;
            // Measuring the middle and the end catches rows whose columns only start out equal.
            // With an advance of 8 and 20 characters they must lie at 80 and 160, within a tiny
            // rounding allowance.
            if (advance > 0 && std::abs(middle - advance * (length / 2)) < 1e-6 && std::abs(right - advance * length) < 1e-6) {
                uniform = UniformRow{left, advance, 1};
            }
        }
    }
    return uniform.State > 0 ? &uniform : nullptr;
}

// The column at x in a row. With floor it is the character under x, otherwise the nearest
// boundary: at width 8, an estimate for x = 21 gives 2.625 columns, so 2 or 3.
int VisualLine::RowHit(int row, double x, bool floor) const
{
    const double wide = std::max(1.0, m_parameters.WideSpaceWidth);
    const auto cursor = floor ? QTextLine::CursorOnCharacter : QTextLine::CursorBetweenCharacters;
    const TextLine textLine = TextLineAt(row);
    auto estimate = [&](double localX, int start, int length) {
        const double columns = localX / wide;
        const int hit = static_cast<int>(floor ? std::floor(columns) : std::round(columns));
        return start + std::clamp(hit, 0, length);
    };
    int column = 0;
    if (!m_chunked) {
        if (m_pieces.empty())
            return estimate(x, 0, m_visualLength);
        const QTextLayout& layout = *m_pieces.front()->Layout;
        column = layout.lineAt(std::clamp(row, 0, layout.lineCount() - 1)).xToCursor(x, cursor);
    } else if (m_parameters.WrapWidth > 0) {
        if (const Piece* piece = PieceForRow(row))
            column = piece->StartColumn + piece->Layout->lineAt(0).xToCursor(x, cursor);
        else
            column = estimate(x, textLine.StartColumn, textLine.Length);
    } else {
        // The estimated column only picks the piece; the exact hit is then taken within it,
        // relative to its left edge. This works because Layout placed the pieces with the same
        // estimate.
        const int guess = std::clamp(static_cast<int>(x / wide), 0, m_visualLength);
        if (const Piece* piece = PieceForColumn(guess))
            column = piece->StartColumn + piece->Layout->lineAt(0).xToCursor(x - piece->X, cursor);
        else
            column = estimate(x, 0, m_visualLength);
    }
    // A hit behind a wrapped row's end stays on that row (at its last boundary).
    return std::clamp(column, textLine.StartColumn, textLine.EndColumn());
}

// Takes a point in document coordinates and gives the nearest column boundary. In virtual space
// the distance behind the text is counted in wide spaces: 21 pixels at width 8 add 3 columns.
int VisualLine::GetVisualColumn(QPointF point, bool allowVirtualSpace) const
{
    const TextLine row = GetTextLineByRelativeY(point.y() - m_visualTop);
    const int column = RowHit(row.Index, point.x(), false);
    if (allowVirtualSpace && row.IsLast && column == m_visualLength) {
        const double beyond = point.x() - RowX(row.Index, m_visualLength);
        if (beyond > 0)
            return column + static_cast<int>(std::round(beyond / std::max(1.0, m_parameters.WideSpaceWidth)));
    }
    return column;
}

// Like GetVisualColumn, but gives the column the point lies in: the same 21 pixels behind the text
// add only 2.
int VisualLine::GetVisualColumnFloor(QPointF point, bool allowVirtualSpace) const
{
    const TextLine row = GetTextLineByRelativeY(point.y() - m_visualTop);
    const int column = RowHit(row.Index, point.x(), true);
    if (allowVirtualSpace && row.IsLast && column == m_visualLength) {
        const double beyond = point.x() - RowX(row.Index, m_visualLength);
        if (beyond > 0)
            return column + static_cast<int>(std::floor(beyond / std::max(1.0, m_parameters.WideSpaceWidth)));
    }
    return column;
}

void VisualLine::Draw(QPainter& painter, QPointF origin, const QRectF& clip) const
{
    for (const auto& piece : m_pieces) {
        // The row offset matters for chunked wrapped lines, where each row is a separate piece. A
        // whole-line piece has row 0, and its layout already holds the positions of its rows.
        const QPointF position = origin + QPointF(piece->X, piece->Row * m_parameters.LineHeight);
        if (m_chunked) {
            const QRectF bounds(position, QSizeF(piece->Layout->maximumWidth() + m_parameters.WideSpaceWidth, m_parameters.LineHeight));
            // Pieces outside the clip are skipped here, because a window can hold many more than a
            // repaint touches. A whole-line layout instead gets the clip and sorts out its rows
            // itself.
            if (!bounds.intersects(clip))
                continue;
            piece->Layout->draw(&painter, position);
        } else {
            piece->Layout->draw(&painter, position, {}, clip);
        }
    }
}

// ---- LayoutRecycler ----

struct LayoutRecycler::Entry
{
    std::size_t Hash = 0;
    LayoutShape Shape;
    std::shared_ptr<QTextLayout> Layout;
};

// Defined where Entry is complete, which the vector of entries needs.
LayoutRecycler::LayoutRecycler() = default;
LayoutRecycler::~LayoutRecycler() = default;

// Keeps the layout of a line about to be dropped, for a line built again with the same content.
// The layout is shared, not copied. Lines not laid out have nothing to keep, and chunked ones are
// skipped because LayoutPiece never asks for their pieces.
void LayoutRecycler::Keep(const VisualLine& line)
{
    if (!line.m_laidOut || line.m_chunked || line.m_pieces.size() != 1 || !line.m_pieces.front()->Layout)
        return;
    const std::shared_ptr<QTextLayout>& layout = line.m_pieces.front()->Layout;
    m_entries.push_back({qHash(layout->text()), ShapeOf(line.m_parameters), layout});
}

// Hands out a matching layout and removes its entry, so each entry serves one line; two equal
// lines need two entries or a layout found elsewhere.
std::shared_ptr<QTextLayout> LayoutRecycler::Take(const Key& key)
{
    if (m_entries.empty())
        return nullptr;
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
        // The hash rules out nearly all entries cheaply; equal hashes can still belong to
        // different texts, so the full comparison decides.
        if (entry->Hash != key.Hash || !Fits(*entry->Layout, entry->Shape, key))
            continue;
        std::shared_ptr<QTextLayout> layout = std::move(entry->Layout);
        *entry = std::move(m_entries.back());
        // The last entry has filled the gap, which avoids shifting the others; the order of
        // entries does not matter to the search.
        m_entries.pop_back();
        return layout;
    }
    return nullptr;
}

void LayoutRecycler::Clear() noexcept
{
    m_entries.clear();
}

bool LayoutRecycler::IsEmpty() const noexcept
{
    return m_entries.empty();
}

} // namespace Velkaris::TextEdit
