/*
 * Tests how ConsoleScreenBuffer turns repeated readings of a console into a stream of new rows,
 * without a real console. A test changes a FakeScreen, FakeSource presents that screen through the
 * reading interface, and ReadNewRows returns what was added above the cursor since the last
 * successful read. The buffer owns its source, while the source only refers to the screen, so the
 * screen has to be declared first and outlive the buffer. The change stamp and the count of
 * scrolled rows, both kept in the screen, are how the fake reports what happened between reads.
 */
#include "tools/ConsoleScreenBuffer.h"

#include <gtest/gtest.h>

#include <functional>

namespace Velkaris::Testing {
namespace {

using Demo::Tools::ConsoleBufferInfo;
using Demo::Tools::ConsoleCell;
using Demo::Tools::ConsoleEventBatch;
using Demo::Tools::ConsoleRowsRect;
using Demo::Tools::ConsoleScreenBuffer;
using Demo::Tools::ConsoleScreenRow;
using Demo::Tools::ConsoleScreenSource;

// A console as a grid the test writes to: lines go down the buffer; at its last row every
// new line scrolls the buffer up (the top row leaves, counted as scrolled rows).
struct FakeScreen
{
    int Width = 10;
    int Height = 8;
    int CursorColumn = 0;
    int CursorRow = 0;
    // Holds exactly Height entries at all times. A row may be shorter than the width; the cells
    // after its end count as never written.
    std::vector<std::u32string> Rows;
    // Counts the rows lost at the top until the reader clears the events. Clearing the screen does
    // not touch it.
    std::int64_t ScrolledSinceClear = 0;
    // Goes up with each change made through the methods below, so that a reader can see whether
    // the console changed between two looks.
    std::uint64_t Stamp = 0;
    bool Tracker = true;
    // Runs before every buffer information read (a console changing under the reader).
    std::function<void()> BeforeInfo;

    FakeScreen(int width, int height) : Width(width), Height(height), Rows(std::size_t(height)) {}

    // Replaces the cursor's whole row instead of appending to it, and does not cut the text to the
    // width.
    void Write(const std::u32string& text)
    {
        Rows[std::size_t(CursorRow)] = text;
        CursorColumn = int(text.size());
        ++Stamp;
    }
    // Above the last row the cursor just moves down. On the last row it stays, the top row is
    // dropped and an empty one is added. With a height of 6, five new lines bring the cursor to
    // row 5 and the sixth is the first to scroll.
    void NewLine()
    {
        CursorColumn = 0;
        ++Stamp;
        if (CursorRow < Height - 1) {
            ++CursorRow;
            return;
        }
        Rows.erase(Rows.begin());
        Rows.emplace_back();
        ++ScrolledSinceClear;
    }
    void Print(const std::u32string& text)
    {
        Write(text);
        NewLine();
    }
    // Puts the cursor back at the top without counting scrolled rows, because cleared rows did not
    // leave through the top.
    void Clear()
    {
        Rows.assign(std::size_t(Height), {});
        CursorRow = CursorColumn = 0;
        ++Stamp;
    }
    // Cuts rows that are too long for the new width, but does not wrap them onto further rows.
    void Resize(int width)
    {
        Width = width;
        for (std::u32string& row : Rows)
            if (int(row.size()) > width)
                row.resize(std::size_t(width));
        ++Stamp;
    }
};

class FakeSource final : public ConsoleScreenSource
{
public:
    explicit FakeSource(FakeScreen& screen) : m_screen(screen) {}

    ConsoleBufferInfo GetBufferInfo() override
    {
        // The hook runs before the values are taken, so the information returned already shows its
        // change.
        if (m_screen.BeforeInfo)
            m_screen.BeforeInfo();
        // The visible window is four rows high and ends at the cursor once there is room: with the
        // cursor on row 5 it covers rows 2 to 5, on row 1 it covers 0 to 3.
        const int top = std::max(0, m_screen.CursorRow - 3);
        return {m_screen.Width, m_screen.Height, m_screen.CursorColumn, m_screen.CursorRow, top, top + 3};
    }
    ConsoleRowsRect ReadCells(const ConsoleRowsRect& rect, std::vector<ConsoleCell>& cells) override
    {
        // When the width no longer fits, the cells are left alone and the real width is returned,
        // which tells the caller that its request is out of date.
        if (rect.Width != m_screen.Width)
            return {rect.Top, rect.Count, m_screen.Width};
        // Cells lie row after row, so row r and column c are found at r times the width plus c.
        // Those past a row's text keep their default value.
        cells.assign(std::size_t(rect.Count * rect.Width), ConsoleCell {});
        for (int r = 0; r < rect.Count; ++r) {
            const std::u32string& row = m_screen.Rows[std::size_t(rect.Top + r)];
            for (int c = 0; c < int(row.size()) && c < rect.Width; ++c)
                cells[std::size_t(r * rect.Width + c)].Char = row[std::size_t(c)];
        }
        return rect;
    }
    bool HasTracker() const override { return m_screen.Tracker; }
    // Reading does not reset anything: the scrolled rows go on adding up until ClearEvents is
    // called.
    ConsoleEventBatch ReadEvents(int) override
    {
        ConsoleEventBatch batch;
        batch.ScrolledRows = m_screen.ScrolledSinceClear;
        batch.ScrollEvents = std::int32_t(m_screen.ScrolledSinceClear);
        batch.FirstScrollDelta = m_screen.ScrolledSinceClear > 0 ? -1 : 0;
        batch.EventStamp = m_screen.Stamp;
        return batch;
    }
    void ClearEvents() override { m_screen.ScrolledSinceClear = 0; }

private:
    FakeScreen& m_screen;
};

// Leaves out the wrap flag, for tests that care only about which rows are reported.
std::vector<QString> ConsoleTexts(const std::vector<ConsoleScreenRow>& rows)
{
    std::vector<QString> texts;
    for (const ConsoleScreenRow& row : rows)
        texts.push_back(row.Text);
    return texts;
}

std::vector<QString> ConsoleLines(std::initializer_list<const char*> lines)
{
    std::vector<QString> texts;
    for (const char* line : lines)
        texts.push_back(QString::fromUtf8(line));
    return texts;
}

// The row under the cursor may still change, so it is held back until the cursor leaves it. A read
// that finds no rows still records a snapshot.
TEST(ConsoleScreenBufferTest, EmptyConsoleGivesAnEmptyFirstReadAndTheCursorRowWaitsUntilLeft)
{
    FakeScreen screen(10, 8);
    ConsoleScreenBuffer buffer(std::make_unique<FakeSource>(screen));
    EXPECT_TRUE(buffer.ReadNewRows().empty());
    EXPECT_TRUE(buffer.Snapshot().has_value());

    screen.Write(U"prompt$");
    EXPECT_TRUE(buffer.ReadNewRows().empty()) << "the cursor's row is not reported";
    screen.NewLine();
    screen.Print(U"out");
    EXPECT_EQ(ConsoleTexts(buffer.ReadNewRows()), ConsoleLines({"prompt$", "out"}));
    EXPECT_TRUE(buffer.ReadNewRows().empty());
}

// A row may continue on the next one when it is filled to its last cell or short of it by just
// that cell. The single blank at the end is then kept, since it may be a space inside a wrapped
// line. Two or more trailing blanks mean that the line ended there, and they are removed.
TEST(ConsoleScreenBufferTest, RowsKeepTheWrapMarkerRules)
{
    struct Case
    {
        const char* Name;
        // The case with a zero character gives its length, as a plain literal would end the string
        // at that character.
        std::u32string Cells; // width 6; 0 is a cell never written
        QString Text;
        bool MayWrap;
    };
    const Case cases[] = {
        {"full row", U"abcdef", QStringLiteral("abcdef"), true},
        {"full but for its last cell", U"abcde", QStringLiteral("abcde "), true},
        {"full row ending in a blank keeps it", U"abcde ", QStringLiteral("abcde "), true},
        {"two trailing blanks", U"abcd  ", QStringLiteral("abcd"), false},
        {"short row", U"ab", QStringLiteral("ab"), false},
        {"empty row", U"", QString(), false},
        {"blank row", U"      ", QString(), false},
        {"NUL, CR and LF are blanks", std::u32string(U"a\0b\rc\n", 6), QStringLiteral("a b c "), true},
    };
    for (const Case& c : cases) {
        // All six cells start at their default, so a text shorter than the width leaves its last
        // cells unwritten.
        std::vector<ConsoleCell> cells(6);
        for (std::size_t i = 0; i < c.Cells.size(); ++i)
            cells[i].Char = c.Cells[i];
        const ConsoleScreenRow row = ConsoleScreenBuffer::RowFromCells(cells.data(), 6);
        EXPECT_EQ(row, (ConsoleScreenRow {c.Text, c.MayWrap})) << c.Name << ": " << row.ToString().toStdString();
    }
    // The right half of a double-width character is no cell of its own.
    std::vector<ConsoleCell> wide(4);
    // Four cells yield three characters: the second cell is skipped, and the row still counts as
    // full because its last cell holds a character.
    wide[0].Char = U'界';
    wide[1].TrailingHalf = true;
    wide[2].Char = U'x';
    wide[3].Char = U'y';
    EXPECT_EQ(ConsoleScreenBuffer::RowFromCells(wide.data(), 4), (ConsoleScreenRow {QStringLiteral("界xy"), true}));
}

TEST(ConsoleScreenBufferTest, ClearingTheScreenReportsNothingOld)
{
    FakeScreen screen(10, 8);
    ConsoleScreenBuffer buffer(std::make_unique<FakeSource>(screen));
    screen.Print(U"one");
    screen.Print(U"two");
    EXPECT_EQ(ConsoleTexts(buffer.ReadNewRows()), ConsoleLines({"one", "two"}));
    screen.Clear();
    // The cursor is back on row 0 with nothing above it, so neither the old rows nor empty ones
    // are reported.
    EXPECT_TRUE(buffer.ReadNewRows().empty());
    screen.Print(U"three");
    EXPECT_EQ(ConsoleTexts(buffer.ReadNewRows()), ConsoleLines({"three"}));
}

// Once the buffer is full the cursor no longer moves, so its position says nothing about new
// output. With identical lines the texts do not tell either, and the count of scrolled rows has
// to.
TEST(ConsoleScreenBufferTest, AFullBufferReportsEveryRowThatScrollsInRepeatsIncluded)
{
    struct Case
    {
        const char* Name;
        std::vector<std::u32string> Printed;
    };
    const Case cases[] = {
        {"one line", {U"x1"}},
        {"several lines", {U"a", U"b", U"c"}},
        {"identical lines", {U"same", U"same", U"same", U"same"}},
        {"more lines than the buffer holds", {U"1", U"2", U"3", U"4", U"5", U"6", U"7", U"8", U"9", U"10"}},
    };
    for (const Case& c : cases) {
        FakeScreen screen(10, 6);
        ConsoleScreenBuffer buffer(std::make_unique<FakeSource>(screen));
        // Fill the buffer: the cursor sits on its last row from now on.
        for (int i = 0; i < 8; ++i)
            screen.Print(U"same");
        // The result is dropped on purpose: this read only makes the filling known, so that the
        // polls below see just their own lines.
        buffer.ReadNewRows();
        ASSERT_EQ(screen.CursorRow, screen.Height - 1);
        // The second poll prints the same lines again over a screen that already shows them, and
        // they must be reported as new once more.
        for (int poll = 0; poll < 2; ++poll) {
            for (const std::u32string& line : c.Printed)
                screen.Print(line);
            std::vector<QString> expected;
            // Rows above the cursor: at most the buffer's height less the cursor row.
            const std::size_t shown = std::min<std::size_t>(c.Printed.size(), std::size_t(screen.Height - 1));
            // Ten lines on six rows leave five above the cursor, so the expected rows are "6" to
            // "10"; the earlier ones scrolled out unread.
            for (std::size_t i = c.Printed.size() - shown; i < c.Printed.size(); ++i)
                expected.push_back(QString::fromStdU32String(c.Printed[i]));
            EXPECT_EQ(ConsoleTexts(buffer.ReadNewRows()), expected) << c.Name << ", poll " << poll;
        }
    }
}

// After a change of width the reader finds "alpha" and "beta" again at the top. They match the
// rows already reported, so only "gamma" is new.
TEST(ConsoleScreenBufferTest, AResizeRereadsFromTheTopAndFindsTheOverlap)
{
    FakeScreen screen(10, 8);
    ConsoleScreenBuffer buffer(std::make_unique<FakeSource>(screen));
    screen.Print(U"alpha");
    screen.Print(U"beta");
    EXPECT_EQ(ConsoleTexts(buffer.ReadNewRows()), ConsoleLines({"alpha", "beta"}));
    screen.Resize(12);
    screen.Print(U"gamma");
    EXPECT_EQ(ConsoleTexts(buffer.ReadNewRows()), ConsoleLines({"gamma"}));
    EXPECT_EQ(buffer.Snapshot()->Width, 12);
}

// A reading counts only if the console stayed the same while it was taken. A failed one must leave
// the snapshot and the previous rows as they were, or the next good read would lose or repeat
// rows.
TEST(ConsoleScreenBufferTest, InconsistentReadsGiveNothingAndKeepTheState)
{
    FakeScreen screen(10, 8);
    ConsoleScreenBuffer buffer(std::make_unique<FakeSource>(screen));
    screen.Print(U"first");
    ASSERT_EQ(ConsoleTexts(buffer.ReadNewRows()), ConsoleLines({"first"}));
    // These are copies, so the comparison after the failed read is with the earlier state.
    const auto snapshot = buffer.Snapshot();
    const auto previous = buffer.PreviousRows();

    screen.Print(U"second");
    int infoReads = 0;
    // Every read sees another change: no attempt can prove what it read.
    screen.BeforeInfo = [&] {
        // Moves the stamp on each look at the buffer information, so the looks within one attempt
        // never agree.
        ++infoReads;
        ++screen.Stamp;
    };
    EXPECT_TRUE(buffer.ReadNewRows().empty());
    // Two looks for each attempt, and the reader gives up after the last attempt.
    EXPECT_EQ(infoReads, 2 * ConsoleScreenBuffer::Attempts);
    EXPECT_EQ(buffer.Snapshot(), snapshot);
    EXPECT_EQ(buffer.PreviousRows(), previous);

    // An empty function switches the hook off. "second" is still reported, which shows that the
    // failed read did not mark it as seen.
    screen.BeforeInfo = nullptr;
    EXPECT_EQ(ConsoleTexts(buffer.ReadNewRows()), ConsoleLines({"second"}));
}

// The boundary is the index of the first new row, found by looking for the previously reported
// rows in the present ones; -1 means that none was found.
TEST(ConsoleScreenBufferTest, FindBoundaryCases)
{
    FakeScreen screen(10, 8);
    ConsoleScreenBuffer buffer(std::make_unique<FakeSource>(screen));
    // The rows are built as unable to wrap, the same as "a" and "b" read from a ten-column screen,
    // so that they compare equal.
    const auto rows = [](std::initializer_list<const char*> texts) {
        std::vector<ConsoleScreenRow> result;
        for (const char* text : texts)
            result.push_back({QString::fromUtf8(text), false});
        return result;
    };
    // No previous rows: everything is new.
    EXPECT_EQ(buffer.FindBoundary(rows({"a", "b"}), 0, std::nullopt), 0);
    // Makes "a" and "b" the previous rows, the run that the cases below search for.
    screen.Print(U"a");
    screen.Print(U"b");
    buffer.ReadNewRows();
    ASSERT_EQ(ConsoleTexts(buffer.PreviousRows()), ConsoleLines({"a", "b"}));
    struct Case
    {
        const char* Name;
        std::vector<ConsoleScreenRow> Rows;
        int First;
        // The number of rows at the end that should be new, where it is known. With five rows and
        // 2 expected the boundary is 3, and with three unknown rows and 1 expected it is 2.
        std::optional<int> Expected;
        int Boundary;
    };
    // Without a count, the last run decides: in a, b, a, b, c only "c" is new. If just the end of
    // the previous rows is still there, as in b, z, that part is enough and the boundary is 1.
    const Case cases[] = {
        {"after the run", rows({"a", "b", "c"}), 0, std::nullopt, 2},
        {"the expected count confirmed", rows({"x", "a", "b", "c", "d"}), 1, 2, 3},
        {"the last run wins", rows({"a", "b", "a", "b", "c"}), 0, std::nullopt, 4},
        {"a repeated block while nothing moved", rows({"a", "b", "a", "b"}), 0, 0, 4},
        {"not found past the top: read from row 0", rows({"q", "r"}), 3, std::nullopt, -1},
        {"not found with a tracker: the expected count", rows({"q", "r", "s"}), 0, 1, 2},
        {"an overlap at the start", rows({"b", "z"}), 0, std::nullopt, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buffer.FindBoundary(c.Rows, c.First, c.Expected), c.Boundary) << c.Name;
}

} // namespace
} // namespace Velkaris::Testing
