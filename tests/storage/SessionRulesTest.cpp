/*
 * Feeds session records built in memory to the rules that turn saved values into usable ones: the
 * encoding to read a tab with, the selection to set in its text, and the groups and ratios of a
 * split layout. The first two tests walk tables whose rows pair a tab with its expected results,
 * and the third queries one small layout tree. The tests share no state and touch no files, so
 * they can run in any order.
 */
#include "platform/Record.h"
#include "storage/SessionRules.h"

#include <gtest/gtest.h>

using namespace Velkaris::Demo;
using Platform::With;

// Detection and a fixed encoding exclude each other here: rows that detect expect no encoding for
// either the document or the log.
TEST(SessionTabRules, EncodingForReadingASavedTab)
{
    using E = TextEncodingKind;
    const Logs::LogTabState logWithEncoding{.Encoding = E::Utf16BigEndian};
    const struct {
        const char* name;
        SessionTab tab;
        bool detect;
        std::optional<E> document;
        std::optional<E> log;
    } cases[] = {
        {"new tab detects", SessionTab{.Encoding = E::Utf8}, true, std::nullopt, std::nullopt},
        {"old Windows-1251 tab keeps its encoding", SessionTab{.Encoding = E::Windows1251}, false, E::Windows1251, E::Windows1251},
        {"log state naming an encoding", SessionTab{.Encoding = E::Utf8, .Log = logWithEncoding}, false, E::Utf8, E::Utf16BigEndian},
        {"explicit detection wins", With(SessionTab{.Encoding = E::Windows1251}, [](SessionTab& t) { t.AutoDetectEncoding = true; }),
         true, std::nullopt, std::nullopt},
        {"user's choice with a different disk encoding",
         With(SessionTab{.Encoding = E::Utf8}, [](SessionTab& t) {
             // Set explicitly because a UTF-8 tab that leaves this field alone detects, as the
             // first row shows.
             t.AutoDetectEncoding = false;
             // The disk encoding decides only how the document is read; the log still follows the
             // tab's own encoding, UTF-8.
             t.DiskEncoding = E::Utf16LittleEndian;
         }),
         false, E::Utf16LittleEndian, E::Utf8},
    };
    // The trace puts the row's name in a failure message, and EXPECT lets the remaining rows run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SavedAutoDetectEncoding(c.tab), c.detect);
        EXPECT_EQ(SavedReadEncoding(c.tab), c.document);
        EXPECT_EQ(SavedLogReadEncoding(c.tab), c.log);
    }
}

TEST(SessionTabRules, SelectionIsFittedToTheRestoredText)
{
    const QString ascii = QStringLiteral("hello world");   // 11
    const QString cyrillic = QStringLiteral("яблоко");      // 6 characters, 12 bytes
    const QString emoji = QStringLiteral("a") + QString::fromUcs4(U"\U0001F600") + u'b'; // 4 units, 6 bytes
    auto tab = [](int start, int length, bool utf8 = false, bool reversed = false) {
        SessionTab t{.SelectionStart = start, .SelectionLength = length, .Reversed = reversed};
        t.SelectionUsesUtf8 = utf8;
        return t;
    };
    // For UTF-8 tabs both ends are converted, and the length is their difference. Start 3, length
    // 2 in the Cyrillic text gives bytes 3 and 5, each inside a two-byte character, so they fall
    // back to indexes 1 and 2: length 1. In the overflow row the end, 2 + 2147483647, exceeds a
    // 32-bit int and must still clamp to 6, giving 6 - 1 = 5.
    const struct {
        const char* name;
        SessionTab tab;
        QString text;
        RestoredSelection expected;
    } cases[] = {
        {"inside", tab(2, 3), ascii, {2, 3, false}},
        {"runs past the end", tab(8, 10), ascii, {8, 3, false}},
        {"starts past the end", tab(20, 5), ascii, {11, 0, false}},
        {"negative start and length", tab(-4, -2), ascii, {0, 0, false}},
        {"backwards", tab(1, 2, false, true), ascii, {1, 2, true}},
        {"UTF-8 offsets", tab(2, 4, true), cyrillic, {1, 2, false}},
        {"UTF-8 offset inside a character", tab(3, 2, true), cyrillic, {1, 1, false}},
        {"UTF-8 offset past the end", tab(10, 100, true), cyrillic, {5, 1, false}},
        {"UTF-8 across a surrogate pair", tab(1, 4, true), emoji, {1, 2, false}},
        {"UTF-8 inside a surrogate pair", tab(3, 3, true), emoji, {1, 3, false}},
        {"UTF-8 length overflowing 32 bits", tab(2, 2147483647, true), cyrillic, {1, 5, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RestoredSelection got = RestoreSelection(c.tab, c.text);
        EXPECT_EQ(got.Start, c.expected.Start);
        EXPECT_EQ(got.Length, c.expected.Length);
        EXPECT_EQ(got.CaretAtStart, c.expected.CaretAtStart);
    }
    // U+FFFD takes three bytes in UTF-8, so byte 3 is where the x begins, at index 1.
    EXPECT_EQ(Utf8IndexToUtf16(QString(QString(QChar(0xD800)) + u'x'), 3), 1); // an unpaired half counts as U+FFFD
    EXPECT_EQ(Utf8IndexToUtf16(cyrillic, -1), 0);
}

TEST(SessionRules, LayoutTreeIsReadInPreOrder)
{
    auto leaf = [](std::int64_t group, std::vector<std::int64_t> tabs, std::optional<std::int64_t> active) {
        return std::make_shared<const WorkspaceLayout>(WorkspaceLayout{.GroupId = group, .Tabs = std::move(tabs), .ActiveTab = active});
    };
    // 1 (split) -> 2 (split) -> [3: tabs 10, 11], [4: tab 11]; second child 5: tab 12, none selected.
    const auto inner = std::make_shared<const WorkspaceLayout>(
        WorkspaceLayout{.GroupId = 2, .Split = QStringLiteral("Vertical"), .Ratio = 0.95, .First = leaf(3, {10, 11}, 11), .Second = leaf(4, {11}, 11)});
    const WorkspaceLayout root{.GroupId = 1, .Split = QStringLiteral("vertical"), .Ratio = 0, .First = inner, .Second = leaf(5, {12}, std::nullopt)};

    EXPECT_EQ(FindSavedGroup(root, 11), 3); // in two leaves: the first in pre-order
    EXPECT_EQ(FindSavedGroup(root, 12), 5);
    EXPECT_EQ(FindSavedGroup(root, 99), std::nullopt);
    EXPECT_EQ(FindSavedSelection(root, 4), 11);
    // Group 5 exists without an active tab and group 42 does not exist; both give the same empty
    // result.
    EXPECT_EQ(FindSavedSelection(root, 5), std::nullopt);
    EXPECT_EQ(FindSavedSelection(root, 42), std::nullopt);
    // The highest id belongs to a leaf, so looking at split nodes alone would give 2.
    EXPECT_EQ(MaxGroupId(root), 5);

    EXPECT_FALSE(IsVerticalSplit(root)); // lower case is not "Vertical"
    EXPECT_TRUE(IsVerticalSplit(*inner));
    // Ratios are held within 0.1 to 0.9: the saved 0 rises to 0.1 and 0.95 drops to 0.9.
    EXPECT_EQ(RestoredSplitRatio(root), 0.1);
    EXPECT_EQ(RestoredSplitRatio(*inner), 0.9);
    EXPECT_EQ(RestoredSplitRatio(WorkspaceLayout{}), 0.5);
    EXPECT_TRUE(root.IsSplit());
    // A node with only one child does not count as split.
    EXPECT_FALSE(WorkspaceLayout{.First = inner}.IsSplit());
}
