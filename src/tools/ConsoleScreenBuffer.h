#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Tools {

// One row of a console's screen as the capture reports it: its text, and whether the
// program's line may go on in the next row (the row is filled to its last cell, or all but it).
struct ConsoleScreenRow
{
    QString Text;
    bool MayWrap = false;

    bool operator==(const ConsoleScreenRow&) const = default;
    QString ToString() const;
};

// What a screen says of itself: its size, the cursor, and the rows its window shows.
struct ConsoleBufferInfo
{
    int Width = 0;
    int Height = 0;
    int CursorColumn = 0;
    int CursorRow = 0;
    int WindowTop = 0;
    int WindowBottom = 0;

    bool operator==(const ConsoleBufferInfo&) const = default;
};

// What happened on the screen since its counters were last cleared.
struct ConsoleEventBatch
{
    // Rows that moved up and out of the buffer's top.
    std::int64_t ScrolledRows = 0;
    std::int32_t ScrollEvents = 0;
    std::int32_t FirstScrollDelta = 0;
    bool LayoutChanged = false;
    bool LayoutBeforeUpdate = false;
    std::int32_t LastRowUpdates = 0;
    bool OnlyAboveLastRow = false;
    // Counts every change of the screen, never reset: equal stamps around a read prove that
    // nothing changed during it.
    std::uint64_t EventStamp = 0;
};

// One cell: a character (0 for a cell never written), and whether it is the right half of a
// double-width character before it.
struct ConsoleCell
{
    char32_t Char = 0;
    bool TrailingHalf = false;
};

// A rectangle of whole rows: `Count` rows from `Top`, `Width` cells each.
struct ConsoleRowsRect
{
    int Top = 0;
    int Count = 0;
    int Width = 0;

    bool operator==(const ConsoleRowsRect&) const = default;
};

// Where the reader takes the screen from. Errors are Platform::Error (input/output, or
// operating-system kind).
class ConsoleScreenSource
{
public:
    virtual ~ConsoleScreenSource() = default;

    virtual ConsoleBufferInfo GetBufferInfo() = 0;
    // Fills `cells` with the rectangle's cells, row after row, and returns the rectangle the
    // screen actually gave (another one when its size changed meanwhile).
    virtual ConsoleRowsRect ReadCells(const ConsoleRowsRect& rect, std::vector<ConsoleCell>& cells) = 0;
    // Whether the screen counts its scrolling; without that, new rows are found by content.
    virtual bool HasTracker() const = 0;
    // The events since the last ClearEvents, with the row whose updates count (the last).
    virtual ConsoleEventBatch ReadEvents(int watchedRow) = 0;
    virtual void ClearEvents() = 0;
    // Around one attempt of a read: a screen that can keep still for it does.
    virtual void BeginRead() {}
    virtual void EndRead() {}
};

// The screen-row reader: which rows of a screen are new since the last call. It keeps the
// buffer's last state and the last rows it read, so that a poll reads only the rows expected
// to be new plus an overlap, and proves the read consistent before it reports anything.
class ConsoleScreenBuffer
{
public:
    static constexpr int OverlapRows = 64;
    static constexpr int CellsPerRead = 8192;
    static constexpr int Attempts = 3;

    explicit ConsoleScreenBuffer(std::unique_ptr<ConsoleScreenSource> source);

    // The rows that appeared since the previous call, oldest first; empty when nothing is new
    // or three reads in a row were not consistent. The first call reports every row above the
    // cursor. The cursor's own row is never reported while the cursor is on it.
    std::vector<ConsoleScreenRow> ReadNewRows(std::stop_token token = {});

    // The steps, under their own names.
    // Rows [first, end) of a screen `width` cells wide; nothing when the screen changed size
    // during the read.
    std::optional<std::vector<ConsoleScreenRow>> ReadRows(int width, int first, int end, std::stop_token token);
    static std::int64_t GetReportedScroll(int windowTopMovement, const ConsoleEventBatch& batch, bool cursorNotRight,
                                          bool windowAboveCursor);
    // Index of the first new row among `rows` (read from buffer row `firstRow`), given the
    // expected number of new rows when known; -1 asks the caller to read from row 0.
    int FindBoundary(const std::vector<ConsoleScreenRow>& rows, int firstRow, std::optional<int> expected) const;

    const std::vector<ConsoleScreenRow>& PreviousRows() const { return m_previousRows; }
    const std::optional<ConsoleBufferInfo>& Snapshot() const { return m_snapshot; }
    ConsoleScreenSource& Source() const { return *m_source; }

    // The row as the reader keeps it: halves of wide characters skipped, NUL, CR and LF as
    // blanks, trailing blanks dropped unless the row may wrap (then one blank stays).
    static ConsoleScreenRow RowFromCells(const ConsoleCell* cells, int width);

private:
    std::optional<std::vector<ConsoleScreenRow>> TryReadNewRows(std::stop_token token);

    std::unique_ptr<ConsoleScreenSource> m_source;
    std::vector<ConsoleScreenRow> m_previousRows;
    std::int64_t m_reportedAhead = 0;
    std::optional<ConsoleBufferInfo> m_snapshot;
    std::vector<ConsoleCell> m_cells;
};

} // namespace Velkaris::Demo::Tools
