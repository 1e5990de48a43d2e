/*
 * Tests the reader of log files on small files whose bytes are chosen so that each offset can be
 * worked out by hand. A case's bytes go into a LogFile, its Reader() does one operation, and the
 * rows or offsets that come back are compared with the table. Utf16 builds the wide inputs, Read
 * fills in the usual limits and ExpectRows compares a page row by row. The tests go from encodings
 * and opening through pages to moving about in a file, and end with a scan checked against single
 * page reads.
 */
#include "ReadInterception.h"

#include "LogTestFile.h"
#include "logs/engine/LogBufferPool.h"
#include "logs/engine/LogDataReader.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"

#include "common/ErrorTesting.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;
using Velkaris::Testing::ErrorRaisedBy;

// Writes one pair of bytes for each UTF-16 unit, so a character outside the basic plane becomes
// its two surrogates. "a" gives 61 00, or 00 61 in big-endian order. The mark is left out unless
// asked for.
QByteArray Utf16(const QString& text, bool bigEndian, bool bom = false)
{
    QByteArray bytes;
    if (bom)
        bytes = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low);
        bytes.append(bigEndian ? low : high);
    }
    return bytes;
}

using LogFile = Velkaris::Testing::LogTestFile;

// Both limits are in bytes, also for UTF-16: a row holds up to 16,384 and a page up to 65,536,
// with 80 rows at most.
LogPage Read(const LogDataReader& reader, std::int64_t offset, int rowLimit = 16384, int pageBytes = 65536, int rows = 80)
{
    return reader.ReadPage(FileOffset(offset), rows, rowLimit, pageBytes, {});
}

// One row as the test expects it: start, end, text and flags (C continues, T truncated, W
// starts within its line).
struct RowShape
{
    std::int64_t start;
    std::int64_t end;
    QString text;
    const char* flags;
};

void ExpectRows(const LogPage& page, const std::vector<RowShape>& expected, const char* name)
{
    const auto& rows = page.RowList();
    // Unequal sizes leave the helper here, before the loop could index past the end of the
    // expected rows.
    ASSERT_EQ(rows.size(), expected.size()) << name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The letters are joined in the order C, T, W, so the tables must write them in that order
        // too.
        const QString flags = QString(rows[i].ContinuesLine ? "C" : "") + (rows[i].IsTruncated ? "T" : "")
                              + (rows[i].StartsWithinLine ? "W" : "");
        EXPECT_EQ(rows[i].StartOffset.Value, expected[i].start) << name << " row " << i;
        EXPECT_EQ(rows[i].EndOffset.Value, expected[i].end) << name << " row " << i;
        EXPECT_EQ(rows[i].Text, expected[i].text) << name << " row " << i;
        EXPECT_EQ(flags, QString(expected[i].flags)) << name << " row " << i;
    }
}

TEST(LogDataReaderTest, DetectsEncodingFromTheMarkUnlessOneIsGiven)
{
    struct Case
    {
        QByteArray bytes;
        std::optional<TextEncodingKind> requested;
        TextEncodingKind expected;
    };
    // A mark that is cut short, EF BB, is no mark and leaves plain UTF-8. A requested encoding
    // wins over any mark, as in the last case.
    const Case cases[] = {
        {"\xFF\xFE" "a\0", std::nullopt, TextEncodingKind::Utf16LittleEndian},
        {"\xFE\xFF\0a", std::nullopt, TextEncodingKind::Utf16BigEndian},
        {"\xEF\xBB\xBF" "a", std::nullopt, TextEncodingKind::Utf8Bom},
        {"\xEF\xBB", std::nullopt, TextEncodingKind::Utf8},
        {"", std::nullopt, TextEncodingKind::Utf8},
        {"abc", std::nullopt, TextEncodingKind::Utf8},
        {"\xFF\xFE" "a\0", TextEncodingKind::Windows1251, TextEncodingKind::Windows1251},
    };
    for (const auto& c : cases) {
        // The encoding given to the file plays no part: detection looks only at the descriptor and
        // the requested kind.
        LogFile file(c.bytes, TextEncodingKind::Utf8);
        EXPECT_EQ(LogDataReader::DetectEncoding(file.Reader().File(), c.requested), c.expected) << c.bytes.toHex().constData();
    }
    EXPECT_EQ(ErrorRaisedBy([] { LogDataReader::DetectEncoding(-1, std::nullopt); }).ParamName(), "file");
}

TEST(LogDataReaderTest, FirstRowStartsAfterTheMarkOfItsEncoding)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        TextEncodingKind kind;
        std::int64_t dataStart;
        QString firstText;
    };
    // A mark is skipped only if it belongs to the encoding in use. Plain UTF-8 keeps it as U+FEFF
    // in the text. Big-endian bytes read as little-endian have every unit swapped, so the LF
    // becomes 0A00, which is no break, and the whole file is a single row.
    const Case cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF" "abc\nd", TextEncodingKind::Utf8Bom, 3, "abc"},
        {"UTF-8 mark read as UTF-8", "\xEF\xBB\xBF" "abc\nd", TextEncodingKind::Utf8, 0, QStringLiteral("\uFEFFabc")},
        {"UTF-16LE", Utf16("ab\nc", false, true), TextEncodingKind::Utf16LittleEndian, 2, "ab"},
        {"UTF-16BE", Utf16("ab\nc", true, true), TextEncodingKind::Utf16BigEndian, 2, "ab"},
        {"UTF-16LE without mark", Utf16("ab\nc", false), TextEncodingKind::Utf16LittleEndian, 0, "ab"},
        {"a mark of another kind is data", Utf16("ab\nc", true, true), TextEncodingKind::Utf16LittleEndian, 0,
         QStringLiteral("\uFFFE\u6100\u6200\u0A00\u6300")},
        {"code page 1251", "\xCF\xF0\xE8\xE2\xE5\xF2\r\nx", TextEncodingKind::Windows1251, 0, QStringLiteral("Привет")},
    };
    for (const auto& c : cases) {
        LogFile file(c.bytes, c.kind);
        EXPECT_EQ(file.Reader().DataStart().Value, c.dataStart) << c.name;
        const LogPage page = Read(file.Reader(), 0);
        // The page keeps the offset it was asked for, while its first row starts after the mark.
        EXPECT_EQ(page.StartOffset.Value, 0) << c.name;
        ASSERT_FALSE(page.RowList().empty()) << c.name;
        EXPECT_EQ(page.RowList()[0].StartOffset.Value, c.dataStart) << c.name;
        EXPECT_EQ(page.RowList()[0].Text, c.firstText) << c.name;
        EXPECT_FALSE(page.RowList()[0].ContinuesLine) << c.name;
    }
}

TEST(LogDataReaderTest, CutsALongLineIntoRowsAtTheRowLimit)
{
    struct Case
    {
        const char* name;
        TextEncodingKind kind;
        QByteArray bytes; // 40,000 bytes of content, LF, then "b" LF
        QString piece;    // the decoded text of 16,384 bytes
        QString last;     // the decoded text of 7,232 bytes
        int unit;
    };
    const QByteArray single = QByteArray(40000, 'a') + "\nb\n";
    // 40,000 bytes are two rows of 16,384 and a rest of 7,232. In UTF-16 the same bytes hold half
    // as many characters: 8,192, 8,192 and 3,616.
    const Case cases[] = {
        {"UTF-8", TextEncodingKind::Utf8, single, QString(16384, u'a'), QString(7232, u'a'), 1},
        {"code page 1251", TextEncodingKind::Windows1251, single, QString(16384, u'a'), QString(7232, u'a'), 1},
        {"UTF-16LE", TextEncodingKind::Utf16LittleEndian, Utf16(QString(20000, u'a') + "\nb\n", false),
         QString(8192, u'a'), QString(3616, u'a'), 2},
        {"UTF-16BE", TextEncodingKind::Utf16BigEndian, Utf16(QString(20000, u'a') + "\nb\n", true), QString(8192, u'a'),
         QString(3616, u'a'), 2},
    };
    for (const auto& c : cases) {
        LogFile file(c.bytes, c.kind);
        const std::int64_t u = c.unit;
        // A row's end offset includes its break, so the third row ends one unit after the content
        // and "b" with its LF takes the two units after that. C is on all three pieces of the cut
        // line, T on the pieces with more of the line to come, and W on those that do not begin
        // it.
        ExpectRows(Read(file.Reader(), 0),
                   {{0, 16384, c.piece, "CT"},
                    {16384, 32768, c.piece, "CTW"},
                    {32768, 40000 + u, c.last, "CW"},
                    {40000 + u, 40000 + 3 * u, "b", ""}},
                   c.name);
    }
}

TEST(LogDataReaderTest, RowsNeverSplitCharactersOrLineBreaks)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        TextEncodingKind kind;
        int rowLimit;
        std::int64_t offset;
        std::vector<RowShape> rows;
    };
    // A row that would end inside a character gives that character to the next row: with a limit
    // of 4, "abc" and the first byte of é fit, but the row stops at 3. A break may go over the
    // limit, so the four-byte character and its LF make a row of 5 bytes, and "abc" with CR LF
    // does too. A page that starts inside a character moves forward past it; from offset 2 the
    // first row starts at 3 and is marked as lying within its line.
    const Case cases[] = {
        {"UTF-8 two-byte character at the limit", "abc\xC3\xA9\n", TextEncodingKind::Utf8, 4, 0,
         {{0, 3, "abc", "CT"}, {3, 6, QStringLiteral("é"), "CW"}}},
        {"UTF-8 four-byte character at the limit", "ab\xF0\x9F\x98\x80\n", TextEncodingKind::Utf8, 4, 0,
         {{0, 2, "ab", "CT"}, {2, 7, QStringLiteral("\U0001F600"), "CW"}}},
        {"UTF-16 surrogate pair at the limit", Utf16(QStringLiteral("abc\U0001F600\n"), false),
         TextEncodingKind::Utf16LittleEndian, 8, 0,
         {{0, 6, "abc", "CT"}, {6, 12, QStringLiteral("\U0001F600"), "CW"}}},
        {"CR at the frame end takes its LF", "abc\r\ndef", TextEncodingKind::Utf8, 4, 0,
         {{0, 5, "abc", ""}, {5, 8, "def", ""}}},
        {"UTF-16 CR at the frame end takes its LF", Utf16("ab\r\ncd", false), TextEncodingKind::Utf16LittleEndian, 6, 0,
         {{0, 8, "ab", ""}, {8, 12, "cd", ""}}},
        {"a page at the LF of a CR LF adds no empty row", "abc\r\ndef\n", TextEncodingKind::Utf8, 16, 4,
         {{5, 9, "def", ""}}},
        {"a page inside a UTF-8 character starts after it", "a\xC3\xA9" "b\n", TextEncodingKind::Utf8, 16, 2,
         {{3, 5, "b", "CW"}}},
        {"mixed breaks", "a\rb\nc\r\n\rd", TextEncodingKind::Utf8, 16, 0,
         {{0, 2, "a", ""}, {2, 4, "b", ""}, {4, 7, "c", ""}, {7, 8, "", ""}, {8, 9, "d", ""}}},
        {"no break at the end", "a\nb", TextEncodingKind::Utf8, 16, 0, {{0, 2, "a", ""}, {2, 3, "b", ""}}},
        {"UTF-16 odd last byte", Utf16("a\nb", false) + "A", TextEncodingKind::Utf16LittleEndian, 16, 0,
         {{0, 4, "a", ""}, {4, 7, QStringLiteral("b\uFFFD"), ""}}},
        {"invalid UTF-8", "a\xFF\xC3(\xE2\x82\n", TextEncodingKind::Utf8, 16, 0,
         {{0, 7, QStringLiteral("a\uFFFD\uFFFD(\uFFFD"), ""}}},
        {"code page 1251 byte 98", "\x98\xC0\n", TextEncodingKind::Windows1251, 16, 0,
         {{0, 3, QStringLiteral("\uFFFDА"), ""}}},
    };
    for (const auto& c : cases) {
        LogFile file(c.bytes, c.kind);
        ExpectRows(Read(file.Reader(), c.offset, c.rowLimit), c.rows, c.name);
    }
}

TEST(LogDataReaderTest, PageBoundsAndTheEnd)
{
    LogFile file("one\ntwo\nthree\n", TextEncodingKind::Utf8);
    struct Case
    {
        std::int64_t offset;
        FileOffset endLimit;
        int rows;
        std::size_t expectedRows;
        std::int64_t next;
        bool hasMore;
        std::int64_t fileLength;
    };
    // The lines take 4, 4 and 6 bytes, so they end at 4, 8 and 14. An end limit of 8 acts as the
    // file's length. An offset past the end comes down to 14 and a negative one goes up to 0.
    const Case cases[] = {
        {0, FileOffset::Unlimited(), 80, 3, 14, false, 14},
        {0, FileOffset::Unlimited(), 2, 2, 8, true, 14},
        {0, FileOffset(8), 80, 2, 8, false, 8},
        {14, FileOffset::Unlimited(), 80, 0, 14, false, 14}, // at the end: an empty page
        {500, FileOffset::Unlimited(), 80, 0, 14, false, 14},
        {-5, FileOffset::Unlimited(), 1, 1, 4, true, 14},
    };
    for (const auto& c : cases) {
        const LogPage page = file.Reader().ReadPage(FileOffset(c.offset), c.rows, 16384, 65536, {}, c.endLimit);
        EXPECT_EQ(page.RowList().size(), c.expectedRows) << c.offset;
        EXPECT_EQ(page.NextOffset.Value, c.next) << c.offset;
        EXPECT_EQ(page.HasMore, c.hasMore) << c.offset;
        EXPECT_EQ(page.FileLength.Value, c.fileLength) << c.offset;
        EXPECT_FALSE(page.WasTruncated) << c.offset;
    }
    // Gives the name of the parameter that a bad combination is blamed on. A bad row limit is
    // reported under maxPageBytes as well. The pairs sit just outside the bounds: a row limit of 3
    // is refused where 4 was accepted above, and a page of 16,383 bytes could not hold one full
    // row.
    const auto paramOf = [&](int rows, int rowLimit, int pageBytes) {
        return ErrorRaisedBy([&] { file.Reader().ReadPage(FileOffset(0), rows, rowLimit, pageBytes, {}); }).ParamName();
    };
    EXPECT_EQ(paramOf(0, 16384, 16384), "pageSize");
    EXPECT_EQ(paramOf(2049, 16384, 16384), "pageSize");
    EXPECT_EQ(paramOf(80, 3, 16384), "maxPageBytes");
    EXPECT_EQ(paramOf(80, 65537, 1048576), "maxPageBytes");
    EXPECT_EQ(paramOf(80, 16384, 16383), "maxPageBytes");
    EXPECT_EQ(paramOf(80, 16384, 1048577), "maxPageBytes");
    std::stop_source stop;
    // The stop is requested before the read starts, and the read must then end in a Cancelled
    // error, not in a page.
    stop.request_stop();
    EXPECT_EQ(ErrorRaisedBy([&] { file.Reader().ReadPage(FileOffset(0), 80, 16384, 16384, stop.get_token()); }).Kind(),
              Platform::ErrorKind::Cancelled);
}

TEST(LogDataReaderTest, AFileThatShrinksUnderAReadGivesATruncatedPage)
{
    QByteArray bytes;
    // Each line is 10 bytes, nine digits and the LF, which makes 2,000 bytes in all.
    for (int i = 0; i < 200; ++i)
        bytes += QByteArray::number(i).rightJustified(9, '0') + '\n';
    LogFile file(bytes, TextEncodingKind::Utf8);
    bool cut = false;
    LogPage page;
    {
        // Cuts the file once, just before the first read of more than 100 bytes, so the reader has
        // already taken the old length. Smaller reads before it go through untouched. The block
        // ends the interception before the checks.
        Velkaris::Testing::BeforeEachRead shrink([&](std::size_t count) {
            if (!cut && count > 100) {
                cut = true;
                ASSERT_EQ(::truncate(file.Path().toLocal8Bit().constData(), 305), 0);
            }
        });
        page = Read(file.Reader(), 0);
    }
    // Without this check the test could pass over a file that was not cut.
    ASSERT_TRUE(cut);
    EXPECT_TRUE(page.WasTruncated);
    EXPECT_FALSE(page.HasMore);
    // The length is the one seen before the cut, while the next offset tells where the data really
    // ended.
    EXPECT_EQ(page.FileLength.Value, 2000);
    EXPECT_EQ(page.RowList().size(), 31u); // 30 whole lines and the 5 bytes left of the next
    EXPECT_EQ(page.NextOffset.Value, 305);
}

TEST(LogDataReaderTest, AReaderWarmsTheBufferPoolUnlessItsCallerDoes)
{
    // Warmth is a state of the whole process that any reader made earlier may have set. The cold
    // half of the test then cannot be shown, so the test is skipped.
    if (LogBufferPool::IsWarm())
        GTEST_SKIP() << "the buffer pool is already warm in this process";
    Velkaris::Testing::TempFolder folder;
    const QString path = folder.File("warm.log");
    Velkaris::Testing::WriteFileBytes(path, "one\ntwo\n");
    // Both readers work on this descriptor, which closes at the end of the test, after them.
    const Platform::UniqueFd fd = LogDataReader::Open(path);
    {
        const LogDataReader deferred(fd.Get(), TextEncodingKind::Utf8, LogDataReader::BufferWarming::ByCaller);
        // A cold pool must still serve a read, and the read by itself must not warm it.
        EXPECT_EQ(Read(deferred, 0).RowList().size(), 2u);
        EXPECT_FALSE(LogBufferPool::IsWarm());
    }
    const LogDataReader reader(fd.Get(), TextEncodingKind::Utf8);
    EXPECT_TRUE(LogBufferPool::IsWarm());
}

TEST(LogDataReaderTest, OpenRefusesWhatIsNotARegularFileAtOnce)
{
    Velkaris::Testing::TempFolder folder;
    const QString fifo = folder.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // Opening the pipe to read would wait for a writer for ever, and reading /dev/zero would
    // never end: they are refused from what they are, before any read.
    for (const QString& path : {fifo, folder.Path(), QStringLiteral("/dev/zero")}) {
        const auto error = ErrorRaisedBy([&] { LogDataReader::Open(path); });
        EXPECT_EQ(error.Kind(), Platform::ErrorKind::InvalidOperation) << path.toStdString();
        EXPECT_TRUE(error.Message().startsWith(QStringLiteral("Это не обычный файл: "))) << error.Message().toStdString();
    }
    // A path that does not exist has its own error kind, apart from one that exists but is not a
    // regular file. A path of spaces is blamed on the parameter.
    EXPECT_EQ(ErrorRaisedBy([&] { LogDataReader::Open(folder.File("missing.log")); }).Kind(), Platform::ErrorKind::FileNotFound);
    EXPECT_EQ(ErrorRaisedBy([&] { LogDataReader::Open(QStringLiteral("  ")); }).ParamName(), "path");
}

// Each line takes contentLength + 1 bytes, and neighbouring lines differ in their letter.
QByteArray Lines(int count, int contentLength)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += QByteArray(contentLength, char('a' + i % 26)) + '\n';
    return bytes;
}

TEST(LogDataReaderTest, PreviousPageOffset)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        std::int64_t offset;
        bool toLineStart;
        std::int64_t expected;
    };
    const QByteArray longLine = QByteArray(2000000, 'x') + "\ntail\n";
    const QByteArray twoRowLines = Lines(10, 20000); // 2 rows each in the look-back
    // The way back covers 80 rows within a window of 131,072 bytes. With 9-byte lines, 900 - 80 ×
    // 9 = 180; from 895, inside a line, the begun line counts as one of the 80. In the lines of
    // 20,001 bytes the window starts at 68,938, inside the fourth line, and the page begins at the
    // next line start, 4 × 20,001 = 80,004. With toLineStart the 80-row limit is not applied: from
    // 200,000 the answer is the first line start in the window, 68,930. A line without a break in
    // the window gives the window start itself.
    const Case cases[] = {
        {"100 short lines: 80 lines back", Lines(100, 8), 900, false, 180},
        {"fewer lines than a page: the start", Lines(30, 8), 270, false, 0},
        {"80 lines back from a line's middle", Lines(100, 8), 895, false, 180},
        {"a 2,000,000-byte line: the window start", longLine, 2000001, false, 2000001 - 131072},
        {"inside the long line: the window start", longLine, 1500000, false, 1500000 - 131072},
        {"a head that is the tail of a longer line", twoRowLines, 200010, false, 80004},
        {"line start in the window", twoRowLines, 200010, true, 80004},
        {"line start: the window start is one", Lines(20000, 9), 200000, true, 200000 - 131070},
        {"at the data start", Lines(3, 8), 1, false, 0},
        {"a two-row line that would make 81 rows stays out", "x\n" + QByteArray(20000, 'L') + "\n" + Lines(79, 8),
         2 + 20001 + 79 * 9, false, 2 + 20001},
    };
    for (const auto& c : cases) {
        LogFile file(c.bytes, TextEncodingKind::Utf8);
        EXPECT_EQ(file.Reader().GetPreviousPageOffset(FileOffset(c.offset), {}, c.toLineStart).Value, c.expected) << c.name;
    }
    // UTF-16: units, not bytes.
    LogFile wide(Utf16(QString::fromLatin1(Lines(100, 8)), false, true), TextEncodingKind::Utf16LittleEndian);
    EXPECT_EQ(wide.Reader().GetPreviousPageOffset(FileOffset(2 + 1800), {}, false).Value, 2 + 360);
}

TEST(LogDataReaderTest, AlignsToTheNextLine)
{
    LogFile file("aaaa\nbbbb\ncccc\n", TextEncodingKind::Utf8);
    // An offset already at a line start stays, and 7 moves on to 10. Offsets at or past the end
    // give 15, the end.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 0}, {5, 5}, {7, 10}, {12, 0} /* the last line: the start of the last page */, {15, 15}, {99, 15},
    };
    for (const auto& [offset, expected] : cases)
        EXPECT_EQ(file.Reader().AlignToNextLine(FileOffset(offset), FileOffset::Unlimited(), {}).Value, expected) << offset;
    // Half of 15 is 7, which then moves on to the line start at 10.
    EXPECT_EQ(file.Reader().GetMidpointOffset({}).Value, 10);
    LogFile longLine(QByteArray(100000, 'x') + "\n", TextEncodingKind::Utf8);
    // The next break is too far away to be looked for, so the offset stays inside the line.
    EXPECT_EQ(longLine.Reader().AlignToNextLine(FileOffset(1000), FileOffset::Unlimited(), {}).Value, 1000);
    LogFile empty("", TextEncodingKind::Utf8);
    EXPECT_EQ(empty.Reader().GetMidpointOffset({}).Value, 0);
}

TEST(LogDataReaderTest, ReadsATerminatedLineAgain)
{
    LogFile file("abc\r\ndef\nxyz", TextEncodingKind::Utf8);
    // A text comes back only if the range is exactly one line with its break, and the break is
    // left out of it. Ranges without a break, over two lines, past the end or of no bytes give no
    // value. "xyz" at 9 has no break and so is refused even though it is a whole line.
    const std::tuple<std::int64_t, std::int64_t, std::optional<QString>> cases[] = {
        {0, 5, QStringLiteral("abc")}, {5, 4, QStringLiteral("def")}, {0, 3, std::nullopt},
        {0, 9, std::nullopt},          {9, 3, std::nullopt},          {9, 10, std::nullopt},
        {0, 0, std::nullopt},
    };
    for (const auto& [offset, count, expected] : cases)
        EXPECT_EQ(file.Reader().ReadTerminatedLineText(FileOffset(offset), ByteCount(count)), expected) << offset << "+" << count;
    // One byte more than 1,048,576 is refused as a bad parameter before the file's size matters.
    EXPECT_EQ(ErrorRaisedBy([&] { file.Reader().ReadTerminatedLineText(FileOffset(0), ByteCount(1048577)); }).ParamName(),
              "byteCount");
}

TEST(LogDataReaderTest, BookmarkDigestHashesHeadAndTail)
{
    QByteArray bytes(1500, '\0');
    // The pattern repeats every 256 bytes, and the tails at 744 and 1,244 do not start on a
    // multiple of 256, so they differ from the head and a mix-up would change the digest.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    LogFile file(bytes, TextEncodingKind::Utf8);
    // The head is the first 256 bytes and the tail the last 256 before the given size, not before
    // the end of the file. Below 256 both are the whole range, so 100 bytes are hashed twice. Size
    // 0 gives the digest of no data.
    const std::pair<std::int64_t, QByteArray> cases[] = {
        {0, QByteArray()},
        {100, bytes.first(100) + bytes.first(100)},
        {256, bytes.first(256) + bytes.first(256)},
        {1000, bytes.first(256) + bytes.sliced(744, 256)},
        {1500, bytes.first(256) + bytes.sliced(1244, 256)},
    };
    for (const auto& [size, hashed] : cases)
        EXPECT_EQ(file.Reader().ComputeBookmarkDigest(ByteCount(size)), Platform::Sha256::Hash(hashed)) << size;
    // A size that the 1,500-byte file does not have, or a negative one, is blamed on the
    // parameter; no digest of a shorter range is given instead.
    EXPECT_EQ(ErrorRaisedBy([&] { file.Reader().ComputeBookmarkDigest(ByteCount(1501)); }).ParamName(), "witnessedSize");
    EXPECT_EQ(ErrorRaisedBy([&] { file.Reader().ComputeBookmarkDigest(ByteCount(-1)); }).ParamName(), "witnessedSize");
}

TEST(LogDataReaderTest, MinimapWidthsSampleLinesEvenly)
{
    // Sample i reads at (i × 70) / 31: 0 and 9 are in the first line, 11 starts the long one,
    // 70 is the last break.
    LogFile file(QByteArray(10, 'x') + '\n' + QByteArray(50, 'y') + '\n' + "zzz\n" + "\xD0\xB6\xD0\xB6\n",
                 TextEncodingKind::Utf8);
    const std::vector<int> widths = file.Reader().ReadMinimapWidths(FileOffset(0), FileOffset(71), {});
    ASSERT_EQ(widths.size(), 32u);
    // A width counts the characters from the sample to the next break and stops at 32. Sample 4
    // reads at 9 and finds one x before the LF; sample 5 reads at 11 and has 50 characters ahead,
    // which come out as 32.
    EXPECT_EQ(widths[0], 10);
    EXPECT_EQ(widths[4], 1);
    EXPECT_EQ(widths[5], 32);
    EXPECT_EQ(widths[31], 0);
    EXPECT_TRUE(file.Reader().ReadMinimapWidths(FileOffset(40), FileOffset(40), {}).empty());
    // Few units: one sample per unit; a sample inside a character skips its continuation.
    const std::vector<int> tail = file.Reader().ReadMinimapWidths(FileOffset(66), FileOffset(70), {});
    // Offsets 66 to 69 hold two two-byte characters. The sample at 67 skips to 68 and finds one
    // left; the one at 69 skips to the break and finds none.
    EXPECT_EQ(tail, (std::vector<int>{2, 1, 1, 0}));
}

TEST(LogDataReaderTest, SequentialScanReadsWhatSinglePagesRead)
{
    QByteArray bytes;
    std::mt19937 random(46);
    for (int i = 0; i < 6000; ++i) {
        const int length = int(random() % 300);
        // Every seventh line ends in CR LF, so both kinds of break meet the page edges.
        bytes += QByteArray(length, char('a' + i % 26)) + (i % 7 == 0 ? "\r\n" : "\n");
        if (i % 500 == 0)
            bytes += QByteArray(40000, 'L') + '\n'; // lines cut into rows across pages
    }
    LogFile file(bytes, TextEncodingKind::Utf8);
    LogDataReader::SequentialScan scan = file.Reader().BeginSequentialScan(65536, FileOffset::Unlimited());
    FileOffset offset(0);
    int pages = 0;
    // Both sides read from the same offset, and the next one comes from the scan. Since the next
    // offsets are compared as well, the two cannot drift apart unnoticed.
    while (true) {
        const LogPage scanned = scan.ReadPage(offset, {}, FileOffset::Unlimited(), 65536);
        const LogPage single = file.Reader().ReadPage(offset, 80, 16384, 65536, {});
        ASSERT_EQ(scanned.RowList(), single.RowList()) << "page at " << offset.Value;
        ASSERT_EQ(scanned.NextOffset, single.NextOffset);
        ++pages;
        if (!scanned.HasMore)
            break;
        offset = scanned.NextOffset;
    }
    // At 80 rows a page, 6,000 lines need at least 75 pages, so a loop that stopped early would
    // show here.
    EXPECT_GT(pages, 50);
    scan.Dispose();
    // A disposed scan refuses to read with an error about its state, not about a parameter.
    EXPECT_EQ(ErrorRaisedBy([&] { scan.ReadPage(FileOffset(0), {}, FileOffset::Unlimited(), 65536); }).Kind(),
              Platform::ErrorKind::InvalidOperation);
    // A scan has page limits of its own: 16,383 is below one full row of 16,384, and 131,073 is
    // refused although a single page may ask for more than that.
    EXPECT_EQ(ErrorRaisedBy([&] { file.Reader().BeginSequentialScan(16383, FileOffset::Unlimited()); }).ParamName(),
              "maxPageBytes");
    EXPECT_EQ(ErrorRaisedBy([&] { file.Reader().BeginSequentialScan(131073, FileOffset::Unlimited()); }).ParamName(),
              "maxPageBytes");
}

} // namespace
