/*
 * Tests line break counting on two levels: the byte counters on buffers in memory, and
 * ScanLineBreaks of the reader on files. A break is a CR, or an LF that does not follow a CR; the
 * carry flag says that the unit before the buffer was a CR, so a CR LF split between two calls
 * counts once. ByteRule and UnitRule state this rule slowly and plainly for bytes and for UTF-16
 * units. Random data goes through both sides, and small tables fix the edge cases by hand.
 */
#include "logs/engine/LineBreakCounting.h"
#include "LogTestFile.h"
#include "logs/engine/LogDataReader.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

#include <unistd.h>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;
namespace Counting = Logs::LineBreakCounting;

using CountFunction = std::int64_t (*)(const std::uint8_t*, std::size_t, bool) noexcept;

// One counter under test with the name that its failure messages show.
struct Variant
{
    const char* name;
    CountFunction count;
};

// Lists the counters this processor can run. The vector ones are added after a check, since
// calling one without its instruction set would end the process. The last entry goes through the
// reader's own entry point, wrapped in a lambda without captures so that it converts to the same
// function pointer type.
std::vector<Variant> Variants()
{
    std::vector<Variant> variants = {{"scalar", &Counting::CountScalar}};
    if (Counting::HasSse2())
        variants.push_back({"sse2", &Counting::CountSse2});
    if (Counting::HasAvx2())
        variants.push_back({"avx2", &Counting::CountAvx2});
    variants.push_back({"chosen", [](const std::uint8_t* p, std::size_t n, bool carry) noexcept {
                            return LogDataReader::CountByteLineBreaks(std::as_bytes(std::span(p, n)), carry).Value;
                        }});
    return variants;
}

// The rule itself, written the plainest way, as the reference.
std::int64_t ByteRule(const QByteArray& bytes, bool carry)
{
    std::int64_t count = 0;
    for (const char c : bytes) {
        // A CR counts at once, so a CR LF is counted at its CR and the LF is passed over. "\r\r\n"
        // gives 1, 2, and then nothing for the LF.
        if (c == '\r' || (c == '\n' && !carry))
            ++count;
        // Set anew for every byte, so an LF is passed over only directly after a CR: "\rx\n" has
        // two breaks.
        carry = c == '\r';
    }
    return count;
}

TEST(LineBreaksTest, CountsByTheByteRule)
{
    struct Case
    {
        QByteArray bytes;
        bool carry;
        std::int64_t expected;
    };
    // The carry can only take away an LF in first place: 40 LFs with it give 39, and a CR with it
    // still counts. In the last case the CR uses up the first LF, which leaves 1 + 49,999 =
    // 50,000.
    const Case cases[] = {
        {"a\r\nb\rc\nd", false, 3},
        {"\n\n", false, 2},
        {"\r\r\n", false, 2},
        {"\nabc", true, 0},
        {"\nabc", false, 1},
        {"\r", true, 1},
        {"", true, 0},
        {QByteArray(40, '\n'), true, 39},
        {QByteArray(100000, '\r'), false, 100000}, // every lane counts in every block
        {QByteArray(100000, '\n'), false, 100000},
        {QByteArray(50000, 'x') + "\r" + QByteArray(50000, '\n'), false, 50000},
    };
    for (const Variant& variant : Variants()) {
        for (const auto& c : cases) {
            EXPECT_EQ(variant.count(reinterpret_cast<const std::uint8_t*>(c.bytes.constData()), std::size_t(c.bytes.size()),
                                    c.carry),
                      c.expected)
                << variant.name << " " << c.bytes.left(16).toHex().constData() << " size " << c.bytes.size();
        }
    }
}

// Dense CR and LF at every lane position and every alignment, across the points where the
// lane counters are summed.
TEST(LineBreaksTest, VectorCountsEqualTheByteRuleOnRandomBuffers)
{
    // The seed is fixed, so a failure comes back with the same data.
    std::mt19937 random(103);
    // 8D and 8A are CR and LF with the top bit set, and must not count. CR and LF stand twice to
    // make pairs and runs of them frequent.
    const char alphabet[] = {'\r', '\n', 'a', '\r', '\n', '\0', char(0x8D), char(0x8A)};
    const auto variants = Variants();
    // The sizes lie on and beside multiples of 16, 32, 64 and 4096, where a counter passes from
    // whole blocks to a remainder.
    for (const int size : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257, 4095, 4096, 4097, 4127, 8200, 70001}) {
        for (int round = 0; round < 6; ++round) {
            // The 64 spare bytes leave room for a full slice at the largest shift, 63. Large sizes
            // take steps of 13 to keep the number of runs down.
            QByteArray bytes(size + 64, '\0');
            for (char& c : bytes)
                c = alphabet[random() % std::size(alphabet)];
            for (int shift = 0; shift < 64; shift += (size > 5000 ? 13 : 1)) {
                const QByteArray part = bytes.sliced(shift, size);
                for (const bool carry : {false, true}) {
                    const std::int64_t expected = ByteRule(part, carry);
                    for (const Variant& variant : variants) {
                        ASSERT_EQ(variant.count(reinterpret_cast<const std::uint8_t*>(part.constData()), std::size_t(size), carry),
                                  expected)
                            << variant.name << " size " << size << " shift " << shift << " carry " << carry;
                    }
                }
            }
        }
    }
}

using LineBreakFile = Velkaris::Testing::LogTestFile;

TEST(LineBreaksTest, PassesCountAcrossWindowsAndReportCheckpoints)
{
    constexpr int Window = 262144;
    std::mt19937 random(8103);
    QByteArray bytes(3 * Window + 17, 'x');
    for (char& c : bytes) {
        // About one byte in 40 is a CR and one in 40 an LF.
        const auto r = random() % 40;
        c = r == 0 ? '\r' : r == 1 ? '\n' : 'x';
    }
    // A CR LF split by each window edge, and one right after it.
    for (int edge = 1; edge <= 3; ++edge) {
        bytes[edge * Window - 1] = '\r';
        bytes[edge * Window] = '\n';
    }
    LineBreakFile file(bytes, TextEncodingKind::Utf8);

    std::vector<LogLineCheckpoint> checkpoints;
    const LogLineCheckpoint all = file.Reader().ScanLineBreaks(
        LogLineCheckpoint{FileOffset(0), LineCount(0)}, FileOffset::Unlimited(),
        [&](const LogLineCheckpoint& checkpoint) { checkpoints.push_back(checkpoint); }, {});
    EXPECT_EQ(all, (LogLineCheckpoint{FileOffset(bytes.size()), LineCount(ByteRule(bytes, false))}));
    // Three full windows and the 17 bytes after them make four reports.
    ASSERT_EQ(checkpoints.size(), 4u);
    // Each report has to be a true count for the bytes before its offset, so that a later pass can
    // start from it. If those bytes end in a CR, its break is already included and the LF that
    // follows adds nothing.
    for (const LogLineCheckpoint& checkpoint : checkpoints)
        EXPECT_EQ(checkpoint.Lines.Value, ByteRule(bytes.first(checkpoint.Offset.Value), false)) << checkpoint.Offset.Value;

    // Passes from anywhere, with a count carried in: the carry comes from the byte before.
    struct Range
    {
        std::int64_t from;
        std::int64_t to;
    };
    const Range ranges[] = {
        {Window, 2 * Window},      // starts at the LF of a CR LF: that LF is not counted again
        {Window - 1, Window + 1},  // just the split pair
        {5, 600000},
        {1000, 1000},              // an empty range returns its start
        {2 * Window, 99999999999}, // stops at the file's end
    };
    for (const auto& range : ranges) {
        const std::int64_t to = std::min<std::int64_t>(range.to, bytes.size());
        const bool carry = range.from > 0 && bytes[qsizetype(range.from - 1)] == '\r';
        // The starting count of 7 must come back in the result, which shows that a pass adds to
        // what it is given. The empty callback means that no reports are wanted.
        const LogLineCheckpoint result = file.Reader().ScanLineBreaks(LogLineCheckpoint{FileOffset(range.from), LineCount(7)},
                                                                       FileOffset(range.to), {}, {});
        EXPECT_EQ(result.Offset.Value, to) << range.from;
        EXPECT_EQ(result.Lines.Value, 7 + ByteRule(bytes.sliced(range.from, to - range.from), carry)) << range.from;
    }
}

TEST(LineBreaksTest, Utf16PassesCountUnits)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        TextEncodingKind kind;
        std::int64_t from;
        std::int64_t expectedOffset;
        std::int64_t expectedLines;
    };
    // The offset that comes back includes an odd last byte although it counts for nothing: 5 bytes
    // give offset 5 and one break. A start at the LF of a CR LF looks at the unit before it, so
    // from 2 only the second LF counts. Start 3 lies inside that first LF, moves down to 2 and
    // gives the same.
    const Case cases[] = {
        {"CR LF once", QByteArray("\x0D\x00\x0A\x00", 4), TextEncodingKind::Utf16LittleEndian, 0, 4, 1},
        {"big-endian CR LF once", QByteArray("\x00\x0D\x00\x0A", 4), TextEncodingKind::Utf16BigEndian, 0, 4, 1},
        {"bytes of other units are no breaks", QByteArray("\x0A\x0D\x0D\x0A", 4), TextEncodingKind::Utf16LittleEndian, 0, 4, 0},
        {"an odd last byte is not counted", QByteArray("a\x00\x0A\x00\x0A", 5), TextEncodingKind::Utf16LittleEndian, 0, 5, 1},
        {"after the mark", QByteArray("\xFF\xFE\x0A\x00\x0D\x00", 6), TextEncodingKind::Utf16LittleEndian, 0, 6, 2},
        {"at the LF of a CR LF", QByteArray("\x0D\x00\x0A\x00\x0A\x00", 6), TextEncodingKind::Utf16LittleEndian, 2, 6, 1},
        {"an odd start moves down", QByteArray("\x0D\x00\x0A\x00\x0A\x00", 6), TextEncodingKind::Utf16LittleEndian, 3, 6, 1},
    };
    for (const auto& c : cases) {
        LineBreakFile file(c.bytes, c.kind);
        const LogLineCheckpoint result =
            file.Reader().ScanLineBreaks(LogLineCheckpoint{FileOffset(c.from), LineCount(0)}, FileOffset::Unlimited(), {}, {});
        EXPECT_EQ(result, (LogLineCheckpoint{FileOffset(c.expectedOffset), LineCount(c.expectedLines)})) << c.name;
    }
}

// Units of a UTF-16 text counted by the rule, from `from` (an even index) to the end.
std::int64_t UnitRule(const QByteArray& bytes, std::int64_t from, bool bigEndian)
{
    std::int64_t count = 0;
    bool carry = false;
    // At the start of the file there is no unit before, and the carry stays false.
    if (from >= 2) {
        const auto b0 = std::uint8_t(bytes[qsizetype(from - 2)]), b1 = std::uint8_t(bytes[qsizetype(from - 1)]);
        carry = (bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0)) == 0x0D;
    }
    // The bound leaves out an odd last byte, which is half a unit.
    for (std::int64_t i = from; i + 2 <= bytes.size(); i += 2) {
        const auto b0 = std::uint8_t(bytes[qsizetype(i)]), b1 = std::uint8_t(bytes[qsizetype(i + 1)]);
        const int unit = bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
        count += unit == 0x0D || (unit == 0x0A && !carry);
        carry = unit == 0x0D;
    }
    return count;
}

TEST(LineBreaksTest, Utf16PassesEqualTheUnitRuleOnRandomText)
{
    std::mt19937 random(16);
    for (const bool bigEndian : {false, true}) {
        // CR and LF units, and units whose bytes are CR or LF but are not breaks.
        const int units[] = {0x0D, 0x0A, 0x0D, 0x0A, 0x61, 0x0A0D, 0x0D0A, 0x0D00, 0x0A00, 0x0436};
        QByteArray bytes;
        // 300,000 units are 600,000 bytes, enough to cross the 262,144-byte window edge twice.
        for (int i = 0; i < 300000; ++i) {
            const int unit = units[random() % std::size(units)];
            bytes.append(char(bigEndian ? unit >> 8 : unit & 0xFF));
            bytes.append(char(bigEndian ? unit & 0xFF : unit >> 8));
        }
        bytes.append('\x0D'); // an odd last byte
        LineBreakFile file(bytes, bigEndian ? TextEncodingKind::Utf16BigEndian : TextEncodingKind::Utf16LittleEndian);
        // The starts are even, as UnitRule needs. Three of them lie just before, at and just after
        // a window edge, and 599,990 leaves five whole units and the odd byte.
        for (const std::int64_t from : {0, 2, 262142, 262144, 262146, 300002, 599990}) {
            const LogLineCheckpoint result =
                file.Reader().ScanLineBreaks(LogLineCheckpoint{FileOffset(from), LineCount(0)}, FileOffset::Unlimited(), {}, {});
            EXPECT_EQ(result.Lines.Value, UnitRule(bytes, from, bigEndian)) << "from " << from << " big-endian " << bigEndian;
            EXPECT_EQ(result.Offset.Value, bytes.size());
        }
    }
}

TEST(LineBreaksTest, AFileCutBelowItsMarkHasNoLines)
{
    LineBreakFile file(QByteArray("\xFF\xFE\x0A\x00", 4), TextEncodingKind::Utf16LittleEndian);
    ASSERT_EQ(::truncate(file.Path().toLocal8Bit().constData(), 1), 0);
    // The file now ends before the start of the pass, so the count of 5 that was passed in no
    // longer holds for it: the result goes back to the file's end with no lines.
    EXPECT_EQ(file.Reader().ScanLineBreaks(LogLineCheckpoint{FileOffset(2), LineCount(5)}, FileOffset(4), {}, {}),
              (LogLineCheckpoint{FileOffset(1), LineCount(0)}));
}

} // namespace
