/*
 * Compares an immutable text rope with plain strings: its line table, building from blocks, edits,
 * readers and range checks. Helpers work out the expected lines straight from the text and build
 * ropes out of many blocks, so that lookups have to cross chunk borders. An edit returns a new
 * rope, and the tests hold on to the old one to show that it keeps its text.
 */
#include "textedit/document/TextRope.h"

#include <gtest/gtest.h>

#include <QString>

#include <stdexcept>
#include <vector>

namespace Velkaris::TextEdit {
namespace {

struct LineRow
{
    int offset;
    int totalLength;
    int delimiterLength;
};

// The line table a text must have: a line ends after each LF; CR LF is one delimiter.
std::vector<LineRow> ExpectedLines(const QString& text)
{
    std::vector<LineRow> lines;
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n') {
            // The first condition avoids reading before the text when it begins with LF.
            const int delimiter = (i > start && text[i - 1] == u'\r') ? 2 : 1;
            lines.push_back({start, i + 1 - start, delimiter});
            start = i + 1;
        }
    }
    // The last line has no delimiter and is added even when empty: an empty text has one line, and
    // "a\n\n" has three.
    lines.push_back({start, static_cast<int>(text.size()) - start, 0});
    return lines;
}

void ExpectLineTable(const TextRope& rope, const QString& text)
{
    const auto expected = ExpectedLines(text);
    ASSERT_EQ(rope.LineCount(), static_cast<int>(expected.size()));
    for (int n = 1; n <= rope.LineCount(); ++n) {
        const LineRow& row = expected[static_cast<std::size_t>(n - 1)];
        const DocumentLine line = rope.GetLineByNumber(n);
        ASSERT_EQ(line.LineNumber(), n);
        ASSERT_EQ(line.Offset(), row.offset) << "line " << n;
        ASSERT_EQ(line.TotalLength(), row.totalLength) << "line " << n;
        ASSERT_EQ(line.DelimiterLength(), row.delimiterLength) << "line " << n;
        ASSERT_EQ(line.EndOffset(), row.offset + row.totalLength - row.delimiterLength);
        // Every offset of the line, including the one after its delimiter on the last line,
        // finds the line.
        const int last = n == rope.LineCount() ? row.offset + row.totalLength : row.offset + row.totalLength - 1;
        // Checks first, middle and last offset; on an empty last line the three are the same.
        for (int offset : {row.offset, (row.offset + last) / 2, last})
            ASSERT_EQ(rope.GetLineByOffset(offset).LineNumber(), n) << "offset " << offset;
    }
}

// A rope of many leaves: blocks of 1,500 units are kept as chunks of their own.
TextRope BuildFromBlocks(const QString& text, int blockSize)
{
    TextRopeBuilder builder;
    // Blocks are cut without regard to line ends, so a CR LF pair may be split between two of
    // them. The last block may be shorter, as mid stops at the end of the text.
    for (int i = 0; i < text.size(); i += blockSize)
        builder.Append(text.mid(i, blockSize));
    return builder.Build();
}

QString SampleText(int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i) {
        // The padding of 0 to 16 units varies the line lengths, and one line in five ends in CR
        // LF, so a wrong offset or delimiter cannot hide behind regular rows.
        text += QStringLiteral("line %1 ").arg(i) + QString(i % 17, u'x');
        text += (i % 5 == 0) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    }
    return text;
}

TEST(TextRope, LineTableMatchesTheTextForEdgeCases)
{
    // A CR without a following LF ends no line: "\r" is one line of length 1, and "\r\r\n" is a
    // line of length 3 with a delimiter of 2, followed by an empty line.
    const QString cases[] = {
        QString(), QStringLiteral("\n"), QStringLiteral("abc"), QStringLiteral("a\r\nb"), QStringLiteral("\r"),
        QStringLiteral("a\n\n"), QStringLiteral("\r\r\n"), QStringLiteral("\r\n\r\n"), QStringLiteral("a\rb\n"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        const TextRope rope(text);
        EXPECT_EQ(rope.Text(), text);
        ExpectLineTable(rope, text);
    }
}

TEST(TextRope, BlocksBuildOneTextWithoutCopyingLargeBlocks)
{
    const QString text = SampleText(3000);
    const TextRope rope = BuildFromBlocks(text, 1500);
    EXPECT_EQ(rope.TextLength(), text.size());
    EXPECT_EQ(rope.Text(), text);
    EXPECT_TRUE(rope.CheckInvariants());
    ExpectLineTable(rope, text);

    // One large string is kept as it is: its text comes back without a copy.
    const TextRope whole(text);
    // Equal addresses prove that the buffer is shared. constData is needed because data on a
    // non-const string may detach it and make a copy.
    EXPECT_EQ(whole.Text().constData(), text.constData());
    // A block appended whole is shared too.
    TextRopeBuilder builder;
    builder.Append(text);
    EXPECT_EQ(builder.Build().Text().constData(), text.constData());
}

TEST(TextRope, CrLfSplitAcrossBlocksIsOneDelimiter)
{
    TextRopeBuilder builder;
    builder.Append(QString(2000, u'a') + u'\r');
    builder.Append(QStringView(u"\nb"));
    const TextRope rope = builder.Build();
    ASSERT_EQ(rope.LineCount(), 2);
    EXPECT_EQ(rope.GetLineByNumber(1).DelimiterLength(), 2);
    EXPECT_EQ(rope.GetLineByNumber(1).Length(), 2000);
    EXPECT_EQ(rope.GetLineByNumber(2).Offset(), 2002);
}

TEST(TextRope, SmallAppendsAreGatheredAndCopied)
{
    TextRopeBuilder builder;
    QString expected;
    for (int i = 0; i < 5000; ++i) {
        const QString piece = QStringLiteral("%1\n").arg(i);
        // The view points into a string that is destroyed at the end of this pass, so the builder
        // must have copied the characters by then.
        builder.Append(QStringView(piece));
        expected += piece;
    }
    const TextRope rope = builder.Build();
    EXPECT_EQ(rope.Text(), expected);
    ExpectLineTable(rope, expected);
}

TEST(TextRope, EditsLeaveTheOriginalUntouched)
{
    const QString text = SampleText(400);
    const TextRope original = BuildFromBlocks(text, 1500);
    const TextRope inserted = original.Inserted(100, QStringView(u"XY\nZ"));
    const TextRope removed = original.Removed(50, 3000);
    // The inserted rope is far longer than the 5 units it replaces.
    const TextRope replaced = original.Replaced(10, 5, TextRope(QString(5000, u'q')));

    EXPECT_EQ(original.Text(), text);
    EXPECT_EQ(inserted.Text(), QString(text).insert(100, u"XY\nZ"));
    EXPECT_EQ(removed.Text(), QString(text).remove(50, 3000));
    EXPECT_EQ(replaced.Text(), QString(text).replace(10, 5, QString(5000, u'q')));
    for (const TextRope* rope : {&inserted, &removed, &replaced})
        EXPECT_TRUE(rope->CheckInvariants());
    EXPECT_EQ(original.GetRange(1234, 777).Text(), text.mid(1234, 777));
    // Cuts the text at 999 and joins the halves again. ContentEquals has to agree on the text
    // however the pieces are divided.
    EXPECT_TRUE(TextRope::Concat(original.GetRange(0, 999), original.GetRange(999, text.size() - 999)).ContentEquals(original));
    EXPECT_FALSE(inserted.ContentEquals(original));
}

TEST(TextRope, TypingKeepsTheTreeBalanced)
{
    TextRope rope(SampleText(2000));
    // Each character goes in right after the previous one, as in typing, which loads one spot of
    // the tree 5000 times.
    for (int i = 0; i < 5000; ++i)
        rope = rope.Inserted(7777 + i, QStringView(u"k"));
    // The offset stays fixed because the text behind a removed unit moves up to it. Starting
    // halfway through the typed run, this removes exactly its second half.
    for (int i = 0; i < 2500; ++i)
        rope = rope.Removed(7777 + 2500, 1);
    EXPECT_TRUE(rope.CheckInvariants());
}

TEST(TextRope, ReaderReadsTheRangeInPieces)
{
    const QString text = SampleText(300);
    const TextRope rope = BuildFromBlocks(text, 1500);
    TextReader reader = rope.CreateReader(100, 4000);
    QString read;
    QChar buffer[7];
    // A read returns 0 at the end, which stops the loop. 4000 is not a multiple of 7, so a partly
    // filled buffer occurs as well.
    while (int n = reader.Read(buffer, 7))
        read.append(buffer, n);
    EXPECT_EQ(read, text.mid(100, 4000));
    // The single-character Read reports the end as -1, since 0 could be a character.
    EXPECT_EQ(reader.Read(), -1);

    TextReader second = rope.CreateReader(5, 10);
    // Peek does not advance: the Read after it returns the same unit, and 9 of the 10 remain for
    // ReadToEnd.
    EXPECT_EQ(second.Peek(), text[5].unicode());
    EXPECT_EQ(second.Read(), text[5].unicode());
    EXPECT_EQ(second.ReadToEnd(), text.mid(6, 9));
}

TEST(TextRope, NeighbourLinesStopAtTheEnds)
{
    const TextRope rope(QStringLiteral("a\nb\nc"));
    const DocumentLine first = rope.GetLineByNumber(1);
    // A missing neighbour is an empty optional, not an exception, unlike asking the rope for a
    // line number out of range.
    EXPECT_FALSE(first.PreviousLine().has_value());
    ASSERT_TRUE(first.NextLine().has_value());
    EXPECT_EQ(first.NextLine()->Offset(), 2);
    EXPECT_FALSE(rope.GetLineByNumber(3).NextLine().has_value());
    EXPECT_EQ(rope.GetLineByNumber(3).PreviousLine()->LineNumber(), 2);
}

TEST(TextRope, RangesOutsideTheTextThrow)
{
    // The text has 7 units in 2 lines. Characters exist at 0 to 6, and a range such as 5 + 3 = 8
    // already reaches too far.
    const TextRope rope(QStringLiteral("abc\ndef"));
    EXPECT_THROW(rope.GetCharAt(7), std::out_of_range);
    EXPECT_THROW(rope.GetCharAt(-1), std::out_of_range);
    EXPECT_THROW(rope.GetText(5, 3), std::out_of_range);
    EXPECT_THROW(rope.GetText(0, -1), std::out_of_range);
    EXPECT_THROW(rope.Inserted(8, QStringView(u"x")), std::out_of_range);
    EXPECT_THROW(rope.Removed(6, 2), std::out_of_range);
    EXPECT_THROW(rope.GetLineByNumber(0), std::out_of_range);
    EXPECT_THROW(rope.GetLineByNumber(3), std::out_of_range);
    EXPECT_THROW(rope.GetLineByOffset(8), std::out_of_range);
    EXPECT_THROW(rope.CreateReader(2, 6), std::out_of_range);
    // The end of the text, 7, is a valid offset for finding a line though no character stands
    // there.
    EXPECT_EQ(rope.GetLineByOffset(7).LineNumber(), 2);
}

} // namespace
} // namespace Velkaris::TextEdit
