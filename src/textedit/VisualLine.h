#pragma once

// One visual line of a text view: a document line (or, once folding exists, several
// joined by folded sections) laid out into one or more rows.
//
// Elements: the line's text is split into elements (at most ElementChunkLength units
// each); colourising transformers split them further and set their run properties. With
// no folded text a visual column equals the relative text offset; the element model
// carries both so that fold placeholders can map one to the other later.
//
// Rows: an ordinary line is laid out with one QTextLayout, wrapped at the view's width or
// not at all. A line longer than LongLineThreshold (with wrapping) or
// UnwrappedLongLineThreshold (without) is "chunked": it is never laid out as a whole.
// With wrapping its rows are found by one pass over the characters that adds up each
// one's advance (tabs to the next tab stop, double-width characters with their own
// width) and breaks before the one that would pass the wrap width (WrappedRowStarts), so
// every row fits the view and its height and every row's range are known without layout;
// without wrapping its one row is cut into pieces of UnwrappedPieceLength
// characters placed at column x wide-character width (exact for a monospaced font; tabs
// and double-width characters inside a piece push its end over the next piece's start). Only the chunks in the materialised window (the part
// near the viewport) get a QTextLayout; elements exist only for that window, and
// transformers see only them.
//
// Coordinates: "visual" positions are document coordinates (x from the text's left
// edge, y from the top of the document); the view subtracts its scroll offset to draw.

#include "textedit/CollapsedText.h"
#include "textedit/TextViewTypes.h"
#include "textedit/document/TextRope.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace Velkaris::TextEdit {

class VisualLine;
class LayoutRecycler;

struct VisualLineElement
{
    int RelativeTextOffset = 0; // from the visual line's StartOffset
    int DocumentLength = 0;
    int VisualColumn = 0;
    int VisualLength = 0;
    // A placeholder shown for folded text (its document length differs from its visual
    // length); built for collapsed sections (see CollapsedText.h).
    bool IsFoldPlaceholder = false;
    TextEdit::TextRunProperties TextRunProperties;
};

// One row of a visual line. Positions are visual columns of the whole visual line;
// Top is relative to the visual line's top.
struct TextLine
{
    int Index = 0;
    int StartColumn = 0;
    int Length = 0;
    int TrailingWhitespaceLength = 0;
    double Top = 0;
    double Height = 0;
    double Baseline = 0; // from the row's top
    double Width = 0;
    double WidthIncludingTrailingWhitespace = 0;
    bool IsLast = true;
    const VisualLine* Owner = nullptr;

    int EndColumn() const noexcept { return StartColumn + Length; }
    // Rectangles (x relative to the text's left edge, y relative to the visual line's
    // top) covering the columns start .. start + length of this row.
    std::vector<QRectF> GetTextBounds(int startColumn, int length) const;
};

struct VisualLineLayoutParameters
{
    QFont Font;
    // Every character of the font is equally wide: rows of plain printable ASCII then place
    // their columns by multiplication instead of one glyph walk per column.
    bool FixedPitch = false;
    double LineHeight = 16;
    double Ascent = 12;
    double Descent = 4;
    double WideSpaceWidth = 8;
    double WrapWidth = 0; // <= 0: no wrapping
    double TabWidth = 32; // pixels
    int ElementChunkLength = 4096;
    int LongLineThreshold = 10000;
    int UnwrappedLongLineThreshold = 2000;
    int UnwrappedPieceLength = 256;

    bool IsChunked(int length) const noexcept
    {
        return length > (WrapWidth > 0 ? LongLineThreshold : UnwrappedLongLineThreshold);
    }
};

// Where the rows of a chunked wrapped line start (columns; the last entry is the line's
// length), computed once per line, width and font and shared by the visual lines built
// for it.
using RowStarts = std::shared_ptr<const std::vector<int>>;

RowStarts WrappedRowStarts(const TextRope& text, int offset, int length, const VisualLineLayoutParameters& parameters);

class VisualLine
{
public:
    // Builds the elements of `firstLine` (not yet laid out). For a chunked line, only the
    // columns windowStart .. windowEnd are materialised (rounded out to whole chunks).
    // `rows`: the line's row starts when it is chunked and wrapped (computed when null).
    VisualLine(const TextRope& text, const DocumentLine& firstLine, const VisualLineLayoutParameters& parameters,
        int windowStart = 0, int windowEnd = 0, RowStarts rows = nullptr);
    // Folding: a line that shows the collapsed sections `folds` (ordered, not overlapping,
    // the first starting on `firstLine`) as placeholders; it ends with the line where the
    // last section ends. Such a line is never chunked.
    VisualLine(const TextRope& text, const DocumentLine& firstLine, const std::vector<CollapsedText>& folds,
        const VisualLineLayoutParameters& parameters);
    ~VisualLine();
    VisualLine(const VisualLine&) = delete;
    VisualLine& operator=(const VisualLine&) = delete;

    const DocumentLine& FirstDocumentLine() const noexcept { return m_firstLine; }
    const DocumentLine& LastDocumentLine() const noexcept { return m_lastLine; }
    int StartOffset() const noexcept { return m_firstLine.Offset(); }
    double VisualTop() const noexcept { return m_visualTop; }
    double Height() const noexcept { return m_height; }
    // Widest row, trailing whitespace included.
    double Width() const noexcept { return m_width; }
    int VisualLength() const noexcept { return m_visualLength; }
    // One more column for the end-of-line marker (a selected line break).
    int VisualLengthWithEndOfLineMarker() const noexcept { return m_visualLength + 1; }
    const std::vector<VisualLineElement>& Elements() const noexcept { return m_elements; }
    bool IsChunked() const noexcept { return m_chunked; }
    // Whether the materialised columns (the whole line unless chunked) cover the window.
    bool CoversWindow(int start, int end) const noexcept { return !m_chunked || (start >= m_windowStart && end <= m_windowEnd); }
    const VisualLineLayoutParameters& Parameters() const noexcept { return m_parameters; }

    // ---- Columns and offsets ----
    int GetVisualColumn(int relativeTextOffset) const;
    int GetRelativeOffset(int visualColumn) const;
    // The visual column for a document offset, or `visualColumn` when it is valid for
    // that offset (inside a placeholder, or in virtual space when allowed).
    int ValidateVisualColumn(int offset, int visualColumn, bool allowVirtualSpace) const;

    // ---- Rows ----
    int TextLineCount() const noexcept { return m_rowCount; }
    TextLine TextLineAt(int index) const;
    // The row holding the column; a column at a row break belongs to the lower row
    // unless isAtEndOfLine.
    TextLine GetTextLine(int visualColumn, bool isAtEndOfLine = false) const;
    // The row at a y relative to this line's top (clamped to the rows).
    TextLine GetTextLineByRelativeY(double y) const;
    // Document y of a row's position.
    double GetTextLineVisualYPosition(const TextLine& textLine, VisualYPosition position) const;
    // Document x of a column in a row.
    double GetTextLineVisualXPosition(const TextLine& textLine, int visualColumn) const;
    // Column at a document point (floor: the character under the point).
    int GetVisualColumn(QPointF point, bool allowVirtualSpace) const;
    int GetVisualColumnFloor(QPointF point, bool allowVirtualSpace) const;

    // ---- Building (the text view and its transformers) ----
    // Splits elements at the relative offsets and runs `action` on every element in
    // between; offsets outside the materialised window are clipped.
    void ChangeElements(int relativeStart, int relativeEnd, const std::function<void(VisualLineElement&)>& action);
    // Lays the elements out into rows; called once, after the transformers ran. A row whose
    // text, colours and parameters match one the recycler holds takes that layout back.
    void Layout(LayoutRecycler* recycler = nullptr);
    void SetVisualTop(double top) noexcept { m_visualTop = top; }

    // Draws the rows that meet `clip` (view coordinates) with the line's top-left text
    // corner at `origin` (view coordinates). The painter's pen is the default foreground.
    void Draw(QPainter& painter, QPointF origin, const QRectF& clip) const;

private:
    struct Piece;
    friend struct TextLine;

    void SplitAt(int relativeOffset);
    int RowOfColumn(int column) const;
    int RowStart(int row) const;
    const Piece* PieceForRow(int row) const;
    const Piece* PieceForColumn(int column) const;
    double RowX(int row, int visualColumn) const;
    // The x of a row's first column and the width of each column when the row's columns are
    // equally wide (checked once per row), else none.
    struct UniformRow
    {
        double StartX = 0;
        double Advance = 0;
        signed char State = 0; // 0 unknown, 1 uniform, -1 not
    };
    const UniformRow* UniformRowAt(int row) const;
    int RowHit(int row, double x, bool floor) const;
    void LayoutPiece(Piece& piece, int row, LayoutRecycler* recycler = nullptr) const;

    VisualLineLayoutParameters m_parameters;
    DocumentLine m_firstLine;
    DocumentLine m_lastLine;
    QString m_text; // the materialised text (from m_windowStart)
    std::vector<VisualLineElement> m_elements;
    std::vector<std::unique_ptr<Piece>> m_pieces;
    mutable std::vector<UniformRow> m_uniformRows; // laid-out unchunked lines, by row
    RowStarts m_rowStarts; // chunked and wrapped only
    int m_visualLength = 0;
    int m_windowStart = 0;
    int m_windowEnd = 0;
    int m_rowCount = 1;
    double m_visualTop = 0;
    double m_height = 0;
    double m_width = 0;
    bool m_chunked = false;
    bool m_laidOut = false;

    friend class LayoutRecycler;
};

// The laid-out text of lines a view let go of, kept until the view builds its lines again:
// a line whose text, colours and layout parameters are unchanged takes its layout back
// instead of shaping its text anew. A document read again from disk, a colouring redone or
// an edit above the viewport then lays out only the lines that really changed. Only whole
// (unchunked) lines are kept; a view holds about one screen of them at a time.
class LayoutRecycler
{
public:
    LayoutRecycler();
    ~LayoutRecycler();
    LayoutRecycler(const LayoutRecycler&) = delete;
    LayoutRecycler& operator=(const LayoutRecycler&) = delete;

    // A line's text, formats and parameters, and the text's hash (VisualLine.cpp).
    struct Key;

    void Keep(const VisualLine& line);
    // The kept layout of exactly this key, removed from the recycler, or null.
    std::shared_ptr<QTextLayout> Take(const Key& key);
    void Clear() noexcept;
    bool IsEmpty() const noexcept;

private:
    struct Entry;
    std::vector<Entry> m_entries;
};

} // namespace Velkaris::TextEdit
