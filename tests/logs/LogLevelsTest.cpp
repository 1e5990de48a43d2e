/*
 * Checks how log levels are read from paths, single words, lines and whole files. Fixed tables
 * state the right answers for each of these. Random lines and exhaustive windows then compare the
 * faster routes (`ClassifyAscii`, `Classify`, the vector scans) with the plain ones
 * (`ClassifyUnicode`, `ClassifyGeneral`, `ScanScalar`). Such a comparison shows only that two
 * routes agree, so a change of meaning has to be made in the tables, which are what tie both
 * routes to an expected level. The tests share no state and can run in any order.
 */
#include "AllocationCounting.h"

#include "editor/engine/TextOperationsJson.h"
#include "logs/engine/LogLevels.h"
#include "platform/Errors.h"
#include "platform/FileExtensions.h"

#include "common/ErrorTesting.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace Velkaris::Demo;
using Logs::LogLevel;
namespace LogLevels = Logs::LogLevels;

// The extension is what follows the last dot of the last path component: "app.log.1" and
// "folder.log/app" are refused, while ".log" is accepted although nothing stands before the dot.
TEST(LogLevelsTest, IsLogPathByExtensionIgnoringAsciiCase)
{
    const std::pair<QString, bool> cases[] = {
        {"app.log", true},
        {"/var/log/APP.LOG", true},
        {"x.Log", true},
        {".log", true},
        {"app.log.1", false},
        {"app.logs", false},
        {"logs.d/app", false},
        {"folder.log/app", false},
        {"log", false},
        {"app.lo\u0261", false},
        {"app.\u0130og", false}, // only ASCII letters fold
        {"", false},
        {QString(), false},
    };
    // A null QString is in the table beside the empty one, and both must answer false.
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(LogLevels::IsLogPath(path), expected) << path.toStdString();
        // The general helper has to give the same answer for ".log", so the two cannot drift apart
        // on case folding or on dots in folder names.
        EXPECT_EQ(Platform::HasExtension(path, u".log"), expected) << path.toStdString();
    }
}

// One line with its level in both modes. Where the two levels differ, strict gives Other and loose
// finds a level.
struct ClassifyCase
{
    QString text;
    LogLevel loose;  // strict off
    LogLevel strict; // strict on
};

// In the priority rows, "<11>" is 8 + 3 and 3 means Error, while 191 is 23 * 8 + 7 and 7 means
// Debug. In the other rows, strict mode turns down a level that stands after ordinary text: "x
// level=info" and "x [ERROR] y" are Other, yet a key inside a JSON object is taken wherever it
// stands. A bracketed level after a date is loose only, though a bare INFO in that place counts in
// both modes.
TEST(LogLevelsTest, ClassifiesLines)
{
    // These lengths put the level on either side of a window's edge. After 200 characters
    // "[ERROR]" fills places 201 to 207, inside the first 256; after 300 it starts at 301,
    // outside. After 990 "level=error" ends at place 1,001, inside 1,024; after 1,030 it starts at
    // 1,031, outside.
    const QString x200(200, u'x');
    const QString x300(300, u'x');
    const QString x990(990, u'x');
    const QString x1030(1030, u'x');
    const ClassifyCase cases[] = {
        {"", LogLevel::Other, LogLevel::Other},
        // Syslog priorities: the number modulo 8, up to 191, digits only.
        {"<191>x", LogLevel::Debug, LogLevel::Debug},
        {"<0>", LogLevel::Fatal, LogLevel::Fatal},
        {"<1>x", LogLevel::Fatal, LogLevel::Fatal},
        {"<11>message", LogLevel::Error, LogLevel::Error},
        {"<12>x", LogLevel::Warning, LogLevel::Warning},
        {"<13>x", LogLevel::Info, LogLevel::Info},
        {"<14>x", LogLevel::Info, LogLevel::Info},
        {"<192>x", LogLevel::Other, LogLevel::Other},
        {"<192>ERROR x", LogLevel::Other, LogLevel::Other}, // the prefix is ordinary text
        {"<1234>x", LogLevel::Other, LogLevel::Other},
        {"<+3>x", LogLevel::Other, LogLevel::Other},
        {"< 3>x", LogLevel::Other, LogLevel::Other},
        {"<>x", LogLevel::Other, LogLevel::Other},
        // Structured keys.
        {"level=warn", LogLevel::Warning, LogLevel::Warning},
        {"LEVEL = Error", LogLevel::Error, LogLevel::Error},
        {"{\"time\":1,\"severity\":\"Error\"}", LogLevel::Error, LogLevel::Error},
        {"{\"@t\":\"2024\",\"@l\":\"Warning\"}", LogLevel::Warning, LogLevel::Warning},
        {"log.level=debug", LogLevel::Debug, LogLevel::Debug},
        {"a | severityText: FATAL", LogLevel::Fatal, LogLevel::Other},
        {"'loglevel': 'trace'", LogLevel::Trace, LogLevel::Trace},
        {"log_level=crit", LogLevel::Fatal, LogLevel::Fatal},
        {"level=notice", LogLevel::Info, LogLevel::Info},
        {"level=verbosely", LogLevel::Other, LogLevel::Other}, // the header is then not tried
        {"level=verbosely ERROR here", LogLevel::Other, LogLevel::Other},
        {"x level=info", LogLevel::Info, LogLevel::Other},
        {"{\"msg\":\"a\", \"level\":\"info\"}", LogLevel::Info, LogLevel::Info}, // JSON: accepted even when strict
        {"  {\"msg\":\"ERROR happened\"}", LogLevel::Other, LogLevel::Other},  // JSON without a key
        {"mylevel=error", LogLevel::Other, LogLevel::Other},
        // Header words.
        {"2024-01-02 03:04:05.123 INFO started", LogLevel::Info, LogLevel::Info},
        {"[12:00:01] [main] WARN x", LogLevel::Warning, LogLevel::Warning},
        {"2024-01-02T03:04:05Z [svc] [req-1] ERROR boom", LogLevel::Error, LogLevel::Error},
        {"2026-12-13 10:00:00.123 [INFO] svc-07 user=u1 latency_ms=3 op=req-1 status=200", LogLevel::Info, LogLevel::Other},
        {"[ DEBUG ] x", LogLevel::Debug, LogLevel::Debug},
        {"| ERROR | x", LogLevel::Error, LogLevel::Error},
        {"ERROR: disk full", LogLevel::Error, LogLevel::Error},
        {"fail: x", LogLevel::Error, LogLevel::Error},
        {"[VRB] x", LogLevel::Trace, LogLevel::Trace},
        {"[FTL] x", LogLevel::Fatal, LogLevel::Fatal},
        {"PANIC", LogLevel::Fatal, LogLevel::Fatal},
        {"info about", LogLevel::Info, LogLevel::Info},
        {"information-free", LogLevel::Info, LogLevel::Info},
        {"informal x", LogLevel::Other, LogLevel::Other},
        {"errors: 3", LogLevel::Other, LogLevel::Other},
        {"  at Frame.Method()", LogLevel::Other, LogLevel::Other},
        {"x [ERROR] y", LogLevel::Error, LogLevel::Other},
        // The windows: 256 characters for a header word, 1,024 for a key.
        {x200 + " [ERROR] y", LogLevel::Error, LogLevel::Other},
        {x300 + " [ERROR] y", LogLevel::Other, LogLevel::Other},
        {x990 + " level=error", LogLevel::Error, LogLevel::Other},
        {x1030 + " level=error", LogLevel::Other, LogLevel::Other},
        // Other characters take the general path.
        {QStringLiteral("Привет level=error"), LogLevel::Error, LogLevel::Other},
        {QStringLiteral("2024-01-02 03:04:05 WARN диск почти полон"), LogLevel::Warning, LogLevel::Warning},
        {QStringLiteral("[ошибка] x"), LogLevel::Other, LogLevel::Other},
        {QStringLiteral("\u0662\u0660\u0662\u0664-\u0660\u0661-\u0660\u0662 \u0660\u0663:\u0660\u0664:\u0660\u0665 INFO x"), LogLevel::Info,
         LogLevel::Info}, // Unicode digits
        {QStringLiteral("\u00a0ERROR x"), LogLevel::Error, LogLevel::Error}, // Unicode white space
        {QStringLiteral("\xD800 level=error"), LogLevel::Error, LogLevel::Other}, // a lone surrogate is no error
        {QStringLiteral("{\"msg\":\"ÉRROR\",\"level\":\"warn\"}"), LogLevel::Warning, LogLevel::Warning},
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining rows run after a failure. The message shows only the first 80
        // characters, so rows that begin with a long run of x look alike in it.
        EXPECT_EQ(LogLevels::Classify(c.text, false), c.loose) << c.text.left(80).toStdString();
        EXPECT_EQ(LogLevels::Classify(c.text, true), c.strict) << c.text.left(80).toStdString() << " (strict)";
    }
}

// The whole token must be a level word, in any mix of case. A beginning of one ("ERRO"), a longer
// form ("FAILED") or an added digit ("TRACE1") gives Other, as do overlong tokens.
TEST(LogLevelsTest, LevelWordTable)
{
    const std::pair<QString, LogLevel> cases[] = {
        {"TRC", LogLevel::Trace}, {"vrb", LogLevel::Trace}, {"Trce", LogLevel::Trace}, {"trace", LogLevel::Trace},
        {"VERBOSE", LogLevel::Trace}, {"dbg", LogLevel::Debug}, {"DBUG", LogLevel::Debug}, {"Debug", LogLevel::Debug},
        {"inf", LogLevel::Info}, {"INFO", LogLevel::Info}, {"notice", LogLevel::Info}, {"Information", LogLevel::Info},
        {"wrn", LogLevel::Warning}, {"WARN", LogLevel::Warning}, {"warning", LogLevel::Warning}, {"err", LogLevel::Error},
        {"FAIL", LogLevel::Error}, {"error", LogLevel::Error}, {"ftl", LogLevel::Fatal}, {"CRIT", LogLevel::Fatal},
        {"fatal", LogLevel::Fatal}, {"Panic", LogLevel::Fatal}, {"critical", LogLevel::Fatal},
        {"INFORMATIONS", LogLevel::Other}, {"WARNINGWARNINGWARNING", LogLevel::Other}, {"", LogLevel::Other},
        {"ERRO", LogLevel::Other}, {"TRACE1", LogLevel::Other}, {"FAILED", LogLevel::Other}, {"T", LogLevel::Other},
    };
    for (const auto& [word, level] : cases)
        EXPECT_EQ(LogLevels::ClassifyToken(word), level) << word.toStdString();
}

// A date counts only with a time after it, so "2024-05-01" alone starts nothing. Without a date
// the level must lead the line: "ERROR: disk full" starts a record and "x level=info" does not.
// Indentation is allowed before a date, but an indented stack frame remains a continuation.
TEST(LogLevelsTest, StartsRecordByDateOrLeadingLevel)
{
    const std::pair<QString, bool> cases[] = {
        {"2024-05-01 10:00:00 something", true},
        {"[2024-05-01T10:00:00] x", true},
        {"  2024/05/01 10:00:00", true},
        {"2024-05-01", false},
        {"ERROR: disk full", true},
        {"<11>message", true},
        {"  at Frame.Method()", false},
        {"x level=info", false},
        {"plain text", false},
        {"", false},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(LogLevels::StartsRecord(line), expected) << line.toStdString();
}

// Random ASCII lines built from the pieces the patterns look for: the allocation-free path
// and the general path give the same level for every one.
TEST(LogLevelsTest, AsciiPathAgreesWithGeneralPath)
{
    const char* pieces[] = {
        "2024-01-02", "03:04:05", ".123", "Z", "T", " ", "  ", "\t", "[", "]", "[main]", "|", "{", "}", ",", ":", "=", "\"", "'",
        "-", ";", ")", "<", ">", "level", "Level", "severity", "severityText", "@l", "log.level", "log_level", "loglevel",
        "info", "INFO", "information", "informal", "warn", "WARNING", "err", "error", "fail", "fatal", "crit", "panic",
        "trace", "trc", "vrb", "dbg", "debug", "notice", "x", "word", "7", "12", "\r", "\n", "@", "_",
    };
    // The seed is fixed, so a failing line comes back on the next run with the same standard
    // library. All draws below share this generator: adding or removing one changes every line
    // after it.
    std::mt19937 random(20261213);
    // The upper bound of this distribution is inclusive, hence the size less one.
    std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1);
    std::uniform_int_distribution<int> length(0, 14);
    // Half of the lines begin like dated log lines with a bracketed word, in the shapes a
    // shortcut for such heads must get right.
    const char* dates[] = {"2024-01-02 03:04:05", "2024/01/02T03:04:05", "2024.01.02 03:04:05", "2024-01-02  03:04:05",
                           "2024-01-0203:04:05", "24-01-02 03:04:05", "2024-01-02 03:04"};
    // Mixes endings a time may carry (a fraction, a zone) with ones that break it, such as ".1.2"
    // and "x", so that a shortcut for dated heads also has to know when to step aside.
    const char* fractions[] = {"", ".123", ",5", "Z", "+02:00", "-0700", ".1.2", "x"};
    const char* gaps[] = {" ", "  ", "\t", "", " \r "};
    // Besides level words there are near misses ("ERRORS"), an empty pair of brackets, nested
    // brackets, and words far longer than any level word, which a fixed-length comparison must not
    // read as their first letters.
    const char* words[] = {"INFO", "info", "Warn", "error", "ERRORS", "main", "", "trc", "information", "x1", "[x]",
                           "INFORMATIONINFORMATION", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"};
    // What follows the closing bracket matters as well: nothing, white space, text joined directly
    // to it, or a second level word that competes with the bracketed one.
    const char* after[] = {"", " ", "  ", "\t", "\n", "svc", "FATAL", "warningwarningwarningwarning:", "ERROR-"};
    std::uniform_int_distribution<int> coin(0, 1);
    // Returns a view of the chosen literal without copying it. The list is taken by reference, so
    // it stays an array and std::size can count it.
    const auto from = [&](const auto& list) { return QLatin1String(list[random() % std::size(list)]); };
    int decided = 0;
    for (int i = 0; i < 40000; ++i) {
        QString line;
        // One such head is "2024-01-02 03:04:05" + ".123" + " " + "[INFO]", followed by "svc". The
        // random pieces are then added after it, or make up the whole line when the coin says no;
        // with no pieces drawn the line can be empty.
        if (coin(random) == 1)
            line = from(dates) + from(fractions) + from(gaps) + "[" + from(words) + "]" + from(after);
        for (int n = length(random); n > 0; --n)
            line += QLatin1String(pieces[pick(random)]);
        // The two inner routes are told whether the line is JSON, so both must get the same answer
        // here. Trimming lets an indented "{" count. `Classify` and `ClassifyGeneral` take no such
        // argument.
        const bool isJson = line.trimmed().startsWith(u'{');
        for (const bool strict : {false, true}) {
            const LogLevel ascii = LogLevels::ClassifyAscii(line, strict, isJson);
            ASSERT_EQ(ascii, LogLevels::ClassifyUnicode(line, strict, isJson))
                << "line \"" << line.toStdString() << "\" strict " << strict;
            // Compares the public entry with its general form too, which covers the choice of
            // route and not just the routes themselves.
            ASSERT_EQ(LogLevels::Classify(line, strict), LogLevels::ClassifyGeneral(line, strict))
                << "line \"" << line.toStdString() << "\" strict " << strict;
            // Each line is counted once per mode, so the total can reach 80,000. If nearly all
            // lines gave Other, the routes would agree without having been tried.
            decided += ascii != LogLevel::Other;
        }
    }
    // The pieces must reach the levels often enough for the comparison to mean something.
    EXPECT_GT(decided, 10000);
}

// Lines with other characters, long lines and lines cut at the windows' edges: Classify,
// whatever shortcut it takes, answers as the plain rule does.
TEST(LogLevelsTest, ClassifyAgreesWithThePlainRule)
{
    // The dotless i, the long s and the Kelvin sign are non-ASCII characters related by case to
    // ASCII letters, where a shortcut and a Unicode-aware comparison could part. The lone
    // surrogate is not valid text. The runs of 30 and 200 characters move later pieces across the
    // 256 and 1,024 character edges.
    const QString pieces[] = {
        "2024-01-02 03:04:05.123 ", "[INFO] ", "[main] ", "level=", "Level", "SEVERITY", "@l", "error", "warn", " ", "\t",
        "\u00a0", "\u0131nfo", "\u017Fevere", "\u212A", "\u00e9", "ж", QString(QChar(0xD800)), "{", "\"", ":", "x", "<13>", "ERROR",
        QString(30, u'y'), QString(200, u'z'),
    };
    std::mt19937 random(46);
    std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int i = 0; i < 20000; ++i) {
        QString line;
        for (int n = length(random); n > 0; --n)
            line += pieces[pick(random)];
        for (const bool strict : {false, true})
            ASSERT_EQ(LogLevels::Classify(line, strict), LogLevels::ClassifyGeneral(line, strict))
                << "line \"" << line.toStdString() << "\" strict " << strict;
    }
}

// Each vector variant of the window scan gives the scalar answer: a key (or a non-ASCII
// unit) at every place of windows of every length around the block widths.
TEST(LogLevelsTest, WindowScanVariantsAgree)
{
    namespace Scanning = LogLevels::WindowScanning;
    using Scan = Scanning::WindowScan (*)(QStringView) noexcept;
    // Holds only the variants this processor can run, since calling another could stop the process
    // on an illegal instruction. With none available, the loops still count the scalar answers.
    std::vector<std::pair<const char*, Scan>> variants;
    if (Scanning::HasSse2())
        variants.emplace_back("sse2", &Scanning::ScanSse2);
    if (Scanning::HasAvx2())
        variants.emplace_back("avx2", &Scanning::ScanAvx2);
    // Whole keys, keys one letter short, and units above ASCII. U+014C has the low byte 0x4C, the
    // letter L, so a scan that cut units down to bytes would mistake it; U+0100 and U+FFFF try the
    // other extremes of narrowing.
    const QString inserts[] = {"level", "LeVeL", "severity", "@l", "@L", "leve", "severit", "@", "le", "se",
                               "\u00e9", "\u0100", QString(QChar(0xD800)), "\u014C", "\uFFFF"};
    int keys = 0;
    for (int size = 0; size <= 70; ++size) {
        for (const QString& insert : inserts) {
            // An insert longer than the window gives no round: "level" first fits at size 5.
            for (int at = 0; at + insert.size() <= size; ++at) {
                // The filler is a letter of both long keys, so the text around an insert keeps
                // offering partial matches.
                QString window(size, u'e');
                // Replaces as many units as it inserts, so the window keeps its length and only
                // the place of the insert moves.
                window.replace(at, insert.size(), insert);
                const Scanning::WindowScan expected = Scanning::ScanScalar(window);
                // Counts windows in which the scalar scan sees a key, once each however many
                // variants run. "level" alone takes 1 + 2 + ... + 66 = 2,211 places over the sizes
                // 5 to 70, so the bound of 1,000 fails only if keys go largely unseen.
                keys += expected.StructuredKey;
                for (const auto& [name, scan] : variants)
                    ASSERT_EQ(scan(window), expected) << name << " \"" << window.toStdString() << "\"";
            }
        }
    }
    EXPECT_GT(keys, 1000);
    EXPECT_STRNE(Scanning::ChosenVariant(), "");
}

TEST(LogLevelsTest, AsciiClassificationAllocatesNothing)
{
    // The lines take different ways through the classifier: a dated head, JSON, a key after text,
    // a syslog priority, no level, and a level at place 2,001, beyond both windows. The strings
    // are built before counting begins, so their own memory is not counted.
    const QString lines[] = {
        "2026-12-13 10:00:00.123 [INFO] svc-07 user=u1 latency_ms=3 op=req-1 status=200",
        "{\"time\":1,\"severity\":\"Error\",\"msg\":\"x\"}",
        "x level=info",
        "<11>message",
        "plain text without a level",
        QString(2000, u'a') + " [ERROR]",
    };
    if (!Velkaris::Testing::AllocationCounter::Available())
        GTEST_SKIP() << "the sanitizer build replaces the allocator";
    for (const QString& line : lines) // each thread makes its match data on first use
        LogLevels::StartsRecord(line);
    // Must come after the warm-up loop, or the first-use match data would be counted. Nothing but
    // the calls under test belongs between here and the check.
    Velkaris::Testing::AllocationCounter counter;
    for (const QString& line : lines) {
        LogLevels::Classify(line, false);
        LogLevels::Classify(line, true);
        LogLevels::StartsRecord(line);
    }
    EXPECT_EQ(counter.Count(), 0);
}

struct RecordsCase
{
    const char* name;
    QByteArray bytes;
    bool expected;
    // Empty means that the caller names no encoding. The default lets most rows leave it out.
    std::optional<TextEncodingKind> encoding = std::nullopt;
};

// Writes each unit low byte first, without an encoder: "I" becomes 49 00. The zero high byte of
// ASCII text is what the NUL cases rely on.
QByteArray Utf16Le(const QString& text, bool bom)
{
    QByteArray bytes = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Two recognised rows of four are enough and two of five are not. One of two is refused, yet a
// single row that is the whole file is accepted. A date with a time counts as recognised even
// without a level.
TEST(LogLevelsTest, HasLogRecordsDecidesFromTheFirstPage)
{
    // The NUL row passes its length, 16, because a plain literal would end at the NUL. Its first
    // two rows are both recognised, so the NUL at place 14 alone turns the answer to false. The
    // same unmarked UTF-16 text is tried with and without a named encoding.
    const RecordsCase cases[] = {
        {"one recognised row", "2024-01-01 10:00:00 INFO a\nplain\n", false},
        {"two of four", "INFO a\nplain b\nWARN c\nplain d\n", true},
        {"two of five", "INFO a\nx\nWARN c\ny\nz\n", false},
        {"blank rows do not count", "INFO a\n\n   \nWARN b\nplain\n", true},
        {"dated lines without a level", "2024-01-01 10:00:00 started\n2024-01-01 10:00:01 stopped\n", true},
        {"bracketed level alone", "[ERROR] disk\n", true},
        {"syslog priority alone", "<11>message\n", true},
        {"a NUL anywhere", QByteArray("INFO a\nWARN b\n\0x\n", 16), false},
        {"empty file", "", false},
        {"UTF-16 with its mark", Utf16Le("INFO a\nplain b\nWARN c\n", true), true},
        {"UTF-16 named by the caller", Utf16Le("INFO a\nWARN c\n", false), true, TextEncodingKind::Utf16LittleEndian},
        {"UTF-16 read as UTF-8 holds NULs", Utf16Le("INFO a\nWARN c\n", false), false},
    };
    Velkaris::Testing::TempFolder folder;
    for (const auto& c : cases) {
        // Every case writes the same path, so the bytes must be written before each call. The name
        // has no log extension, which shows that the content decides.
        const QString path = folder.File("case.txt");
        Velkaris::Testing::WriteFileBytes(path, c.bytes);
        EXPECT_EQ(LogLevels::HasLogRecords(path, c.encoding, {}), c.expected) << c.name;
    }
}

// A file that cannot be opened must raise an error and not answer false, which would look like a
// file without records. A missing file and a folder given as a file keep separate error kinds, so
// callers can tell them apart.
TEST(LogLevelsTest, HasLogRecordsPassesOpeningFailures)
{
    Velkaris::Testing::TempFolder folder;
    EXPECT_EQ(Velkaris::Testing::ErrorRaisedBy([&] { LogLevels::HasLogRecords(folder.File("missing.log"), {}, {}); }).Kind(),
              Platform::ErrorKind::FileNotFound);
    EXPECT_EQ(Velkaris::Testing::ErrorRaisedBy([&] { LogLevels::HasLogRecords(folder.Path(), {}, {}); }).Kind(),
              Platform::ErrorKind::InvalidOperation);
}

} // namespace
