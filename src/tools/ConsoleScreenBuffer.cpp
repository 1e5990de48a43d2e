/*
 * Turns successive snapshots of a console screen into the list of rows that are new. ReadNewRows
 * retries TryReadNewRows, which reads the geometry and event counters, estimates how many rows to
 * expect, reads those plus an overlap through ReadRows, and lets cursor movement or FindBoundary
 * mark where new output starts. Geometry and events are then read again, and a difference discards
 * the attempt. Snapshot, previous rows and the reported-ahead count change only after a consistent
 * attempt, so a retry starts from the same state.
 */
#include "tools/ConsoleScreenBuffer.h"

#include "platform/Errors.h"

#include <algorithm>
#include <limits>

namespace Velkaris::Demo::Tools {

namespace {

// Callers must keep both ranges inside their vectors. A count of 0 compares equal, and MayWrap
// takes part in the comparison along with the text.
bool ConsoleRowsEqual(const std::vector<ConsoleScreenRow>& a, std::size_t aStart, const std::vector<ConsoleScreenRow>& b,
                      std::size_t bStart, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!(a[aStart + i] == b[bStart + i]))
            return false;
    return true;
}

// Ends the source's read when an attempt leaves, however it leaves.
class ConsoleReadScope
{
public:
    explicit ConsoleReadScope(ConsoleScreenSource& source) : m_source(source) { m_source.BeginRead(); }
    ~ConsoleReadScope() { m_source.EndRead(); }
    // A copy would call EndRead a second time for a single BeginRead.
    ConsoleReadScope(const ConsoleReadScope&) = delete;
    ConsoleReadScope& operator=(const ConsoleReadScope&) = delete;

private:
    ConsoleScreenSource& m_source;
};

} // namespace

QString ConsoleScreenRow::ToString() const
{
    // The two-argument arg() substitutes in one pass, so a "%2" inside the row's text stays as it
    // is.
    return QStringLiteral("ConsoleScreenRow { Text = %1, MayWrap = %2 }")
        .arg(Text, MayWrap ? QStringLiteral("True") : QStringLiteral("False"));
}

ConsoleScreenBuffer::ConsoleScreenBuffer(std::unique_ptr<ConsoleScreenSource> source) : m_source(std::move(source)) {}

ConsoleScreenRow ConsoleScreenBuffer::RowFromCells(const ConsoleCell* cells, int width)
{
    std::u32string kept;
    kept.reserve(std::size_t(width));
    for (int i = 0; i < width; ++i) {
        if (cells[i].TrailingHalf)
            continue;
        const char32_t c = cells[i].Char;
        kept.push_back(c == 0 || c == U'\n' || c == U'\r' ? U' ' : c);
    }
    const std::size_t all = kept.size();
    std::size_t end = all;
    while (end > 0 && kept[end - 1] == U' ')
        --end;
    ConsoleScreenRow row;
    // Counted in kept characters, not cells. At width 80 without wide characters, 79 characters
    // leave one blank, so the row may wrap and keeps all 80; 78 leave two, and it is cut to 78. A
    // blank row never wraps.
    row.MayWrap = end > 0 && all - end <= 1;
    kept.resize(row.MayWrap ? all : end);
    row.Text = QString::fromUcs4(kept.data(), qsizetype(kept.size()));
    return row;
}

std::optional<std::vector<ConsoleScreenRow>> ConsoleScreenBuffer::ReadRows(int width, int first, int end,
                                                                           std::stop_token token)
{
    std::vector<ConsoleScreenRow> rows;
    // An empty range is a successful read of no rows, unlike nullopt, which makes the attempt
    // fail.
    if (end <= first || width <= 0)
        return rows;
    rows.reserve(std::size_t(end - first));
    // At width 80 a chunk is 8192 / 80 = 102 rows, so 250 rows are read as 102, 102 and 46. The
    // lower bound of 1 keeps the loop advancing when a row is wider than CellsPerRead.
    const int chunk = std::min(end - first, std::max(1, CellsPerRead / width));
    for (int top = first; top < end; top += chunk) {
        Platform::ThrowIfCancellationRequested(token);
        const ConsoleRowsRect asked {top, std::min(chunk, end - top), width};
        m_cells.assign(std::size_t(asked.Count) * std::size_t(width), ConsoleCell {});
        if (m_source->ReadCells(asked, m_cells) != asked)
            return std::nullopt;
        for (int row = 0; row < asked.Count; ++row)
            rows.push_back(RowFromCells(m_cells.data() + std::size_t(row) * std::size_t(width), width));
    }
    return rows;
}

// Estimates the rows scrolled out beyond what the window's own movement explains. With 5 scrolled
// rows and the window top down by 2 the result is 3; if the layout also changed and the last row
// was updated once, it is capped to 1. The result is never negative.
std::int64_t ConsoleScreenBuffer::GetReportedScroll(int windowTopMovement, const ConsoleEventBatch& batch,
                                                    bool cursorNotRight, bool windowAboveCursor)
{
    if (batch.ScrollEvents == 0)
        return 0;
    std::int64_t value = batch.ScrolledRows;
    if (windowTopMovement == 0 && batch.LayoutBeforeUpdate) {
        if (batch.ScrollEvents <= 1 && batch.LastRowUpdates != 0 && cursorNotRight)
            value = std::min<std::int64_t>(value, batch.LastRowUpdates);
        else
            value += batch.FirstScrollDelta;
    }
    if (windowTopMovement > 0)
        value -= windowTopMovement;
    value = std::max<std::int64_t>(value, 0);
    if ((batch.LayoutChanged || windowAboveCursor) && batch.LastRowUpdates > 0)
        value = std::min<std::int64_t>(value, batch.LastRowUpdates);
    return value;
}

int ConsoleScreenBuffer::FindBoundary(const std::vector<ConsoleScreenRow>& rows, int firstRow,
                                      std::optional<int> expected) const
{
    const int n = int(rows.size());
    const int p = int(m_previousRows.size());
    if (p == 0)
        return 0;
    if (expected && *expected <= n) {
        // Tests the expected count first: with 64 previous rows, 67 read and 3 expected, rows 0 to
        // 63 must equal the previous ones, and the boundary is 64. A shorter match counts only
        // when reading began at row 0, where older rows may have scrolled away.
        const int m = std::min(p, n - *expected);
        if ((m == p || firstRow == 0)
            && ConsoleRowsEqual(m_previousRows, std::size_t(p - m), rows, std::size_t(n - *expected - m), std::size_t(m)))
            return n - *expected;
    }
    // The last place where the whole previous run occurs.
    const auto runStartsAt = [&](int k) {
        return ConsoleRowsEqual(m_previousRows, 0, rows, std::size_t(k), std::size_t(p));
    };
    for (int k = n - p; k >= 0; --k) {
        if (!runStartsAt(k))
            continue;
        if (expected && *expected == 0 && k > 0) {
            // A repeated block is no new output while nothing scrolled or moved.
            for (int j = std::min(k - 1, n - p); j >= 0; --j)
                if (j + p <= k + p - 1 && runStartsAt(j))
                    return n;
        }
        return k + p;
    }
    if (firstRow != 0)
        return -1;
    // Content gave no answer, so the tracker's count decides. Reading began at row 0 here, and the
    // caller caps the expected count at the cursor row, so the result is not negative.
    if (m_source->HasTracker() && expected)
        return n - *expected;
    // Looks for the longest tail of the previous rows that now heads the screen: after A B C, the
    // rows B C D match with k = 2, and only D is new. Without any match every row counts as new.
    for (int k = std::min(p - 1, n); k >= 1; --k)
        if (ConsoleRowsEqual(m_previousRows, std::size_t(p - k), rows, 0, std::size_t(k)))
            return k;
    return 0;
}

std::vector<ConsoleScreenRow> ConsoleScreenBuffer::ReadNewRows(std::stop_token token)
{
    // Cancellation and source errors leave at once; only inconsistent reads are retried. After the
    // last attempt the rows stay unreported, and a later call can still find them.
    for (int attempt = 0; attempt < Attempts; ++attempt)
        if (auto rows = TryReadNewRows(token))
            return std::move(*rows);
    return {};
}

std::optional<std::vector<ConsoleScreenRow>> ConsoleScreenBuffer::TryReadNewRows(std::stop_token token)
{
    Platform::ThrowIfCancellationRequested(token);
    ConsoleReadScope scope(*m_source);
    const ConsoleBufferInfo info = m_source->GetBufferInfo();
    const int width = info.Width;
    const int height = info.Height;
    const int y = info.CursorRow;

    // A resize or a cursor that moved up makes row positions incomparable, so the whole screen
    // above the cursor is read and matched by content alone.
    const bool continuing = m_snapshot && width == m_snapshot->Width && height == m_snapshot->Height
                            && y >= m_snapshot->CursorRow;
    const int advance = continuing ? y - m_snapshot->CursorRow : 0;
    const bool atBottom = y == height - 1;

    const bool tracked = m_source->HasTracker();
    const ConsoleEventBatch batch = tracked ? m_source->ReadEvents(height - 1) : ConsoleEventBatch {};
    const std::int64_t scroll
        = m_snapshot ? GetReportedScroll(info.WindowTop - m_snapshot->WindowTop, batch,
                                         info.CursorColumn <= m_snapshot->CursorColumn,
                                         m_snapshot->WindowBottom < m_snapshot->CursorRow)
                     : GetReportedScroll(0, batch, true, false);

    // On the last row output scrolls the screen instead of moving the cursor, so scrolling counts
    // there, less the rows an earlier call already reported ahead of the counters.
    const std::int64_t unaccounted = atBottom ? std::max<std::int64_t>(scroll - m_reportedAhead, 0) : 0;
    const int expected = int(std::min<std::int64_t>(std::int64_t(advance) + unaccounted, y));
    // With the cursor on row 199 and 3 rows expected, reading starts at 199 - 3 - 64 = 132.
    const int first = continuing ? std::max(y - expected - OverlapRows, 0) : 0;

    // The row above the cursor is read before the main read and compared with its last row
    // afterwards, which exposes a scroll between the two even without a tracker.
    std::optional<ConsoleScreenRow> guard;
    if (atBottom && y > 0) {
        auto guardRows = ReadRows(width, y - 1, y, token);
        if (!guardRows)
            return std::nullopt;
        guard = guardRows->front();
    }

    auto rows = ReadRows(width, first, y, token);
    if (!rows)
        return std::nullopt;
    const std::optional<int> expectedIfKnown = continuing ? std::optional<int>(expected) : std::nullopt;
    // Away from the bottom, cursor movement alone gives the count: from row 10 to row 13, rows 0
    // to 12 are read and the boundary is 13 - 3 = 10. Row 10 was held back earlier as the cursor's
    // own row.
    int boundary = continuing && (!atBottom || batch.OnlyAboveLastRow) ? int(rows->size()) - advance
                                                                        : FindBoundary(*rows, first, expectedIfKnown);
    // The overlap did not contain the previous rows. The second search starts at row 0 and so
    // cannot ask for a wider read again.
    if (boundary < 0) {
        rows = ReadRows(width, 0, y, token);
        if (!rows)
            return std::nullopt;
        boundary = FindBoundary(*rows, 0, expectedIfKnown);
    }
    boundary = std::clamp(boundary, 0, int(rows->size()));

    const ConsoleBufferInfo after = m_source->GetBufferInfo();
    const ConsoleEventBatch afterBatch = tracked ? m_source->ReadEvents(after.Height - 1) : ConsoleEventBatch {};
    // Without a tracker both stamps are 0, and only the geometry and the guard row can reveal a
    // change.
    if (afterBatch.EventStamp != batch.EventStamp || after.Width != width || after.Height != height
        || after.CursorColumn != info.CursorColumn || after.CursorRow != y || after.WindowTop != info.WindowTop)
        return std::nullopt;
    if (guard && !guard->Text.isEmpty() && (rows->empty() || !(rows->back() == *guard)))
        return std::nullopt;

    std::vector<ConsoleScreenRow> result(rows->begin() + boundary, rows->end());
    // Carries over rows reported before the counters showed them: 5 reported with no advance and a
    // scroll of 3 leave 2, so a scroll of 2 at the next poll adds nothing to the expected count.
    if (continuing && atBottom && tracked)
        m_reportedAhead = std::max<std::int64_t>(std::int64_t(result.size()) + m_reportedAhead - advance - scroll, 0);
    else
        m_reportedAhead = 0;
    // Cleared only once the attempt has succeeded, so the events of a discarded attempt still
    // count in the next.
    if (tracked)
        m_source->ClearEvents();
    m_snapshot = info;
    const std::size_t keep = std::min<std::size_t>(rows->size(), OverlapRows);
    m_previousRows.assign(rows->end() - std::ptrdiff_t(keep), rows->end());
    return result;
}

} // namespace Velkaris::Demo::Tools
