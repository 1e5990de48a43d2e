#include "LogTestFile.h"
#include "documents/TextDecoders.h"
#include "editor/engine/TextMatcher.h"
#include "logs/engine/LiteralScanning.h"
#include "logs/engine/LogDataReader.h"
#include "platform/Errors.h"

#include "common/ErrorTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string_view>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;
using Editor::SearchOptions;
using LogFile = Velkaris::Testing::LogTestFile;

constexpr ByteCount Unbounded(std::int64_t(1) << 40);

LogSearchPage Search(const LogDataReader& reader, const SearchOptions& options, const LogSearchCursor& cursor, int maxResults = 1000,
                     ByteCount budget = Unbounded, std::optional<LineNumber> firstLine = std::nullopt)
{
    return reader.Search(options, cursor, FileOffset::Unlimited(), firstLine, maxResults, budget, {});
}

SearchOptions Plain(const QString& pattern, bool matchCase = true)
{
    return SearchOptions{pattern, false, matchCase, false};
}

SearchOptions Expression(const QString& pattern)
{
    return SearchOptions{pattern, true, true, false};
}

QByteArray Encode(const QString& text, TextEncodingKind kind)
{
    switch (kind) {
    case TextEncodingKind::Utf8: return text.toUtf8();
    case TextEncodingKind::Utf8Bom: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TextEncodingKind::Utf16LittleEndian:
        return QByteArray("\xFF\xFE", 2) + EncodeText(TextCodec::Utf16LittleEndian, CodecErrors::Raise, text);
    case TextEncodingKind::Utf16BigEndian:
        return QByteArray("\xFE\xFF", 2) + EncodeText(TextCodec::Utf16BigEndian, CodecErrors::Raise, text);
    case TextEncodingKind::Windows1251: return EncodeText(TextCodec::Windows1251, CodecErrors::Raise, text);
    }
    return {};
}

TEST(LogSearchTest, SmallBudgetsResume)
{
    // A budget of 4 reads one 4-byte window: no hit yet, a cursor after it.
    {
        const LogFile log("abc\ndef\n", TextEncodingKind::Utf8);
        const LogSearchPage first = Search(log.Reader(), Plain("def"), LogSearchCursor::Fresh(FileOffset(0)), 10, ByteCount(4));
        EXPECT_TRUE(first.Hits.empty());
        ASSERT_TRUE(first.NextCursor);
        EXPECT_EQ(*first.NextCursor, LogSearchCursor::Fresh(FileOffset(4)));
        EXPECT_TRUE(first.HasMore);
        const LogSearchPage second = Search(log.Reader(), Plain("def"), *first.NextCursor, 10, ByteCount(4));
        ASSERT_EQ(second.Hits.size(), 1u);
        EXPECT_EQ(second.Hits[0].Offset, FileOffset(4));
        EXPECT_FALSE(second.NextCursor);
        EXPECT_FALSE(second.HasMore);
    }
    // A budget that ends inside a line: the text read so far travels in the cursor, and the
    // hit describes the whole line.
    {
        const LogFile log("xxxxxxxxxxhello world\nz\n", TextEncodingKind::Utf8);
        const LogSearchPage first = Search(log.Reader(), Plain("hello"), LogSearchCursor::Fresh(FileOffset(0)), 10, ByteCount(8));
        EXPECT_TRUE(first.Hits.empty());
        ASSERT_TRUE(first.NextCursor);
        LogSearchCursor expected = LogSearchCursor::Fresh(FileOffset(8));
        expected.LineOffset = FileOffset(0);
        expected.PendingText = "xxxxxxxx";
        EXPECT_EQ(*first.NextCursor, expected);
        const LogSearchPage second = Search(log.Reader(), Plain("hello"), *first.NextCursor);
        ASSERT_EQ(second.Hits.size(), 1u);
        const LogSearchHit& hit = second.Hits[0];
        EXPECT_EQ(hit.Offset, FileOffset(0));
        EXPECT_EQ(hit.MatchIndex, 10);
        EXPECT_EQ(hit.MatchLength, 5);
        EXPECT_EQ(hit.LineLengthBytes, 22);
        EXPECT_EQ(hit.Preview.ToString(), "xxxxxxxxxxhello world");
        EXPECT_EQ(hit.LineDigest.ToString(), LogSearching::SearchLineDigest(u"xxxxxxxxxxhello world"));
        EXPECT_FALSE(hit.WasIncomplete);
    }
}

TEST(LogSearchTest, MaxResultsStopsBetweenMatchesOfOneLine)
{
    struct Case
    {
        const char* name;
        SearchOptions options;
        QByteArray bytes;
        std::vector<std::int32_t> indices; // of the hits, one per call
        std::int32_t cursorIndex;           // MatchIndex of the first call's cursor
        std::optional<std::int32_t> regexStart;
    };
    const Case cases[] = {
        {"two plain matches", Plain("foo"), "a foo b foo\n", {2, 8}, 8, std::nullopt},
        {"anchored at the previous end", Expression("\\Gab"), "ababx\n", {0, 2}, 2, 2},
    };
    for (const Case& c : cases) {
        const LogFile log(c.bytes, TextEncodingKind::Utf8);
        const LogSearchPage first = Search(log.Reader(), c.options, LogSearchCursor::Fresh(FileOffset(0)), 1);
        ASSERT_EQ(first.Hits.size(), 1u) << c.name;
        EXPECT_EQ(first.Hits[0].MatchIndex, c.indices[0]) << c.name;
        ASSERT_TRUE(first.NextCursor) << c.name;
        EXPECT_TRUE(first.HasMore) << c.name;
        LogSearchCursor expected = LogSearchCursor::Fresh(FileOffset(0));
        expected.MatchIndex = c.cursorIndex;
        expected.RegexStart = c.regexStart;
        EXPECT_EQ(*first.NextCursor, expected) << c.name;
        const LogSearchPage second = Search(log.Reader(), c.options, *first.NextCursor, 1);
        ASSERT_EQ(second.Hits.size(), 1u) << c.name;
        EXPECT_EQ(second.Hits[0].MatchIndex, c.indices[1]) << c.name;
        EXPECT_FALSE(second.NextCursor) << c.name;
    }
}

TEST(LogSearchTest, LongLineIsPassedOverAndNamed)
{
    QByteArray bytes = "needle first\n";
    bytes += QByteArray(1000000, 'x') + "needle" + QByteArray(1000000, 'y') + "\n";
    bytes += "after needle\nplain\nneedle last";
    const LogFile log(bytes, TextEncodingKind::Utf8);
    const LogSearchPage page = Search(log.Reader(), Plain("needle"), LogSearchCursor::Fresh(FileOffset(0)), 1000, Unbounded, LineNumber(1));
    ASSERT_EQ(page.Hits.size(), 3u);
    EXPECT_EQ(page.Hits[0].LineNumber, LineNumber(1));
    EXPECT_EQ(page.Hits[1].LineNumber, LineNumber(3));
    EXPECT_EQ(page.Hits[1].Preview.ToString(), "after needle");
    EXPECT_EQ(page.Hits[2].LineNumber, LineNumber(5));
    EXPECT_TRUE(page.Hits[2].WasIncomplete);
    EXPECT_FALSE(page.Hits[1].WasIncomplete);
    EXPECT_EQ(page.Message, QStringLiteral("Пропущена строка длиннее лимита поиска в 1.048.576 байт."));
    EXPECT_FALSE(page.HasMore);

    // In steps, the long line is skipped through cursors that say so.
    LogSearchCursor cursor = LogSearchCursor::Fresh(FileOffset(0));
    std::vector<FileOffset> offsets;
    bool sawSkip = false;
    for (int calls = 0; calls < 1000; ++calls) {
        const LogSearchPage step = Search(log.Reader(), Plain("needle"), cursor, 1000, ByteCount(300000));
        for (const LogSearchHit& hit : step.Hits)
            offsets.push_back(hit.Offset);
        if (!step.NextCursor)
            break;
        sawSkip = sawSkip || step.NextCursor->SkipLine;
        cursor = *step.NextCursor;
    }
    EXPECT_TRUE(sawSkip);
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_EQ(offsets[1], page.Hits[1].Offset);
}

TEST(LogSearchTest, RequiredRegexLiteral)
{
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"a.b", std::nullopt},
        {"error:\\d+", "error:"},
        {"x(y)", std::nullopt},
        {"(?i)abc", std::nullopt},
        {"user=carol latency_ms=49\\d\\d", "user=carol latency_ms=49"},
        {"\\[(ERROR|FATAL)\\]", std::nullopt},
        {"ab*cd", "cd"},            // the quantified item breaks the run
        {"abc?de", "ab"},           // first of two equal runs
        {"xy+?zzz", "zzz"},         // lazy quantifier stepped over
        {"\\bword\\b", "word"},
        {"a\\.b", std::nullopt},    // another escape
        {"trailing\\", std::nullopt},
        {"^start$", "start"},
        {"a", std::nullopt},
        {"ключ=abc", "=abc"},       // non-ASCII breaks a run
        {"a{2}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(LogSearching::RequiredRegexLiteral(pattern), expected) << pattern.toStdString();
}

// The wider reading for the prefilter: escaped punctuation is a character of the run, and a
// counted repeat breaks it as the other quantifiers do.
TEST(LogSearchTest, RequiredRegexRun)
{
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"\\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\[WARN", " [WARN"},
        {"a\\.b", "a.b"},
        {"a{2}bc", "bc"},          // the repeated item is not required
        {"abc{2,}de", "ab"},       // first of two equal runs
        {"a{,3}bc", "bc"},
        {"q\\d{2}+xy", "xy"},      // a possessive repeat stepped over
        {"xy{0,1}?zz", "zz"},
        {"a{x}bc", std::nullopt},  // a brace that is no repeat
        {"{2}ab", std::nullopt},
        {"\\[(ERROR|FATAL)\\]", std::nullopt},
        {"a\\ b", std::nullopt},   // an escaped space is no punctuation
        {"\\x41bc", std::nullopt},
        {"error:\\d+", "error:"},
        {"trailing\\", std::nullopt},
        {"a{2}", std::nullopt},
    };
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(LogSearching::RequiredRegexRun(pattern), expected) << pattern.toStdString();
    const LogFile utf8("x", TextEncodingKind::Utf8);
    EXPECT_EQ(utf8.Reader().CreateSearchPrefilter(Expression("\\d{2}:\\d{2}\\.\\d{3} \\[WARN")).Literal, " [WARN");
}

// The alternatives every match must contain: a group of literal alternatives between two
// literal runs; any other shape gives none.
TEST(LogSearchTest, RequiredRegexAlternatives)
{
    using Alternatives = std::optional<std::vector<QString>>;
    const std::pair<QString, Alternatives> cases[] = {
        {"\\[(ERROR|FATAL)\\]", std::vector<QString>{"[ERROR]", "[FATAL]"}},
        {"(?:warn|error): x", std::vector<QString>{"warn: x", "error: x"}},
        {"(a|b|c)", std::vector<QString>{"a", "b", "c"}},
        {"level=(E\\.|F\\-)", std::vector<QString>{"level=E.", "level=F-"}},
        {"(a|)", std::nullopt},            // an empty alternative
        {"(a)", std::nullopt},             // one alternative is a plain group
        {"(a|b)+", std::nullopt},          // quantified group
        {"(a|b)(c|d)", std::nullopt},      // two groups
        {"(a|b\\d)", std::nullopt},       // a class escape
        {"(a|b.)", std::nullopt},
        {"x(?i)(a|b)", std::nullopt},
        {"(?i:a|b)", std::nullopt},
        {"(?<n>a|b)", std::nullopt},
        {"(a|b)|c", std::nullopt},
        {"(a|ж)", std::nullopt},           // not ASCII
        {"(a|b", std::nullopt},
        {"(a|b|c|d|e|f|g|h|i)", std::nullopt}, // more than eight
        {"plain", std::nullopt},
    };
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(LogSearching::RequiredRegexAlternatives(pattern), expected) << pattern.toStdString();

    const LogFile utf8("x", TextEncodingKind::Utf8);
    EXPECT_EQ(utf8.Reader().CreateSearchPrefilter(Expression("\\[(ERROR|FATAL)\\]")).Alternatives,
              (std::vector<QByteArray>{"[ERROR]", "[FATAL]"}));
    EXPECT_FALSE(utf8.Reader().CreateSearchPrefilter(SearchOptions{"(ERROR|FATAL)", true, false, false}).HasLiteral());
}

// An expression of literal alternatives matched by comparing its texts finds what the
// expression engine finds, line by line: the leftmost place, the first alternative in the
// group's order that lets the rest match (not the longest), and the next match after it.
TEST(LogSearchTest, LiteralAlternativesMatchAsTheExpressionEngine)
{
    const QString patterns[] = {"\\[(ERROR|FATAL)\\]", "(ab|a)b", "(a|ab)b", "x(ab|b) ", "(b|ab|a)", "(?:a|b)\\.", "(aa|a)"};
    const QString pieces[] = {"a", "b", "ab", "x", " ", ".", "[", "]", "ERROR", "FATAL", "[ERROR]", "ж", "\U0001F600"};
    std::mt19937 random(51);
    for (const QString& pattern : patterns) {
        const SearchOptions options = Expression(pattern);
        const auto literals = LogSearching::LiteralAlternatives::For(options);
        ASSERT_TRUE(literals) << pattern.toStdString();
        const Editor::TextMatcher matcher(options, false);
        for (int round = 0; round < 400; ++round) {
            QString line;
            for (int i = int(random() % 30); i > 0; --i)
                line += pieces[random() % std::size(pieces)];
            const std::u16string_view text = Editor::Utf16View(line);
            const int start = line.isEmpty() ? 0 : int(random() % std::size_t(line.size() + 1));
            auto expected = matcher.EnumerateMatches(text, start);
            std::size_t from = std::size_t(start);
            while (expected.MoveNext()) {
                const auto found = literals->Find(text, from);
                ASSERT_TRUE(found) << pattern.toStdString() << " in " << line.toStdString();
                ASSERT_EQ(*found, expected.Current()) << pattern.toStdString() << " in " << line.toStdString();
                from = std::size_t(found->Index + found->Length);
            }
            ASSERT_FALSE(literals->Find(text, from)) << pattern.toStdString() << " in " << line.toStdString();
        }
    }
    // Only such expressions, matching case and not whole words.
    EXPECT_FALSE(LogSearching::LiteralAlternatives::For(SearchOptions{"(a|b)", true, false, false}));
    EXPECT_FALSE(LogSearching::LiteralAlternatives::For(SearchOptions{"(a|b)", true, true, true}));
    EXPECT_FALSE(LogSearching::LiteralAlternatives::For(Plain("(a|b)")));
    EXPECT_FALSE(LogSearching::LiteralAlternatives::For(Expression("(a|b)+")));
}

// Every variant of the scan for several literals answers as memmem for each does.
TEST(LogSearchTest, ScanForAnyOfSeveralLiteralsAgreesWithMemmem)
{
    namespace Scanning = Logs::LiteralScanning;
    const std::vector<std::vector<std::string_view>> sets = {
        {"[ERROR]", "[FATAL]"}, {"a", "XN"}, {"NE", "N", "EN_"}, {"aXa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"}, {"_"},
        {"aXN", "XNE", "NE_", "E_[", "_[]", "[]a", "]aX", "aaX", "XXa"}}; // more than the vector step spreads
    std::mt19937 random(9);
    for (int round = 0; round < 600; ++round) {
        const auto& set = sets[std::size_t(round) % sets.size()];
        std::string buffer(random() % 300, 'a');
        for (char& c : buffer)
            c = "aXNE_[]"[random() % 7];
        if (round % 3 == 0) {
            const std::string_view literal = set[random() % set.size()];
            if (buffer.size() >= literal.size())
                buffer.replace(random() % (buffer.size() - literal.size() + 1), literal.size(), literal);
        }
        std::size_t expected = Scanning::NotFound;
        for (const std::string_view literal : set)
            if (const auto found = buffer.find(literal); found != std::string::npos)
                expected = std::min(expected, found);
        ASSERT_EQ(Scanning::FindAnyScalar(buffer.data(), buffer.size(), set.data(), set.size()), expected) << round;
        ASSERT_EQ(Scanning::FindAny(buffer.data(), buffer.size(), set.data(), set.size()), expected) << round;
        if (Scanning::HasAvx2()) {
            ASSERT_EQ(Scanning::FindAnyAvx2(buffer.data(), buffer.size(), set.data(), set.size()), expected) << round << " " << buffer;
        }
    }
}

TEST(LogSearchTest, PrefilterFollowsEncodingAndCase)
{
    const LogFile utf8("x", TextEncodingKind::Utf8);
    const LogFile utf16("\xFF\xFEx\0", TextEncodingKind::Utf16LittleEndian);
    EXPECT_EQ(utf8.Reader().CreateSearchPrefilter(Plain("Err", false)), (SearchPrefilter{"Err", true}));
    EXPECT_EQ(utf8.Reader().CreateSearchPrefilter(Plain("ошибка", true)), (SearchPrefilter{QString("ошибка").toUtf8(), false}));
    EXPECT_FALSE(utf8.Reader().CreateSearchPrefilter(Plain("ошибка", false)).HasLiteral());
    EXPECT_FALSE(utf8.Reader().CreateSearchPrefilter(Plain(QString(QChar(0xFFFD)) + "ab")).HasLiteral());
    EXPECT_FALSE(utf8.Reader().CreateSearchPrefilter(Plain(QString(QChar(0xD800)) + "ab")).HasLiteral());
    EXPECT_FALSE(utf8.Reader().CreateSearchPrefilter(Expression("a.b")).HasLiteral());
    EXPECT_EQ(utf8.Reader().CreateSearchPrefilter(Expression("error:\\d+")).Literal, "error:");
    EXPECT_FALSE(utf16.Reader().CreateSearchPrefilter(Plain("abc")).HasLiteral());

    const auto bytes = [](const QByteArray& text) { return std::as_bytes(std::span(text.constData(), std::size_t(text.size()))); };
    const SearchPrefilter err{"err", true};
    const QByteArray filler(100, 'q');
    EXPECT_TRUE(err.MayMatch(bytes(filler + "an ERR here" + filler)));
    EXPECT_TRUE(err.MayMatch(bytes(filler + "eRr")));
    EXPECT_FALSE(err.MayMatch(bytes(filler + "e-r-r er")));
    // Other characters take part only where they fold to ASCII ignoring case: Cyrillic never
    // does, the Kelvin sign may be a "k".
    EXPECT_FALSE(err.MayMatch(bytes(filler + QString("ж").toUtf8())));
    EXPECT_TRUE((SearchPrefilter{"ok", true}).MayMatch(bytes(filler + QString::fromUtf16(u"o\u212A").toUtf8())));
    EXPECT_FALSE((SearchPrefilter{"ERR", false}).MayMatch(bytes(filler + "err")));
    EXPECT_TRUE((SearchPrefilter{"@x", true}).MayMatch(bytes(filler + "@X"))); // a first byte that is no letter
    EXPECT_FALSE((SearchPrefilter{"@x", true}).MayMatch(bytes(filler + "`X")));
}

// Ignoring case, blocks without the literal are skipped and line numbers still count them;
// an ASCII line and a line with other characters are both found.
TEST(LogSearchTest, IgnoreCasePrefilterKeepsLineNumbers)
{
    // About 420,000 bytes: the windows between the hits hold no "err" in any case and are
    // passed over whole.
    QByteArray bytes;
    for (int i = 1; i <= 12000; ++i) {
        if (i == 9000)
            bytes += "line with an eRr in it\n";
        else if (i == 11900)
            bytes += QString("строка ERR тут\n").toUtf8();
        else if (i == 10)
            bytes += "tenth Err\r\n";
        else
            bytes += "plain line of the log number " + QByteArray::number(i) + (i % 3 == 0 ? "\r\n" : "\n");
    }
    const LogFile log(bytes, TextEncodingKind::Utf8);
    for (const bool matchCase : {false, true}) {
        const QString pattern = matchCase ? "eRr" : "err";
        const LogSearchPage page = Search(log.Reader(), Plain(pattern, matchCase), LogSearchCursor::Fresh(FileOffset(0)), 1000,
                                          Unbounded, LineNumber(1));
        std::vector<std::int64_t> lines;
        for (const LogSearchHit& hit : page.Hits)
            lines.push_back(hit.LineNumber->Value);
        const std::vector<std::int64_t> expected = matchCase ? std::vector<std::int64_t>{9000} : std::vector<std::int64_t>{10, 9000, 11900};
        EXPECT_EQ(lines, expected) << matchCase;
        EXPECT_FALSE(page.Message);
    }
    const LogSearchPage page = Search(log.Reader(), Plain("err", false), LogSearchCursor::Fresh(FileOffset(0)), 1000, Unbounded, LineNumber(1));
    ASSERT_EQ(page.Hits.size(), 3u);
    EXPECT_EQ(page.Hits[2].MatchIndex, 7);
}

// Every variant of the case-sensitive scan answers as memmem does: the literal at every
// place of a vector block, across block edges, at the very end, absent, or only in part.
TEST(LogSearchTest, LiteralScanVariantsAgreeWithMemmem)
{
    namespace Scanning = Logs::LiteralScanning;
    using FindFunction = std::size_t (*)(const char*, std::size_t, const char*, std::size_t) noexcept;
    std::vector<std::pair<const char*, FindFunction>> variants = {{"sse2", &Scanning::FindSse2}, {"chosen", &Scanning::Find}};
    if (Scanning::HasAvx2())
        variants.emplace_back("avx2", &Scanning::FindAvx2);
    const QByteArray literals[] = {"N", "NE", "NEEDLE_7f3a", "aXa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"};
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        const QByteArray& literal = literals[round % std::size(literals)];
        // Few letters, so that first and last bytes agree often without the rest.
        QByteArray buffer(int(random() % 300), 'a');
        for (char& c : buffer)
            c = "aXNE_"[random() % 5];
        if (round % 3 == 0 && buffer.size() >= literal.size()) {
            const int at = int(random() % std::uint32_t(buffer.size() - literal.size() + 1));
            buffer.replace(at, literal.size(), literal);
        }
        const std::size_t expected = Scanning::FindScalar(buffer.constData(), std::size_t(buffer.size()), literal.constData(),
                                                          std::size_t(literal.size()));
        for (const auto& [name, find] : variants)
            ASSERT_EQ(find(buffer.constData(), std::size_t(buffer.size()), literal.constData(), std::size_t(literal.size())), expected)
                << name << " round " << round;
    }
}

// The characters above ASCII that fold to ASCII ignoring case are asked of the expression
// engine: among them the Kelvin sign and the long s, never a Cyrillic letter.
TEST(LogSearchTest, AsciiCaseFoldsComeFromTheExpressionEngine)
{
    const AsciiCaseFolds& folds = AsciiCaseFolds::Get();
    const auto holds = [&](const QString& character) {
        return std::find(folds.Sequences.begin(), folds.Sequences.end(), character.toUtf8()) != folds.Sequences.end();
    };
    EXPECT_TRUE(holds(QString(QChar(0x212A))));
    EXPECT_TRUE(holds(QString(QChar(0x017F))));
    EXPECT_FALSE(holds(QStringLiteral("ж")));
    EXPECT_FALSE(holds(QString(QChar(0xFFFD))));
    for (const QByteArray& sequence : folds.Sequences) {
        const QString character = QString::fromUtf8(sequence);
        ASSERT_EQ(character.toUcs4().size(), 1) << sequence.toHex().toStdString();
        EXPECT_GE(character.toUcs4().front(), 0x80u);
        EXPECT_TRUE(folds.StartsAt(sequence.constData(), std::size_t(sequence.size())));
    }
}

// Ignoring case, the prefilter names the first place the literal stands in any ASCII case,
// or the first character that folds to ASCII when that comes first; other bytes above 0x7F
// (Cyrillic, broken sequences) are passed over.
TEST(LogSearchTest, IgnoreCasePrefilterFindsTheFirstPlace)
{
    const QByteArray literals[] = {"needle_7f3a", "e", "Ab", "_x_", "sk"};
    const QByteArray others[] = {"\xD0", QString("ж").toUtf8(), QString(QChar(0x212A)).toUtf8(), QString(QChar(0x017F)).toUtf8(),
                                 "\xE2\x84", QString(QChar(0x2026)).toUtf8()};
    const AsciiCaseFolds& folds = AsciiCaseFolds::Get();
    std::mt19937 random(11);
    for (int round = 0; round < 1200; ++round) {
        const QByteArray& literal = literals[round % std::size(literals)];
        QByteArray buffer(int(random() % 200), 'a');
        for (char& c : buffer)
            c = "nNeEdDlL_7fF3aAbBxXsSkK"[random() % 23];
        if (round % 4 == 0 && !buffer.isEmpty())
            buffer.insert(int(random() % std::uint32_t(buffer.size())), others[random() % std::size(others)]);
        if (round % 3 == 0 && buffer.size() >= literal.size())
            buffer.replace(int(random() % std::uint32_t(buffer.size() - literal.size() + 1)), literal.size(), literal.toUpper());
        std::size_t expected = LiteralScanning::NotFound;
        for (qsizetype i = 0; i < buffer.size(); ++i) {
            if ((std::uint8_t(buffer[i]) >= 0x80 && folds.StartsAt(buffer.constData() + i, std::size_t(buffer.size() - i)))
                || (i + literal.size() <= buffer.size() && buffer.sliced(i, literal.size()).toLower() == literal.toLower())) {
                expected = std::size_t(i);
                break;
            }
        }
        const SearchPrefilter prefilter{literal.toLower(), true};
        ASSERT_EQ(prefilter.Find(std::as_bytes(std::span(buffer.constData(), std::size_t(buffer.size())))), expected)
            << "round " << round << " " << buffer.toStdString();
    }
}

// Ignoring case, lines with characters above ASCII are passed over undecoded unless one of
// them folds to ASCII: the search still finds exactly what plain per-line matching finds,
// where the Kelvin sign stands for "k" and the long s for "s", among Cyrillic lines, in
// blocks long enough to be passed over whole.
TEST(LogSearchTest, IgnoreCaseSearchFindsFoldedCharacters)
{
    const QString pieces[] = {"sk", "SK", "s", "k", "K", QString(QChar(0x212A)), QString(QChar(0x017F)), "ж", "жsk", "x", " ", "\n"};
    const SearchOptions searches[] = {Plain("sk", false), Plain("ks", false), SearchOptions{"line\\d+ sk", true, false, false},
                                      SearchOptions{"sk", false, false, true}};
    std::mt19937 random(51);
    for (int round = 0; round < 12; ++round) {
        QString text;
        for (int i = 0; i < 3000; ++i) {
            text += QStringLiteral("line") + QString::number(i) + u' ';
            for (int k = int(random() % 4); k > 0; --k)
                text += pieces[random() % std::size(pieces)];
            text += random() % 3 == 0 ? QStringLiteral("запрос\n") : QStringLiteral("\n");
        }
        const LogFile log(text.toUtf8(), TextEncodingKind::Utf8);
        const QStringList lines = text.split(u'\n');
        for (const SearchOptions& options : searches) {
            const Editor::TextMatcher matcher(options, false);
            std::vector<std::pair<std::int64_t, int>> expected;
            for (qsizetype number = 0; number < lines.size(); ++number) {
                auto matches = matcher.EnumerateMatches(Editor::Utf16View(lines[number]));
                while (matches.MoveNext())
                    expected.emplace_back(number + 1, matches.Current().Index);
            }
            const LogSearchPage page = Search(log.Reader(), options, LogSearchCursor::Fresh(FileOffset(0)), 1 << 20, Unbounded, LineNumber(1));
            std::vector<std::pair<std::int64_t, int>> found;
            for (const LogSearchHit& hit : page.Hits)
                found.emplace_back(hit.LineNumber->Value, hit.MatchIndex);
            ASSERT_EQ(found, expected) << options.Pattern.toStdString() << " round " << round;
            ASSERT_FALSE(expected.empty());
        }
    }
}

// An expression is run over many joined lines at once only where that cannot lose a line it
// matches alone.
TEST(LogSearchTest, TouchesEveryMatchingLine)
{
    const struct
    {
        const char* pattern;
        bool joinable;
    } cases[] = {
        {R"(\[(ERROR|FATAL)\])", true},
        {R"(^\d{4}-\d\d .*error$)", true},
        {R"(\bword\b|[^x]+y\s*z)", true},
        {R"((?:a|b)(?<name>c)\k<name>(?i)D(?-i:e))", true},
        {R"(a\\(?=b))", false}, // an escaped backslash, then a look-ahead
        {R"(a(?!b))", false},
        {R"((?<=a)b)", false},
        {R"((?<!a)b)", false},
        {R"(\Aab)", false},
        {R"(ab\z)", false},
        {R"(ab\Z)", false},
        {R"(\Gab)", false},
        {R"(a\Kb)", false},
        {R"((?>ab|a)b)", false},
        {R"(a++b)", false},
        {R"(a{2}+b)", false},
        {R"(a?+b)", false},
        {R"((a(?1)?b))", false},
        {R"((?(1)a|b))", false},
        {R"((*COMMIT)ab)", false},
        {R"((?m)^a)", false},
        {R"(\Q(?=\Eab)", false},
        {R"(\c\(?=b))", false},
        {R"(\g<1>)", false},
        {R"(a\+\+b)", true}, // escaped pluses repeat nothing
        {R"(ab\)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogSearching::TouchesEveryMatchingLine(QString::fromUtf8(c.pattern)), c.joinable) << c.pattern;
}

// The digest a hit keeps (and a snapshot later compares) is SHA-256 of the line's UTF-16LE
// units in upper-case hex.
TEST(LogSearchTest, LineDigestIsUpperHexOfUtf16)
{
    const std::pair<QString, QString> cases[] = {
        {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"ab", "8FB20EF63CED4145FC2E983FFE597D1DCFF39154C3BF21F0FA9DDE6A0C50FDC9"},
        {"жab", "22932404630FF6E1B67ECF08AF1AFB1EBD93BEC76DC83807084649667C798AEC"},
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(LogSearching::SearchLineDigest(text), digest) << text.toStdString();
}

// A hit keeps its preview in blocks shared by the hits of one search and its digest as
// bytes: the text they give back is ClipMatch's and SearchLineDigest's, over lines long and
// short, wide and narrow, through many blocks.
TEST(LogSearchTest, StoredPreviewsAndDigestsGiveBackTheirText)
{
    const QString wide = QString(120, u'a') + QString::fromUtf8("жёлтый") + QString(200, u'b');
    const std::pair<QString, std::int32_t> cases[] = {
        {"", 0},
        {"short", 2},
        {QString(160, u'x'), 0},
        {QString(161, u'x'), 0},
        {QString(161, u'x'), 160},
        {QString(100, u'a') + "MATCH" + QString(300, u'b'), 100},
        {QString(100, u'a') + "MATCH" + QString(300, u'b'), 400},
        {QString(100, u'a') + "MATCH" + QString(300, u'b'), 10},
        {QString(100, u'a') + "MATCH" + QString(300, u'b'), 405},
        {wide, 120},
        {wide, 0},
        {QString::fromUtf8("ÿé latin-1 only"), 1},
        {QStringLiteral("a\u2026b"), 1},
        // A character above U+00FF after whole steps of 16, or among them after U+00FF.
        {QString(17, u'a') + QString::fromUtf8("ж"), 0},
        {QString(20, QChar(0xFF)) + QChar(0x100) + QString(20, QChar(0xFF)), 3},
        {QString(40, QChar(0xFF)), 0},
    };
    Logs::SearchPreviewBlocks blocks(16);
    std::vector<std::pair<Logs::SearchPreview, QString>> kept;
    for (int round = 0; round < 200; ++round) {
        for (const auto& [text, index] : cases)
            kept.emplace_back(blocks.Clip(text, index), LogSearching::ClipMatch(text, index));
    }
    for (const auto& [preview, expected] : kept) {
        ASSERT_EQ(preview.ToString(), expected);
        ASSERT_EQ(preview.Size(), expected.size());
        ASSERT_TRUE(preview == Logs::SearchPreview(expected));
    }
    EXPECT_FALSE(kept[1].first == kept[2].first);

    for (const auto& [text, index] : cases) {
        const Logs::SearchDigest digest = Logs::SearchDigest::Of(text);
        EXPECT_EQ(digest.ToString(), LogSearching::SearchLineDigest(text));
        EXPECT_EQ(Logs::SearchDigest::FromString(digest.ToString()), digest);
    }
    // Made several at a time, each digest is the one made alone.
    std::vector<QStringView> texts;
    for (const auto& [text, index] : cases)
        texts.push_back(text);
    std::vector<Logs::SearchDigest> each(texts.size());
    Logs::SearchDigest::OfEach(texts, each);
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(each[i], Logs::SearchDigest::Of(texts[i])) << i;
    EXPECT_NE(Logs::SearchDigest::Of(u"a"), Logs::SearchDigest::Of(u"b"));
    // Anything but 64 upper-case hexadecimal digits is empty, and equals no line's digest.
    const QString upper = LogSearching::SearchLineDigest(u"ab");
    for (const QString& text : {QString(), upper.toLower(), upper.left(63), QString(upper.left(63) + "G")}) {
        EXPECT_TRUE(Logs::SearchDigest::FromString(text).IsEmpty()) << text.toStdString();
        EXPECT_NE(Logs::SearchDigest::FromString(text), Logs::SearchDigest::Of(u"ab"));
        EXPECT_EQ(Logs::SearchDigest::FromString(text).ToString(), QString());
    }
}

// Blocks of several mebibytes are allocated apart (aligned for large pages): texts kept in
// them, between short previews before and after, give back their own characters.
TEST(LogSearchTest, PreviewsInLargeBlocksGiveBackTheirText)
{
    const auto made = [](qsizetype size, char16_t first, int letters) {
        QString text(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            text[i] = QChar(char16_t(first + i % letters));
        return text;
    };
    const QString line = QString(100, u'a') + "MATCH" + QString(300, u'b');
    const QString cases[] = {
        made(5 << 20, u'a', 26),          // one byte a character: a 5 MiB block
        made(3 << 20, u'\u0430', 32),     // two bytes a character: a 6 MiB block
        made(9 << 20, u'A', 26),          // larger than the largest growing block
        made(1 << 20, u'\u0410', 32),
    };
    for (const std::size_t firstBlock : {std::size_t(16), std::size_t(4) << 20}) {
        Logs::SearchPreviewBlocks blocks(firstBlock);
        std::vector<std::pair<Logs::SearchPreview, QString>> kept;
        for (int round = 0; round < 3; ++round) {
            for (const QString& text : cases) {
                for (int i = 0; i < 50; ++i)
                    kept.emplace_back(blocks.Clip(line, 100 + i), LogSearching::ClipMatch(line, 100 + i));
                kept.emplace_back(blocks.Keep(text), text);
            }
        }
        for (const auto& [preview, expected] : kept) {
            ASSERT_EQ(preview.Size(), expected.size());
            ASSERT_TRUE(preview.ToString() == expected) << expected.left(8).toStdString();
        }
    }
}

TEST(LogSearchTest, ClipMatch)
{
    const QString longText = QString(100, u'a') + "MATCH" + QString(300, u'b');
    const QString clipped = LogSearching::ClipMatch(longText, 100);
    EXPECT_EQ(clipped.size(), 160);
    EXPECT_TRUE(clipped.startsWith(u'…'));
    EXPECT_TRUE(clipped.endsWith(u'…'));
    EXPECT_EQ(clipped.indexOf("MATCH"), 41);
    EXPECT_EQ(LogSearching::ClipMatch(u"short", 2), "short");
    const QString head = LogSearching::ClipMatch(longText, 10);
    EXPECT_EQ(head.size(), 160);
    EXPECT_TRUE(head.startsWith(u'a'));
    const QString tail = LogSearching::ClipMatch(longText, 400);
    EXPECT_TRUE(tail.endsWith(u'b'));
    EXPECT_LE(tail.size(), 160);
}

TEST(LogSearchTest, CatastrophicPatternTimesOut)
{
    const LogFile log(QByteArray(40000, 'a') + "!\n", TextEncodingKind::Utf8);
    const auto error = Velkaris::Testing::ErrorRaisedBy(
        [&] { Search(log.Reader(), Expression("(a|aa)+$"), LogSearchCursor::Fresh(FileOffset(0))); });
    EXPECT_EQ(error.Kind(), Platform::ErrorKind::TimeOut);
    EXPECT_EQ(Velkaris::Testing::ErrorRaisedBy([&] { Search(log.Reader(), Plain(""), LogSearchCursor::Fresh(FileOffset(0))); }).Message(),
              "Введите текст для поиска.");
}

// Random small logs in every encoding, searched in steps with random budgets and result
// limits, give exactly the hits of one unbounded search, and those are the hits of plain
// per-line matching of the decoded text.
TEST(LogSearchTest, SteppedSearchEqualsOneSearch)
{
    const TextEncodingKind kinds[] = {TextEncodingKind::Utf8, TextEncodingKind::Utf8Bom, TextEncodingKind::Utf16LittleEndian,
                                      TextEncodingKind::Utf16BigEndian, TextEncodingKind::Windows1251};
    const SearchOptions searches[] = {Plain("ab"),
                                      Plain("AB", false),
                                      Expression("a.?b"),
                                      Expression("\\Gab"),
                                      Plain("жab", false),
                                      Expression("b$"),
                                      // Run over blocks of joined lines first: matches that would span
                                      // lines, anchors and word edges at line ends, empty matches.
                                      Expression("^a"),
                                      Expression("^$"),
                                      Expression("b\\s*a"),
                                      Expression("[^x]{3}b"),
                                      Expression("\\bab\\b"),
                                      Expression("(ERROR|line) \\d+$"),
                                      Expression("(?:ab)?$"),
                                      // Alternatives passed over as bytes first.
                                      Expression("(ab|ERROR)"),
                                      Expression("x(ab|b) "),
                                      Expression("(a|ab)b"),
                                      Expression("\\[(ab|a)\\]"),
                                      // Runs through escaped punctuation and counted repeats.
                                      Expression("\\[ab\\.?"),
                                      Expression("x{0}ab "),
                                      Expression("\\d{0,2}ERROR\\.?"),
                                      Expression("a{1,}b\\["),
                                      Expression("b{,2}ab"),
                                      SearchOptions{"ab", false, true, true},
                                      SearchOptions{"жa", true, false, false}};
    const QString pieces[] = {"ab", "AB", "a", "b", "x", "ж", " ", "abab", "ERROR", "\r\n", "\n", "\r", "[", ".", "7"};
    std::mt19937 random(47);
#if defined(VELKARIS_SANITIZER_RUNTIME)
    // Under the sanitizers the thirty rounds took eight minutes alone: there the first six,
    // one of them the long one of short lines, go through the same paths.
    constexpr int rounds = 6;
#else
    constexpr int rounds = 30;
#endif
    for (int round = 0; round < rounds; ++round) {
        QString text;
        if (round % 6 == 5) {
            // Several windows of short lines with rare matches: whole blocks are passed over.
            for (int i = 0; i < 12000; ++i)
                text += (random() % 3000 == 0 ? QStringLiteral("a line with ab ") : QStringLiteral("plain line ")) + QString::number(i)
                        + (i % 7 == 0 ? "\r\n" : "\n");
        }
        const int count = int(random() % 120);
        for (int i = 0; i < count; ++i) {
            if (random() % 40 == 0)
                text += QString(int(random() % 40000), u'q') + "ab";
            else
                text += pieces[random() % std::size(pieces)];
        }
        for (const TextEncodingKind kind : kinds) {
            const LogFile log(Encode(text, kind), kind);
            // The lines as plain matching sees them.
            QStringList lines;
            for (qsizetype at = 0; at <= text.size();) {
                qsizetype end = at;
                while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
                    ++end;
                if (end == text.size()) {
                    if (end > at)
                        lines.append(text.sliced(at, end - at));
                    break;
                }
                lines.append(text.sliced(at, end - at));
                at = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
            }
            for (const SearchOptions& options : searches) {
                const Editor::TextMatcher matcher(options, false);
                std::vector<std::pair<QString, Editor::TextMatch>> expected;
                std::vector<std::int64_t> expectedLines;
                for (qsizetype number = 0; number < lines.size(); ++number) {
                    auto matches = matcher.EnumerateMatches(Editor::Utf16View(lines[number]));
                    while (matches.MoveNext()) {
                        expected.emplace_back(lines[number], matches.Current());
                        expectedLines.push_back(number + 1);
                    }
                }
                const LogSearchPage whole = Search(log.Reader(), options, LogSearchCursor::Fresh(FileOffset(0)), 1 << 20);
                ASSERT_EQ(whole.Hits.size(), expected.size()) << options.Pattern.toStdString() << " kind " << int(kind);
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_EQ(whole.Hits[i].MatchIndex, expected[i].second.Index);
                    ASSERT_EQ(whole.Hits[i].MatchLength, expected[i].second.Length);
                    ASSERT_EQ(whole.Hits[i].LineDigest.ToString(), LogSearching::SearchLineDigest(expected[i].first));
                }
                const LogSearchPage numbered =
                    Search(log.Reader(), options, LogSearchCursor::Fresh(FileOffset(0)), 1 << 20, Unbounded, LineNumber(1));
                ASSERT_EQ(numbered.Hits.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i)
                    ASSERT_EQ(numbered.Hits[i].LineNumber, LineNumber(expectedLines[i])) << options.Pattern.toStdString() << " kind " << int(kind);
                std::vector<LogSearchHit> stepped;
                LogSearchCursor cursor = LogSearchCursor::Fresh(FileOffset(0));
                for (int calls = 0;; ++calls) {
                    ASSERT_LT(calls, 200000);
                    const auto budget = ByteCount(std::int64_t(4) << (random() % 19));
                    const int maxResults = 1 + int(random() % 256);
                    const LogSearchPage step = Search(log.Reader(), options, cursor, maxResults, budget);
                    ASSERT_LE(step.Hits.size(), std::size_t(maxResults));
                    stepped.insert(stepped.end(), step.Hits.begin(), step.Hits.end());
                    ASSERT_EQ(step.HasMore, step.NextCursor.has_value());
                    if (!step.NextCursor)
                        break;
                    cursor = *step.NextCursor;
                }
                ASSERT_EQ(stepped, whole.Hits) << options.Pattern.toStdString() << " kind " << int(kind);
            }
        }
    }
}

} // namespace
