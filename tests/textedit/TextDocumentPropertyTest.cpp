// Random edit sequences against a plain QString: text, line table and segment positions
// must always agree with what the string and the segment rule say.
#include "textedit/document/TextDocument.h"
#include "textedit/document/TextSegment.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <random>
#include <vector>

namespace Velkaris::TextEdit {
namespace {

// Half-open model of one marker. Its offsets change only through MoveRange, so they stay
// independent of the segments under test.
struct Range
{
    int start;
    int end;
};

// The segment rule, written out case by case: boundaries keep inserted text outside,
// removed boundaries collapse onto the change.
Range MoveRange(Range range, int offset, int removed, int inserted)
{
    // For a range [10, 20), removing 10 units at 5 gives removedEnd 15: the start 10 falls inside
    // and becomes 5, the end 20 becomes 10.
    const int removedEnd = offset + removed;
    auto moveStart = [&](int s) {
        if (s < offset)
            return s;
        // A pure insertion at the start pushes the range right, so 3 units at 10 move a start of
        // 10 to 13. A replacement beginning there leaves the start where it is.
        if (s == offset)
            return removed == 0 ? offset + inserted : offset;
        if (s < removedEnd)
            return offset + inserted;
        return s - removed + inserted;
    };
    auto moveEnd = [&](int e) {
        // An end equal to the offset stays, which keeps text inserted at the end outside the
        // range.
        if (e <= offset)
            return e;
        if (e < removedEnd)
            return offset;
        return e - removed + inserted;
    };
    // The two ends move by different rules and can cross. For an empty range at 10 and an
    // insertion of 3 there, the start goes to 13 while the end stays at 10; the maximum keeps the
    // length at zero.
    const int start = moveStart(range.start);
    return {start, std::max(start, moveEnd(range.end))};
}

// Id doubles as the index into the expected ranges, since the collection returns markers by start
// offset and not in the order they were added.
struct Marker : TextSegment
{
    Marker(int start, int length, int id) : TextSegment(start, length), Id(id) {}
    int Id;
};

class RandomEdits
{
public:
    explicit RandomEdits(unsigned seed) : m_random(seed) {}

    // Both bounds are inclusive, and low must not exceed high.
    int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    QString Text(int length)
    {
        static const char16_t alphabet[] = u"abcdefgh  \t\u00e9\u4e2d\n\n\r";
        QString text(length, Qt::Uninitialized);
        // The array size counts the terminating zero and Number includes its upper bound, hence
        // minus 2. LF appears twice among the 16 characters and CR once, so both line ends and
        // lone CRs turn up often.
        for (QChar& c : text)
            c = QChar(alphabet[Number(0, int(std::size(alphabet)) - 2)]);
        return text;
    }

private:
    std::mt19937 m_random;
};

void ExpectSameLines(const TextDocument& document, const QString& oracle)
{
    int lineStart = 0;
    int number = 1;
    // The loop runs one step past the text so that the end closes the last line. "a\r\nb" yields
    // offset 0 with length 3 and delimiter 2, then offset 3 with length 1 and delimiter 0.
    for (int i = 0; i <= oracle.size(); ++i) {
        if (i < oracle.size() && oracle[i] != u'\n')
            continue;
        const DocumentLine line = document.GetLineByNumber(number);
        ASSERT_EQ(line.Offset(), lineStart) << "line " << number;
        if (i < oracle.size()) {
            // The first condition keeps a text that begins with LF from being read at index -1.
            const int delimiter = (i > lineStart && oracle[i - 1] == u'\r') ? 2 : 1;
            ASSERT_EQ(line.TotalLength(), i + 1 - lineStart) << "line " << number;
            ASSERT_EQ(line.DelimiterLength(), delimiter) << "line " << number;
        } else {
            ASSERT_EQ(line.TotalLength(), i - lineStart);
            ASSERT_EQ(line.DelimiterLength(), 0);
        }
        lineStart = i + 1;
        ++number;
    }
    ASSERT_EQ(document.LineCount(), number - 1);
}

class TextDocumentProperty : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(TextDocumentProperty, RandomEditsAgreeWithAPlainString)
{
    RandomEdits random(GetParam());

    // Blocks of mixed sizes: short ones are gathered into copied chunks, long ones kept.
    QString oracle;
    TextRopeBuilder builder;
    while (oracle.size() < 60000) {
        const QString block = random.Text(random.Number(1, 3) == 1 ? random.Number(1, 900) : random.Number(1024, 6000));
        oracle += block;
        builder.Append(block);
    }
    const QString original = oracle;
    TextDocument document(builder.Build());

    TextSegmentCollection<Marker> markers(document);
    std::vector<Range> expected;
    for (int id = 0; id < 60; ++id) {
        const int start = random.Number(0, int(oracle.size()));
        const int length = random.Number(0, std::min(300, int(oracle.size()) - start));
        markers.Add(std::make_shared<Marker>(start, length, id));
        expected.push_back({start, start + length});
    }
    // After the build, the model changes only here. Undo and redo are therefore checked by the
    // same code as direct edits, and a missing or wrong event makes the two sides differ.
    const auto connection1 = document.Changed().Add([&](const DocumentChangeEventArgs& change) {
        oracle.replace(change.Offset, change.RemovalLength(), change.InsertedText.Text());
        for (Range& range : expected)
            range = MoveRange(range, change.Offset, change.RemovalLength(), change.InsertionLength());
    });

    int steps = 0;
    for (int round = 0; round < 1200; ++round) {
        const int length = document.TextLength();
        const int offset = random.Number(0, length);
        // Out of 100: 40 short insertions, 8 long ones, 30 short removals, 6 longer removals and
        // 16 replacements. Lengths are cut at the end of the text, so a removal may cover nothing.
        const int kind = random.Number(0, 99);
        auto edit = [&] {
            if (kind < 40)
                document.Insert(offset, random.Text(random.Number(1, 4)));
            else if (kind < 48)
                document.Insert(offset, random.Text(random.Number(1025, 5000)));
            else if (kind < 78)
                document.Remove(offset, std::min(random.Number(1, 5), length - offset));
            else if (kind < 84)
                document.Remove(offset, std::min(random.Number(1, 4000), length - offset));
            else
                document.Replace(offset, std::min(random.Number(0, 12), length - offset), random.Text(random.Number(0, 12)));
        };
        if (kind % 10 == 0) { // a few changes in one update
            document.RunUpdate([&] {
                edit();
                // The length is read after the first edit, which may have shortened the text.
                document.Insert(random.Number(0, document.TextLength()), random.Text(2));
            });
        } else {
            edit();
        }
        // Follows the undo count instead of the round number, because a round that changes nothing
        // may add no step. An update with two changes counts once.
        if (document.UndoStack().UndoCount() > steps)
            ++steps;

        ASSERT_EQ(document.TextLength(), oracle.size());
        const int probe = random.Number(0, document.TextLength());
        const DocumentLine line = document.GetLineByOffset(probe);
        // Offset 0 needs its own case: Qt takes a search position of -1 as the last character.
        // When no LF is found, the result -1 plus 1 gives line start 0.
        ASSERT_EQ(line.Offset(), probe == 0 ? 0 : oracle.lastIndexOf(u'\n', probe - 1) + 1) << "round " << round;
        const int window = std::min(64, document.TextLength() - probe);
        ASSERT_EQ(document.GetText(probe, window), oracle.mid(probe, window));

        // The full comparison runs after round 0 and then after rounds 99, 199 and so on to 1199,
        // so the final state is covered before undo starts.
        if (round % 100 == 99 || round == 0) {
            ASSERT_EQ(document.Text(), oracle) << "round " << round;
            ASSERT_TRUE(document.CreateSnapshot().CheckInvariants()) << "round " << round;
            ExpectSameLines(document, oracle);
            const auto segments = markers.Segments();
            ASSERT_EQ(segments.size(), expected.size());
            for (const auto& marker : segments) {
                const Range& range = expected[std::size_t(marker->Id)];
                ASSERT_EQ(marker->StartOffset(), range.start) << "marker " << marker->Id << " round " << round;
                ASSERT_EQ(marker->EndOffset(), range.end) << "marker " << marker->Id << " round " << round;
            }
            for (std::size_t i = 1; i < segments.size(); ++i)
                ASSERT_LE(segments[i - 1]->StartOffset(), segments[i]->StartOffset());
        }
    }

    // Undo everything, then redo everything: the oracle follows through the events.
    const QString edited = oracle;
    EXPECT_EQ(document.UndoStack().UndoCount(), steps);
    while (document.UndoStack().Undo()) {
    }
    ASSERT_EQ(document.Text(), original);
    // The string got back here only through the events raised by Undo, so their offsets and texts
    // must have been right too.
    ASSERT_EQ(oracle, original);
    ExpectSameLines(document, original);
    while (document.UndoStack().Redo()) {
    }
    ASSERT_EQ(document.Text(), edited);
    ASSERT_TRUE(document.CreateSnapshot().CheckInvariants());
}

INSTANTIATE_TEST_SUITE_P(Seeds, TextDocumentProperty, ::testing::Values(1u, 20u, 300u));

} // namespace
} // namespace Velkaris::TextEdit
