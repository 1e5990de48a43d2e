#include "LogTestFile.h"
#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogLevelFilter.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;
using LogFile = Velkaris::Testing::LogTestFile;

LogRowSource RowsOf(const LogDataReader& reader)
{
    return [&reader](FileOffset offset, const std::stop_token& token) {
        return LogLevelFilter::FileRows(reader, offset, FileOffset::Unlimited(), token);
    };
}

FilterCursor Start(std::int64_t offset = 0, std::optional<LineNumber> line = LineNumber(1))
{
    return FilterCursor{FileOffset(offset), LogLevel::Other, line, 0};
}

TEST(LogLevelFilterTest, LongLineIsOneLine)
{
    // The error line is 40,000 bytes: rows of 16,384 bytes cut it in three.
    const QByteArray bytes = "INFO a\nERROR " + QByteArray(40000 - 6, 'x') + "\nINFO b\n";
    const LogFile log(bytes, TextEncodingKind::Utf8);
    struct Case
    {
        LogLevel mask;
        std::vector<std::pair<bool, std::int64_t>> rows; // continuation, source line
    };
    const Case cases[] = {
        {LogLevel::Error, {{false, 2}, {true, 2}, {true, 2}}},
        {LogLevel::Info, {{false, 1}, {false, 3}}},
        {LogLevel::Fatal, {}},
    };
    for (const Case& c : cases) {
        const FilterPage page = LogLevelFilter::Read(RowsOf(log.Reader()), Start(), c.mask, {}, std::nullopt, 100, 1 << 20);
        ASSERT_EQ(page.Rows.size(), c.rows.size()) << ToString(c.mask).toStdString();
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(page.Rows[i].Level, c.mask);
            EXPECT_EQ(page.Rows[i].Continuation, c.rows[i].first) << i;
            EXPECT_EQ(page.Rows[i].SourceLine, LineNumber(c.rows[i].second)) << i;
            EXPECT_EQ(page.Rows[i].RelativeLine, c.rows[i].second - 1) << i;
        }
        EXPECT_FALSE(page.Next);
        // The tail names the last row read, of any level.
        EXPECT_EQ(page.Tail.SourceLine, LineNumber(3));
        EXPECT_EQ(page.Tail.ContinuedLevel, LogLevel::Info);
    }
    const FilterPage errors = LogLevelFilter::Read(RowsOf(log.Reader()), Start(), LogLevel::Error, {}, std::nullopt, 100, 1 << 20);
    EXPECT_EQ(errors.Rows[0].Text.size() + errors.Rows[1].Text.size() + errors.Rows[2].Text.size(), 40000);
    EXPECT_EQ(errors.Rows[2].EndOffset.Value, 7 + 40001);
}

TEST(LogLevelFilterTest, PagesContinueTheirNumbering)
{
    QByteArray bytes;
    for (int i = 1; i <= 300; ++i)
        bytes += (i % 2 == 0 ? "ERROR e" : "DEBUG d") + QByteArray::number(i) + "\n";
    const LogFile log(bytes, TextEncodingKind::Utf8);
    std::vector<FilterRow> all;
    FilterCursor cursor = Start();
    int pages = 0;
    for (;; ++pages) {
        const FilterPage page = LogLevelFilter::Read(RowsOf(log.Reader()), cursor, LogLevel::Error | LogLevel::Fatal, {}, std::nullopt, 100, 1 << 20);
        all.insert(all.end(), page.Rows.begin(), page.Rows.end());
        if (!page.Next) {
            EXPECT_EQ(page.Tail.SourceLine, LineNumber(300));
            break;
        }
        EXPECT_EQ(page.Rows.size(), 100u);
        EXPECT_EQ(page.Tail, FilterCursor{});
        cursor = *page.Next;
    }
    EXPECT_EQ(pages, 1);
    ASSERT_EQ(all.size(), 150u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].SourceLine, LineNumber(2 * std::int64_t(i) + 2)) << i;
        EXPECT_EQ(all[i].Text, "ERROR e" + QString::number(2 * i + 2));
    }
    // The character limit stops a page too, the last row carrying it past the limit.
    const FilterPage limited = LogLevelFilter::Read(RowsOf(log.Reader()), Start(), LogLevel::Error, {}, std::nullopt, 100, 20);
    EXPECT_EQ(limited.Rows.size(), 3u);
    // Existing rows count towards the limits.
    const FilterPage appended = LogLevelFilter::Read(RowsOf(log.Reader()), Start(), LogLevel::Error, {}, std::vector<FilterRow>(99), 100, 1 << 20);
    EXPECT_EQ(appended.Rows.size(), 100u);
    ASSERT_TRUE(appended.Next);
    EXPECT_EQ(appended.Next->SourceLine, LineNumber(4));
}

TEST(LogLevelFilterTest, EmptySourceGivesItsOwnCursorAsTail)
{
    const LogFile log("", TextEncodingKind::Utf8);
    const FilterCursor cursor{FileOffset(0), LogLevel::Warning, LineNumber(7), 3};
    const FilterPage page = LogLevelFilter::Read(RowsOf(log.Reader()), cursor, LogLevel::All, {}, std::nullopt, 100, 1000);
    EXPECT_TRUE(page.Rows.empty());
    EXPECT_FALSE(page.Next);
    EXPECT_EQ(page.Tail, cursor);
}

TEST(LogLevelFilterTest, ReadBeforeKeepsTheLastMatchingRows)
{
    struct Case
    {
        const char* name;
        int matchingBefore;   // matching short lines right before the cursor's line
        std::int64_t gapBytes; // non-matching bytes between them and the cursor
        std::size_t expectedRows;
    };
    const Case cases[] = {
        {"250 matching lines", 250, 0, 100},
        {"nearest match 500,000 bytes back", 1, 500000, 1},
    };
    for (const Case& c : cases) {
        QByteArray bytes;
        for (int i = 0; i < 1000; ++i)
            bytes += "DEBUG early " + QByteArray::number(i) + "\n"; // lines 1..1000
        for (int i = 0; i < c.matchingBefore; ++i)
            bytes += "ERROR m" + QByteArray::number(i) + "\n";
        std::int64_t gapLines = 0;
        for (std::int64_t filled = 0; filled < c.gapBytes; ++gapLines) {
            const QByteArray line = "INFO filler line " + QByteArray::number(gapLines) + "\n";
            bytes += line;
            filled += line.size();
        }
        const std::int64_t cursorOffset = bytes.size();
        bytes += "ERROR at the cursor\n";
        const LogFile log(bytes, TextEncodingKind::Utf8);
        const std::int64_t cursorLine = 1000 + c.matchingBefore + gapLines + 1;
        const FilterCursor cursor{FileOffset(cursorOffset), LogLevel::Error, LineNumber(cursorLine), 5000};
        const std::vector<FilterRow> rows = LogLevelFilter::ReadBefore(log.Reader(), FileOffset(0), cursor, LogLevel::Error, {});
        ASSERT_EQ(rows.size(), c.expectedRows) << c.name;
        EXPECT_EQ(rows.back().Text, "ERROR m" + QString::number(c.matchingBefore - 1)) << c.name;
        EXPECT_EQ(rows.back().SourceLine, LineNumber(cursorLine - 1 - gapLines)) << c.name;
        EXPECT_EQ(rows.back().RelativeLine, 5000 - 1 - gapLines) << c.name;
        EXPECT_EQ(rows.front().SourceLine, LineNumber(cursorLine - gapLines - std::int64_t(c.expectedRows))) << c.name;
        // Nothing below the lower bound.
        EXPECT_TRUE(LogLevelFilter::ReadBefore(log.Reader(), FileOffset(cursorOffset - 10), cursor, LogLevel::Error, {}).empty())
            << c.name;
    }
}

TEST(LogLevelFilterTest, EditorRowsBreakAtCrLfAndCrLf)
{
    const QString text = QStringLiteral("a\r\r\nb");
    const LogRowSequence rows = LogLevelFilter::EditorRows(text, 0, {});
    std::vector<std::tuple<QString, std::int64_t, std::int64_t>> seen;
    while (const auto row = rows())
        seen.emplace_back(row->Text, row->StartOffset.Value, row->EndOffset.Value);
    const std::vector<std::tuple<QString, std::int64_t, std::int64_t>> expected = {{"a", 0, 2}, {"", 2, 4}, {"b", 4, 5}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(LogLevelFilter::EditorRows(text, 5, {})());
    EXPECT_THROW(LogLevelFilter::EditorRows(text, std::int64_t(1) << 32, {}), Platform::Error);
    // Through the filter, offsets stay in UTF-16 units.
    const QString levels = QStringLiteral("ошибка\nERROR x\nINFO y");
    const FilterPage page = LogLevelFilter::Read([&](FileOffset offset, const std::stop_token& token) {
        return LogLevelFilter::EditorRows(levels, offset.Value, token);
    }, Start(), LogLevel::Error, {}, std::nullopt, 10, 1000);
    ASSERT_EQ(page.Rows.size(), 1u);
    EXPECT_EQ(page.Rows[0].StartOffset, FileOffset(7));
    EXPECT_EQ(page.Rows[0].SourceLine, LineNumber(2));
}

} // namespace
