#pragma once

#include "tools/ConsoleScreenBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct VTerm;
struct VTermState;

namespace Velkaris::Demo::Tools {

// Turns what a program writes to its terminal into the plain text a line-oriented view can
// append: libvterm's terminal state interprets every control and escape sequence, a grid of
// characters of our own follows its callbacks (it also knows which rows continue the row
// above after an automatic wrap), and only the text of rows that are final comes out
// (UTF-8, "\n" line ends, never an escape sequence).
//
// A row is final once it scrolls off the top or the cursor has left it downwards; rows that
// wrapped softly are joined into one line and trailing blanks are dropped. The cursor's own
// row (a prompt) comes out only when asked (FlushCursorLine, after a quiet moment); when it
// later grows or becomes final, only what was not yet written follows.
//
// Beside that text it keeps the screen as a console capture reads it (ConsoleScreenSocket):
// a ring of RingRows rows, the rows that scrolled off the top (scrollback) followed by the
// screen, with a count of the rows that left the ring's top and a stamp of every change.
//
// Long runs of plain lines (printable ASCII ended by CR LF, shorter than the screen, starting
// on a blank bottom row) go around the screen model: the model is slow per line, and the
// result is the same as if every row had scrolled through it.
class TerminalScreen
{
public:
    TerminalScreen(int rows, int columns);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    int Rows() const { return m_rows; }
    int Columns() const { return m_columns; }

    // Interprets output of the program; the text of rows that became final is added to the
    // pending output. A UTF-8 sequence split between two calls is taken whole.
    void Feed(const char* bytes, std::size_t length);
    // Writes the cursor's line as far as it is known (blanks before the cursor included).
    void FlushCursorLine();
    // The view has ended the visible line itself (it echoed the user's input and a line
    // break): text written later starts on a new line without a break of its own.
    void NoteLineEndedByViewer();
    // Everything still on the screen down to the last row with text, as final rows.
    void Finish();

    // The ring a capture reads: its size, cursor and window, rows that left its top, and the
    // change stamp.
    static constexpr int RingRows = 9001;
    struct RingState
    {
        ConsoleBufferInfo Info;
        std::uint64_t RowsLeftTop = 0;
        std::uint64_t Stamp = 0;
    };
    RingState Ring() const;
    // Rows [top, top + count) of the ring, Columns() cells each, into `cells` (resized).
    void ReadRing(int top, int count, std::vector<ConsoleCell>& cells) const;

    // The text produced since the last call.
    std::string TakeOutput();
    // The same into `into` (emptied first), whose storage the next output reuses.
    void TakeOutput(std::string& into);

private:
    struct Callbacks;
    friend struct Callbacks;

    // One row of the grid: a code point per column (0 blank, -1 the right half of a wide
    // character; combining marks are dropped) and whether it continues the row above.
    struct Row
    {
        std::u32string Cells;
        bool Continued = false;
    };

    void FeedModel(const char* bytes, std::size_t length);
    std::size_t PlainLinesPrefix(const char* bytes, std::size_t length, std::size_t& lines) const;
    void TakePlainLines(const char* bytes, std::size_t length, std::size_t lines);
    bool AtBlankBottomRow() const;
    void ScanControlState(const char* bytes, std::size_t length);
    void FinalizeAboveCursor();
    int CursorLineStart() const;
    bool ContinuesOnNextRow(int row) const;
    std::string RowText(int row) const;
    std::string RowText(const Row& row, int columns) const;
    void ClearRow(Row& row) const;
    void EmitRowText(std::string text, bool continues);
    void EmitFinalLine(const std::string& line);
    void Write(const std::string& text);
    void PushScrollback(const std::u32string& cells);
    // A plain line (printable ASCII) as a ring row.
    void PushScrollback(const char* begin, const char* end);
    std::u32string& NextScrollbackSlot();
    void ClearScrollback();

    int m_rows;
    int m_columns;
    VTerm* m_term = nullptr;
    VTermState* m_state = nullptr;
    std::vector<Row> m_grid;
    std::vector<Row> m_savedGrid; // the normal screen while the alternate one shows
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    // The last character filled the last column: the next one at column 0 of the row below
    // continues the line.
    bool m_wrapPending = false;
    int m_wrapRow = 0;

    // Rows at the top of the screen whose text has been written already.
    int m_emittedRows = 0;
    // The soft-wrapped rows of a logical line gathered so far (rows that went before its end).
    std::string m_wrapped;
    // What was written of the line that is not final yet (the cursor's line).
    std::string m_partial;
    // The output stream stands at the start of a line.
    bool m_atLineStart = true;
    // A plain line's beginning held back until its end arrives (see the class comment).
    std::string m_carry;
    // The carried beginning joined with the next piece (storage kept between pieces).
    std::string m_joined;
    // The beginning of a UTF-8 sequence whose end has not arrived.
    std::string m_utf8Tail;

    // Escape-sequence state the screen model does not report: a scrolling region and the
    // alternate screen make the plain-line path wrong, so it stays off while either is set.
    bool m_scrollRegionSet = false;
    bool m_alternateScreen = false;
    int m_scanState = 0;
    std::string m_scanParameters;

    std::string m_output;

    // The ring's rows above the screen, each without its trailing never-written cells: a
    // circle of RingRows - rows slots, the oldest at m_scrollbackStart. A full circle writes
    // over its oldest slot, reusing its storage.
    std::vector<std::u32string> m_scrollback;
    std::size_t m_scrollbackStart = 0;
    std::size_t m_scrollbackCount = 0;
    std::uint64_t m_rowsLeftTop = 0;
    std::uint64_t m_stamp = 0;
    // Rows the screen model will scroll off that the plain-line path put into the ring
    // already.
    int m_ringPushedAhead = 0;
};

} // namespace Velkaris::Demo::Tools
