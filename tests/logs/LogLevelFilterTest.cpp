#include "LogTestFile.h"
#include "editor/engine/TextMatcher.h"
#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogLevelFilter.h"
#include "logs/engine/LogSearch.h"
#include "platform/Errors.h"

#include "documents/TextDecoders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QFile>

#include <algorithm>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>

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

// A long line is looked at 32 places a step; its answer must be what its short pieces say:
// a line may carry a level exactly when one of its three-byte windows may, for every mask.
TEST(LogLevelFilterTest, MayCarryLevelOfALongLineIsThatOfItsWindows)
{
    const char alphabet[] = "eErRaAiItTlLfFcCpPnNdDbBgGvVwWoOsS @[]:\x85";
    std::mt19937 random(48);
    for (int round = 0; round < 3000; ++round) {
        std::string line(std::size_t(34 + random() % 120), ' ');
        for (char& c : line)
            c = alphabet[random() % (std::size(alphabet) - 1)];
        if (round % 2 == 0)
            std::replace(line.begin(), line.end(), '\x85', 'x');
        const auto mask = LogLevel(1 + int(random() % 126)) & Without(LogLevel::All, LogLevel::Other);
        const auto span = std::as_bytes(std::span(line.data(), line.size()));
        bool expected = false;
        for (std::size_t i = 0; i + 3 <= line.size() && !expected; ++i)
            expected = LogLevelFilter::MayCarryLevel(span.subspan(i, 3), mask);
        ASSERT_EQ(LogLevelFilter::MayCarryLevel(span, mask), expected) << line << " " << ToString(mask).toStdString();
    }
}

// The direct pass passes over lines whose bytes cannot carry a shown level; whatever the
// classifier could read as one of the mask's levels must say "may".
TEST(LogLevelFilterTest, MayCarryLevelKeepsEveryLineOfTheMask)
{
    const auto bytes = [](const char* text) { return std::as_bytes(std::span(text, std::strlen(text))); };
    const struct
    {
        const char* line;
        LogLevel mask;
        bool may;
    } cases[] = {
        {"2026-12-13 10:00:00.123 [INFO] svc-07 user=ann status=200", LogLevel::Error | LogLevel::Fatal, false},
        {"2026-12-13 10:00:00.123 [ERROR] svc-07", LogLevel::Error, true},
        {"2026-12-13 10:00:00.123 [eRr] svc-07", LogLevel::Error, true},
        {"2026-12-13 10:00:00.123 [ERROR] svc-07", LogLevel::Fatal, false},
        {"level=Fail x", LogLevel::Error, true},
        {"[CRITICAL] x", LogLevel::Fatal, true},
        {"PANIC: x", LogLevel::Fatal, true},
        {"<11>Dec 13 host x", LogLevel::Fatal, true}, // a syslog priority
        {"\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0", LogLevel::Error, true}, // not ASCII
        {"trace", LogLevel::Trace, true},
        {"VERBOSE", LogLevel::Trace, true},
        {"dbug", LogLevel::Debug, true},
        {"NOTICE", LogLevel::Info, true},
        {"wrn", LogLevel::Warning, true},
        {"ftl", LogLevel::Fatal, true},
        {"er", LogLevel::Error, false}, // too short for a word
        {"plain text", LogLevel::Other, true}, // a mask with Other keeps everything
        {"", LogLevel::Error, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogLevelFilter::MayCarryLevel(bytes(c.line), c.mask), c.may) << c.line << " " << ToString(c.mask).toStdString();
}

// The direct pass over UTF-8 passes over bytes above ASCII. That holds only while no
// character the expressions fold to an ASCII letter can stand for a letter of a level stem
// (the first three letters of a level word: trc tra vrb ver dbg dbu deb inf not wrn war err
// fai ftl fat cri pan): a level word spelt with one then still shows its stem in ASCII.
TEST(LogLevelFilterTest, NoCaseFoldSpellsALevelStem)
{
    const QString pattern = QStringLiteral("[trcavbedguinfowlp]");
    const Editor::SearchOptions options{pattern, true, false, false};
    const Editor::TextMatcher matcher(options, Editor::TextOperations::BuildRegex(options, false), false);
    const auto& sequences = AsciiCaseFolds::Get().Sequences;
    ASSERT_FALSE(sequences.empty());
    for (const QByteArray& sequence : sequences) {
        const QString character = QString::fromUtf8(sequence);
        Editor::TextMatcher::Matches matches =
            matcher.EnumerateMatches(std::u16string_view(reinterpret_cast<const char16_t*>(character.utf16()), std::size_t(character.size())));
        EXPECT_FALSE(matches.MoveNext()) << sequence.toHex().toStdString();
    }
    // The class itself folds: the Kelvin sign matches a class with "k".
    const Editor::SearchOptions withK{QStringLiteral("[k]"), true, false, false};
    const Editor::TextMatcher kMatcher(withK, Editor::TextOperations::BuildRegex(withK, false), false);
    const QString kelvin(QChar(0x212A));
    EXPECT_TRUE(kMatcher.EnumerateMatches(std::u16string_view(reinterpret_cast<const char16_t*>(kelvin.utf16()), 1)).MoveNext());
}

// The direct pass gives exactly what Read gives over FileRows: random logs in every encoding
// (long lines cut into rows, every kind of break, levels of every kind, characters above
// ASCII that fold to ASCII letters), random masks, page limits and starting places, followed
// page by page to the end. Read hands a plain FileRows sequence to the direct pass itself, so
// the general path is reached through a wrapped sequence; the plain one must agree too.
TEST(LogLevelFilterTest, ReadFileEqualsReadOverFileRows)
{
    const TextEncodingKind kinds[] = {TextEncodingKind::Utf8, TextEncodingKind::Utf8Bom, TextEncodingKind::Utf16LittleEndian,
                                      TextEncodingKind::Windows1251};
    const QString heads[] = {"2026-12-13 10:00:00.123 [INFO] ", "2026-12-13 10:00:00.123 [ERROR] ", "[FATAL] ", "<11>", "WARN ",
                             "{\"level\":\"error\"} ", "crit: ", "ошибка ", "", "  trace ", "[VERBO\u017FE] ",
                             "\u017Feverity=error ", "[\u212Arit] ", "2026-12-13 10:00:00.123 [INFO] запрос "};
    const QString breaks[] = {"\n", "\r\n", "\r"};
    std::mt19937 random(105);
    for (int round = 0; round < 24; ++round) {
        QString text;
        const int lines = 50 + int(random() % 900);
        for (int i = 0; i < lines; ++i) {
            text += heads[random() % std::size(heads)];
            const int length = random() % 50 == 0 ? int(random() % 70000) : int(random() % 200);
            text += QString(length, QChar(u"xyz abc"[random() % 7]));
            text += breaks[random() % std::size(breaks)];
        }
        if (random() % 2 == 0)
            text.chop(1);
        for (const TextEncodingKind kind : kinds) {
            QByteArray bytes;
            switch (kind) {
            case TextEncodingKind::Utf8Bom: bytes = "\xEF\xBB\xBF" + text.toUtf8(); break;
            case TextEncodingKind::Utf16LittleEndian:
                bytes = QByteArray("\xFF\xFE", 2) + EncodeText(TextCodec::Utf16LittleEndian, CodecErrors::Raise, text);
                break;
            case TextEncodingKind::Windows1251: bytes = EncodeText(TextCodec::Windows1251, CodecErrors::Replace, text); break;
            default: bytes = text.toUtf8(); break;
            }
            const LogFile log(bytes, kind);
            const LogLevel mask = LogLevel(1 + int(random() % 127));
            const int maxRows = 1 + int(random() % 150);
            const qsizetype maxChars = 1 + qsizetype(random() % 200000);
            const std::int64_t start = random() % 3 == 0 ? std::int64_t(random() % std::uint32_t(bytes.size())) : 0;
            const FileOffset end = random() % 3 == 0 ? FileOffset(std::int64_t(random() % std::uint32_t(bytes.size() + 1)))
                                                     : FileOffset::Unlimited();
            const LogDataReader& reader = log.Reader();
            const LogRowSource rows = [&reader, end](FileOffset offset, const std::stop_token& token) {
                return LogRowSequence([inner = LogLevelFilter::FileRows(reader, offset, end, token)] { return inner(); });
            };
            const LogRowSource plainRows = [&reader, end](FileOffset offset, const std::stop_token& token) {
                return LogLevelFilter::FileRows(reader, offset, end, token);
            };
            FilterCursor cursor{FileOffset(start), LogLevel(1 << (random() % 7)), LineNumber(1), 0};
            for (int pages = 0;; ++pages) {
                ASSERT_LT(pages, 100000);
                const FilterPage expected = LogLevelFilter::Read(rows, cursor, mask, {}, std::nullopt, maxRows, maxChars);
                const FilterPage direct = LogLevelFilter::ReadFile(reader, end, cursor, mask, {}, std::nullopt, maxRows, maxChars);
                ASSERT_EQ(direct, expected) << "round " << round << " kind " << int(kind) << " page " << pages << " "
                                            << direct.ToString().toStdString() << " vs " << expected.ToString().toStdString();
                ASSERT_EQ(LogLevelFilter::Read(plainRows, cursor, mask, {}, std::nullopt, maxRows, maxChars), expected)
                    << "round " << round << " kind " << int(kind) << " page " << pages;
                if (!expected.Next)
                    break;
                cursor = *expected.Next;
            }
        }
    }
}

// Every page of ReadFile from the cursor to the end equals Read's over a wrapped FileRows.
void ExpectReadFileFollowsFileRows(const LogDataReader& reader, LogLevel mask, int maxRows, const std::string& name)
{
    const LogRowSource rows = [&reader](FileOffset offset, const std::stop_token& token) {
        return LogRowSequence([inner = LogLevelFilter::FileRows(reader, offset, FileOffset::Unlimited(), token)] { return inner(); });
    };
    FilterCursor cursor = Start();
    for (int pages = 0;; ++pages) {
        ASSERT_LT(pages, 10000) << name;
        const FilterPage expected = LogLevelFilter::Read(rows, cursor, mask, {}, std::nullopt, maxRows, 1 << 20);
        const FilterPage direct = LogLevelFilter::ReadFile(reader, FileOffset::Unlimited(), cursor, mask, {}, std::nullopt, maxRows, 1 << 20);
        ASSERT_EQ(direct, expected) << name << " page " << pages << " " << direct.ToString().toStdString() << " vs "
                                    << expected.ToString().toStdString();
        if (!expected.Next)
            break;
        cursor = *expected.Next;
    }
}

// Pages of short lines are passed over by their line ends; around them the page's byte limit
// cuts a long line after more or fewer than 1,023 characters (kept as a cut row, or read again
// from its start), in every kind of break, with a level word across the cut.
TEST(LogLevelFilterTest, ReadFileEqualsReadOverFileRowsWhereAPageCutsALine)
{
    struct Case
    {
        const char* name;
        int second;        // the content bytes of the second long line
        const char* piece; // what the third line is made of
        bool levelAtCut;   // "ERROR" across the page's byte limit
        TextEncodingKind kind;
    };
    const Case cases[] = {
        {"a cut of 1,766 characters stays", 15000, "x", false, TextEncodingKind::Utf8},
        {"a cut of 883 Cyrillic characters is read again", 15000, "ж", false, TextEncodingKind::Utf8},
        {"a cut of 966 characters is read again", 15800, "x", false, TextEncodingKind::Utf8},
        {"a level word across the cut", 15800, "x", true, TextEncodingKind::Utf8},
        {"a single-byte code page", 15000, "ж", true, TextEncodingKind::Windows1251},
        {"UTF-16", 15000, "x", true, TextEncodingKind::Utf16LittleEndian},
    };
    const QString breaks[] = {"\n", "\r\n", "\r"};
    for (const Case& c : cases) {
        for (const QString& lineBreak : breaks) {
            QString text;
            const auto shortLines = [&](int count) {
                for (int i = 0; i < count; ++i)
                    text += (i % 9 == 4 ? QStringLiteral("ERROR short %1") : QStringLiteral("INFO short %1")).arg(i, 4, 10, QChar('0')) + lineBreak;
            };
            // The first page takes 80 short lines; the second begins with two long lines, and
            // its limit cuts the third.
            shortLines(80);
            text += "INFO " + QString(15995, 'a') + lineBreak;
            text += "INFO " + QString(c.second - 5, 'b') + lineBreak;
            const int before = 32768 - 16000 - c.second - 2 * int(lineBreak.size()) - (c.levelAtCut ? 2 : 0);
            // A shown line, so that how the cut divides it shows in the rows.
            text += "WARN " + QString(before - 5, QChar::fromUcs2(QString::fromUtf8(c.piece)[0].unicode())) + (c.levelAtCut ? "ERROR " : "")
                    + QString(3000, 'z') + lineBreak;
            shortLines(2500);
            QByteArray bytes;
            switch (c.kind) {
            case TextEncodingKind::Utf16LittleEndian:
                bytes = QByteArray("\xFF\xFE", 2) + EncodeText(TextCodec::Utf16LittleEndian, CodecErrors::Raise, text);
                break;
            case TextEncodingKind::Windows1251: bytes = EncodeText(TextCodec::Windows1251, CodecErrors::Raise, text); break;
            default: bytes = text.toUtf8(); break;
            }
            const LogFile log(bytes, c.kind);
            for (const LogLevel mask : {LogLevel::Error, LogLevel::Error | LogLevel::Fatal, LogLevel::Info | LogLevel::Warning}) {
                for (const int maxRows : {1, 7, 100})
                    ExpectReadFileFollowsFileRows(log.Reader(), mask, maxRows,
                                                  std::string(c.name) + " break " + std::to_string(lineBreak.size()) + " "
                                                      + ToString(mask).toStdString() + " " + std::to_string(maxRows));
            }
        }
    }
}

// A pass goes on from the bytes the pass before it read ahead while the file stays as it was
// (a file last written long ago); a file written since is read again, whether its last-write
// time is now or was set back to another time long ago (a copy keeping its times).
TEST(LogLevelFilterTest, APassUsesTheBytesReadAheadOnlyWhileTheFileIsUnchanged)
{
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += (i % 7 == 3 ? "ERROR line " : "INFO line ") + QByteArray::number(i) + "\n";
    const std::time_t past = ::time(nullptr) - 3600;
    const auto setWritten = [](const QString& path, std::time_t when) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    // Bytes are carried only from a file last changed (its data or its times) more than two
    // seconds before the pass.
    const LogFile logs[2] = {LogFile(bytes, TextEncodingKind::Utf8), LogFile(bytes, TextEncodingKind::Utf8)};
    for (const LogFile& log : logs)
        setWritten(log.Path(), past);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (const bool keepsItsTime : {false, true}) {
        const LogFile& log = logs[keepsItsTime ? 1 : 0];
        ExpectReadFileFollowsFileRows(log.Reader(), LogLevel::Error, 100, "settled file");

        // The first page keeps its read-ahead; the file is then written over in place (the
        // same length, other levels) and the next page must see the new bytes, also when
        // the last-write time is set back to what it was, as a copy keeping its times does.
        const LogLevel mask = LogLevel::Error;
        const FilterPage first = LogLevelFilter::ReadFile(log.Reader(), FileOffset::Unlimited(), Start(), mask, {}, std::nullopt, 100, 1 << 20);
        ASSERT_TRUE(first.Next);
        QByteArray rewritten = bytes;
        rewritten.replace("INFO line ", "FAIL line ");
        ASSERT_EQ(rewritten.size(), bytes.size());
        {
            QFile file(log.Path());
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_EQ(file.write(rewritten), rewritten.size());
        }
        if (keepsItsTime)
            setWritten(log.Path(), past);
        const FilterPage next = LogLevelFilter::ReadFile(log.Reader(), FileOffset::Unlimited(), *first.Next, mask, {}, std::nullopt, 100, 1 << 20);
        const FilterPage expected = LogLevelFilter::Read(
            [&](FileOffset offset, const std::stop_token& token) {
                return LogRowSequence([inner = LogLevelFilter::FileRows(log.Reader(), offset, FileOffset::Unlimited(), token)] { return inner(); });
            },
            *first.Next, mask, {}, std::nullopt, 100, 1 << 20);
        // The cursor's own error line, then the line after it, an error now.
        ASSERT_GE(next.Rows.size(), 2u) << keepsItsTime;
        EXPECT_EQ(next.Rows[1].Text, "FAIL line " + QString::number(next.Rows[0].SourceLine->Value)) << keepsItsTime;
        EXPECT_EQ(next, expected) << keepsItsTime;
    }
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
