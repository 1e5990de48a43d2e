/*
 * Checks how line numbers are counted in a log that is indexed in passes. PlanPass picks the
 * stretch after the indexed end, RunPass counts its breaks through a reader, and Apply takes the
 * result into the index if it continues from there. FindLineNumber then answers from what is
 * indexed plus a short scan, or gives nothing when the offset is out of reach. Expected numbers
 * are worked out by hand from lines of known length.
 */
#include "LogTestFile.h"
#include "logs/engine/LogLineIndex.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;
using Velkaris::Testing::LogTestFile;

// A found line's number as a plain integer, for the tables below.
std::optional<std::int64_t> Number(std::optional<LineNumber> line)
{
    return line ? std::optional<std::int64_t>(line->Value) : std::nullopt;
}

// Lines of 100 bytes ("x…x\n"): line n starts at 100 × (n − 1).
QByteArray HundredByteLines(int count)
{
    // 99 letters and a break make 100 bytes, so an expected number is integer division: offset /
    // 100 + 1.
    QByteArray line(99, 'x');
    line += '\n';
    return line.repeated(count);
}

// Indexes the whole file in passes of that size; returns the passes it took.
int IndexAll(LogLineIndex& index, const LogDataReader& reader, std::int64_t passBytes,
             std::optional<std::int64_t>* total = nullptr)
{
    int passes = 0;
    // Apply moves the indexed end, so the next PlanPass starts there, and an empty optional means
    // nothing is left. The total is overwritten in each round: the last pass's count remains, and
    // it stays empty if no pass ran.
    while (std::optional<LogLineIndex::Pass> pass = index.PlanPass(reader.Length(), passBytes)) {
        const LogLineIndex::PassResult result = LogLineIndex::RunPass(reader, *pass, {});
        EXPECT_TRUE(index.Apply(result));
        if (total != nullptr)
            *total = result.TotalLines;
        ++passes;
    }
    return passes;
}

TEST(LogLineIndexTest, LineNumbersComeFromTheNearestCheckpointOrAShortScanPastTheIndexedEnd)
{
    // 4 MiB of lines, indexed up to 1 MiB: four counting windows there.
    LogTestFile file(HundredByteLines(41943), TextEncodingKind::Utf8);
    LogLineIndex index;
    const std::optional<LogLineIndex::Pass> pass = index.PlanPass(file.Reader().Length(), 1048576);
    ASSERT_TRUE(pass);
    ASSERT_TRUE(index.Apply(LogLineIndex::RunPass(file.Reader(), *pass, {})));
    EXPECT_EQ(index.IndexedEnd().Value, 1048576);
    // 1,048,576 / 100 gives 10,485 whole lines; the line that the boundary cuts is not counted
    // yet.
    EXPECT_EQ(index.IndexedLines().Value, 10485);
    EXPECT_EQ(index.CheckpointCount(), 4u);

    struct Case
    {
        const char* name;
        std::int64_t offset;
        std::optional<std::int64_t> line;
    };
    const Case cases[] = {
        {"the first byte is line 1", 0, 1},
        {"inside the first line", 50, 1},
        {"the second line's start", 100, 2},
        {"just after a checkpoint", 262144 + 56, 2623},
        {"exactly at the indexed end", 1048576, 10486},
        {"100 KiB past the indexed end", 1048576 + 102400, 11510},
        {"200 KiB past the indexed end", 1048576 + 204800, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Number(index.FindLineNumber(file.Reader(), FileOffset(c.offset), {})), c.line);
        // The answer is the plain count of breaks before the offset, plus one.
        if (c.line) {
            EXPECT_EQ(*c.line, file.Reader().ScanLineBreaks({}, FileOffset(c.offset), {}, {}).Lines.Value + 1);
        }
    }
}

TEST(LogLineIndexTest, TheTotalCountsALastLineWithoutABreakAndNothingForAnEmptyFile)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        TextEncodingKind kind;
        std::int64_t lines;
    };
    // The UTF-16 bytes contain zeros, so their length is given; otherwise the array would end at
    // the first zero. A mark alone still gets a pass, with a total of 0.
    const Case cases[] = {
        {"empty", "", TextEncodingKind::Utf8, 0},
        {"one break", "\n", TextEncodingKind::Utf8, 1},
        {"last line ends", "a\nb\n", TextEncodingKind::Utf8, 2},
        {"last line without a break", "a\nb", TextEncodingKind::Utf8, 2},
        {"CR LF counts once", "a\r\nb\r\n", TextEncodingKind::Utf8, 2},
        {"a byte-order mark alone", "\xEF\xBB\xBF", TextEncodingKind::Utf8Bom, 0},
        {"UTF-16 without a last break", QByteArray("\xFF\xFE" "a\0\n\0b\0", 8), TextEncodingKind::Utf16LittleEndian, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogTestFile file(c.bytes, c.kind);
        LogLineIndex index;
        std::optional<std::int64_t> total;
        IndexAll(index, file.Reader(), LogLineIndex::PassBytes, &total);
        if (c.bytes.isEmpty()) {
            // Nothing to index: no pass at all, and the count of an empty range is 0.
            EXPECT_EQ(LogLineIndex::TotalLines(file.Reader(), ByteCount(0), LineCount(0)), 0);
            continue;
        }
        EXPECT_EQ(total, c.lines);
    }
}

TEST(LogLineIndexTest, PassesCoverTheFileInSteadyStepsAndAStaleResultIsRefused)
{
    LogTestFile file(HundredByteLines(30000), TextEncodingKind::Utf8); // 3,000,000 bytes
    LogLineIndex index;
    std::optional<std::int64_t> total;
    // 3,000,000 / 262,144 = 11.4: twelve passes of one window.
    EXPECT_EQ(IndexAll(index, file.Reader(), 262144, &total), 12);
    EXPECT_EQ(total, 30000);
    EXPECT_EQ(index.IndexedEnd().Value, 3000000);
    for (std::int64_t offset : {0, 262100, 262144, 2999999})
        EXPECT_EQ(Number(index.FindLineNumber(file.Reader(), FileOffset(offset), {})), offset / 100 + 1) << offset;

    // A result applied twice, or after a reset, does not continue from the indexed end.
    LogLineIndex fresh;
    const std::optional<LogLineIndex::Pass> planned = fresh.PlanPass(file.Reader().Length(), 262144);
    const LogLineIndex::PassResult first = LogLineIndex::RunPass(file.Reader(), *planned, {});
    ASSERT_TRUE(fresh.Apply(first));
    EXPECT_FALSE(fresh.Apply(first)) << "the same pass twice";
    fresh.Reset();
    // This result starts at the beginning of the file, where the reset index stands again.
    // Comparing offsets would therefore accept it: the index also has to tell passes planned
    // before a reset from later ones.
    EXPECT_FALSE(fresh.Apply(first)) << "a pass of the file before the reset";
    fresh.Reset();
    EXPECT_EQ(fresh.IndexedEnd().Value, 0);
    EXPECT_EQ(fresh.CheckpointCount(), 0u);
    EXPECT_EQ(Number(fresh.FindLineNumber(file.Reader(), FileOffset(262144 + 1000), {})), std::nullopt);
}

TEST(LogLineIndexTest, NoNumberBelowTheDataStartOrBeyondTheEnd)
{
    LogTestFile file(QByteArray("\xEF\xBB\xBF") + "a\nb\n", TextEncodingKind::Utf8Bom);
    LogLineIndex index;
    EXPECT_EQ(Number(index.FindLineNumber(file.Reader(), FileOffset(1), {})), std::nullopt);
    EXPECT_EQ(Number(index.FindLineNumber(file.Reader(), FileOffset(3), {})), 1);
    EXPECT_EQ(Number(index.FindLineNumber(file.Reader(), FileOffset(5), {})), 2);
    EXPECT_EQ(Number(index.FindLineNumber(file.Reader(), FileOffset(7), {})), 3);
    EXPECT_EQ(Number(index.FindLineNumber(file.Reader(), FileOffset(8), {})), std::nullopt);
}

} // namespace
