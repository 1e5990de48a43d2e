#include "tools/ConsoleScreenBuffer.h"
#include "tools/TerminalScreen.h"

#include <gtest/gtest.h>

#include <string>

namespace Velkaris::Testing {
namespace {

using Demo::Tools::ConsoleCell;
using Demo::Tools::ConsoleScreenBuffer;
using Demo::Tools::TerminalScreen;

QString RingRowText(const TerminalScreen& screen, int row)
{
    std::vector<ConsoleCell> cells;
    screen.ReadRing(row, 1, cells);
    return ConsoleScreenBuffer::RowFromCells(cells.data(), screen.Columns()).Text;
}

// What a capture reads of a terminal: every line in the order written, whether the lines
// went through the screen model one by one or around it in long bursts, with the rows that
// left the ring's top counted.
TEST(ConsoleScreenRing, HoldsTheLastRowsInOrderHoweverTheyArrived)
{
    constexpr int total = 20'030;
    for (const int chunk : {1, 5'000, 12'000, 20'000}) {
        TerminalScreen screen(24, 120);
        // The first lines fill the screen through the model; the rest come in chunks.
        std::string text;
        for (int i = 1; i <= total; ++i) {
            text += "line " + std::to_string(i) + "\r\n";
            if (i <= 30 ? i == 30 : (i - 30) % chunk == 0 || i == total) {
                screen.Feed(text.data(), text.size());
                text.clear();
            }
        }
        const TerminalScreen::RingState ring = screen.Ring();
        EXPECT_EQ(ring.Info.Height, TerminalScreen::RingRows);
        EXPECT_EQ(ring.Info.Width, 120);
        EXPECT_EQ(ring.Info.CursorRow, TerminalScreen::RingRows - 1) << chunk;
        EXPECT_EQ(ring.Info.WindowBottom, TerminalScreen::RingRows - 1);
        EXPECT_EQ(ring.RowsLeftTop, std::uint64_t(total - (TerminalScreen::RingRows - 1))) << chunk;
        for (const int row : {0, 1, 4'000, 8'976, 8'977, 8'999}) {
            const int line = total - (TerminalScreen::RingRows - 1) + 1 + row;
            EXPECT_EQ(RingRowText(screen, row), QStringLiteral("line %1").arg(line)) << "chunk " << chunk << ", row " << row;
        }
        EXPECT_TRUE(RingRowText(screen, TerminalScreen::RingRows - 1).isEmpty()) << "the cursor's row";
    }
}

TEST(ConsoleScreenRing, ClearingWithTheSavedLinesEmptiesTheRing)
{
    TerminalScreen screen(24, 120);
    std::string text;
    for (int i = 1; i <= 100; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    screen.Feed(text.data(), text.size());
    ASSERT_EQ(screen.Ring().Info.CursorRow, 100);
    const std::uint64_t stamp = screen.Ring().Stamp;

    const std::string clear = "\x1b[H\x1b[2J\x1b[3J";
    screen.Feed(clear.data(), clear.size());
    const TerminalScreen::RingState ring = screen.Ring();
    EXPECT_EQ(ring.Info.CursorRow, 0);
    EXPECT_EQ(ring.Info.WindowTop, 0);
    EXPECT_TRUE(RingRowText(screen, 0).isEmpty());
    EXPECT_NE(ring.Stamp, stamp) << "every change moves the stamp";
    EXPECT_EQ(ring.RowsLeftTop, 0u) << "cleared rows did not scroll out";
}

} // namespace
} // namespace Velkaris::Testing
