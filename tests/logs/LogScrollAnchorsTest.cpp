/*
 * Checks three parts of replacing a loaded block of log rows by a neighbouring one: choosing the
 * rows to keep, moving the selection to the new text positions, and reading a block around the
 * kept rows. The first two run over tables of plain values, the third over generated files. All
 * three share a ScrollOverlap: a row number, then the start and end of the kept text. Going
 * forward the number is the first kept row; going backward it is how many rows from the top are
 * kept. Text positions count two characters for a line break, even where the file has one byte.
 */
#include "LogTestFile.h"

#include "logs/LogScrollAnchors.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace Velkaris::Testing {
namespace {

using namespace Demo::Logs;

struct ScrollRow
{
    int Length = 0;
    // True when the row carries on the line of the row before it, so no break is counted between
    // them. With lengths 4, 4, 4, 4 and the middle two set, the rows start at 0, 4, 8 and 14.
    bool Within = false;
};

ScrollOverlap Overlap(const std::vector<ScrollRow>& rows, TextScrollAnchor text, bool forward,
                      std::optional<std::pair<int, int>> selection, bool dragging, std::function<bool(int, int)> fits)
{
    return FindScrollOverlap(
        rows, text, forward, selection, dragging, [](const ScrollRow& row) { return row.Length; },
        [](const ScrollRow& row) { return row.Within; }, fits);
}

TEST(LogScrollAnchors, TheKeptRowsSurroundTheVisibleTextAndTheSelectionWithinTheLimits)
{
    const auto always = [](int, int) { return true; };
    // Ten rows of 5 characters: row i starts at 7 × i.
    const std::vector<ScrollRow> ten(10, ScrollRow{5, false});
    struct Case
    {
        const char* name;
        std::vector<ScrollRow> rows;
        TextScrollAnchor text;
        bool forward;
        std::optional<std::pair<int, int>> selection;
        bool dragging;
        // Asked with a row index first. In the backward limit case it accepts 0 to 2, so three
        // rows stay and the text ends at 2 × 7 + 5 = 19.
        std::function<bool(int, int)> fits;
        ScrollOverlap expected;
    };
    const std::vector<Case> cases = {
        {"no rows", {}, {}, true, std::nullopt, false, always, {0, 0, 0}},
        {"one row, forward", {{12, false}}, {0, 0}, true, std::nullopt, false, always, {0, 0, 12}},
        {"one row, backward", {{12, false}}, {0, 0}, false, std::nullopt, false, always, {1, 0, 12}},
        // Forward keeps from the row holding the first visible character to the end.
        {"forward from the first visible row", ten, {22, 50}, true, std::nullopt, false, always, {3, 21, 68}},
        // Backward keeps up to the row holding the last visible line's start.
        {"backward up to the last visible row", ten, {0, 15}, false, std::nullopt, false, always, {3, 0, 19}},
        {"a selection above the view is kept", ten, {50, 60}, true, std::make_pair(8, 9), false, always, {1, 7, 68}},
        {"an empty selection counts only while dragging", ten, {50, 60}, true, std::make_pair(8, 8), false, always,
         {7, 49, 68}},
        {"an empty selection of a drag counts", ten, {50, 60}, true, std::make_pair(8, 8), true, always, {1, 7, 68}},
        // Limits: forward drops rows from the top until the rest fits.
        {"forward limit", ten, {0, 60}, true, std::nullopt, false, [](int k, int) { return 10 - k <= 4; }, {6, 42, 68}},
        {"the last row is kept even when it alone breaks the limit", ten, {0, 60}, true, std::nullopt, false,
         [](int, int) { return false; }, {9, 63, 68}},
        {"backward limit", ten, {0, 60}, false, std::nullopt, false, [](int k, int) { return k < 3; }, {3, 0, 19}},
        {"the first row is kept even when it breaks the limit", ten, {0, 60}, false, std::nullopt, false,
         [](int, int) { return false; }, {1, 0, 5}},
        // A piece that carries on a line has no break before it.
        {"pieces of one line", {{4, false}, {4, true}, {4, true}, {4, false}}, {5, 5}, true, std::nullopt, false, always,
         {1, 4, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Overlap(c.rows, c.text, c.forward, c.selection, c.dragging, c.fits), c.expected);
    }
}

TEST(LogScrollAnchors, TheSelectionMovesWithTheKeptRowsOrIsDroppedOrRefusedWhileDragging)
{
    // Text positions 100 to 400 are kept, so a selection reaching 50 is partly outside.
    const ScrollOverlap keep{2, 100, 400};
    struct Case
    {
        const char* name;
        ScrollSelection current;
        bool hasSelection;
        bool dragging;
        // Leads to a refusal only together with dragging; without a drag the selection is shifted
        // as usual.
        bool tooLarge;
        // Empty means the move is refused, which differs from a selection that is dropped but
        // still gives a result.
        std::optional<KeptScrollSelection> expected;
    };
    const std::vector<Case> cases = {
        {"nothing selected", {150, 150, 150}, false, false, false, KeptScrollSelection{}},
        {"inside the kept rows: shifted", {300, 120, 300}, true, false, false, KeptScrollSelection{true, {200, 20, 200}}},
        {"made upwards: order kept", {120, 300, 120}, true, false, false, KeptScrollSelection{true, {20, 200, 20}}},
        {"partly outside: dropped, caret at the start", {150, 50, 150}, true, false, false,
         KeptScrollSelection{true, {0, 0, 0}}},
        {"partly outside while dragging: refused", {150, 50, 150}, true, true, false, std::nullopt},
        {"a block too large while dragging: refused", {300, 120, 300}, true, true, true, std::nullopt},
        {"a block too large without a drag still keeps it", {300, 120, 300}, true, false, true,
         KeptScrollSelection{true, {200, 20, 200}}},
        {"a drag without a selection yet", {150, 150, 150}, false, true, false, KeptScrollSelection{true, {50, 50, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shift of -100 moves the start of the kept text to 0, so 300 becomes 200 and 120
        // becomes 20.
        const std::optional<KeptScrollSelection> kept =
            TryKeepScrollSelection(c.current, c.hasSelection, c.dragging, keep, -100, c.tooLarge);
        // Must stop the test on a mismatch: the checks below read the expected value whenever a
        // result exists.
        ASSERT_EQ(kept.has_value(), c.expected.has_value());
        if (kept) {
            // Also true for a dropped selection, whose positions are then all 0.
            EXPECT_EQ(kept->HasSelection, c.expected->HasSelection);
            EXPECT_EQ(kept->Selection, c.expected->Selection);
        }
    }
}

// "L00001\n" …: seven bytes a line.
QByteArray AnchorLines(int count)
{
    QByteArray bytes;
    // Padding to five digits gives every line the same size up to 99999, so line n starts at byte
    // 7 × (n - 1). The offsets in the test below depend on this.
    for (int i = 1; i <= count; ++i)
        bytes += QByteArray("L") + QByteArray::number(i).rightJustified(5, '0') + '\n';
    return bytes;
}

TEST(LogScrollAnchors, AScrolledBlockHoldsTheKeptRowsUnchangedOrSaysSo)
{
    LogTestFile file(AnchorLines(1000), Demo::TextEncodingKind::Utf8);
    const std::stop_token none;
    const LogPage page = file.Reader().ReadPage(FileOffset(7 * 80), 80, 16384, 131072, none);
    ASSERT_EQ(page.RowList().size(), 80u);

    // Forward from row 60 (text position 60 × 8): 20 kept rows and 80 new ones.
    ScrollAnchor forward;
    forward.Page = page;
    forward.Forward = true;
    // Each row takes 8 text positions, six characters and the break. The end, 638, leaves out the
    // break after the last row.
    forward.Keep = {60, 60 * 8, 80 * 8 - 2};
    forward.Text.First = 60 * 8 + 3;
    const auto [next, position] = ReadScrolledPage(file.Reader(), forward, 0, none);
    ASSERT_EQ(next.RowList().size(), 100u);
    EXPECT_EQ(next.RowList().front().Text, QStringLiteral("L00141"));
    // The first visible character was at 483 and the kept text began at 480, so it is now at 3.
    EXPECT_EQ(position, 3);

    // Backward keeping the first 30 rows: the rows before come first.
    ScrollAnchor backward;
    backward.Page = page;
    backward.Forward = false;
    backward.Keep = {30, 0, 30 * 8 - 2};
    backward.Text.First = 16;
    const auto [before, at] = ReadScrolledPage(file.Reader(), backward, 0, none);
    ASSERT_FALSE(before.RowList().empty());
    // How many rows come before the old page is left to the reader, so it is worked out from the
    // byte distance.
    const int lead = int((page.StartOffset - before.StartOffset).Value / 7);
    EXPECT_EQ(before.RowList()[std::size_t(lead)].Text, QStringLiteral("L00081"));
    EXPECT_EQ(at, lead * 8 + 16);

    // Below the hidden part nothing is read.
    const auto [hidden, hiddenAt] = ReadScrolledPage(file.Reader(), backward, 7 * 60, none);
    EXPECT_EQ(hidden.StartOffset.Value, 7 * 60);
    // Starting at byte 420 puts (560 - 420) / 7 = 20 rows in front, which moves position 16 to
    // 176.
    EXPECT_EQ(hiddenAt, 20 * 8 + 16);

    // Rows that changed on disk are not the kept rows: the block is shown at its end.
    LogTestFile other(AnchorLines(1000).replace("L00150", "X00150"), Demo::TextEncodingKind::Utf8);
    // The replaced line has the same length, so the offsets still agree and only the text differs.
    // It is row 69, among the kept rows 60 to 79.
    EXPECT_EQ(ReadScrolledPage(other.Reader(), forward, 0, none).second, -1);
}

} // namespace
} // namespace Velkaris::Testing
