/*
 * Checks the generator that repeats a template for a given number of lines and replaces its
 * placeholders with counting integers, GUIDs or random strings. Parse turns the template into
 * parts, the constructor takes these parts and the count, and the length of the result is known
 * before any text is made. The text then goes to one string, to a caller's writer or to a file
 * saved in stages. Most of the tests sit at limits: 64-bit integers, the longest string,
 * cancellation, stale file stamps and disk errors.
 */
#include "JsonTestSupport.h" // QString printing

#include "common/ErrorTesting.h"
#include "common/TestSupport.h"
#include "editor/engine/LineGenerator.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <functional>
#include <limits>
#include <string>

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Editor;
using Platform::Error;
using Platform::ErrorKind;
using Kind = LineGenerator::PartKind;
using Part = LineGenerator::Part;

using Velkaris::Testing::ErrorRaisedBy;
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The count goes to Parse as well as to the constructor, because both refuse an integer that would
// run past 64 bits before the last line. The null callback and empty token mean no progress
// reports and no cancellation.
QString Generate(const QString& templateText, std::int64_t count)
{
    return LineGenerator(LineGenerator::Parse(templateText, count), count).GenerateText(nullptr, {});
}

// Files in the folder other than the ones a test made on purpose.
QStringList LeftOvers(const QString& folder)
{
    // QDir leaves out hidden entries unless asked, so without the extra flags a temporary file
    // with a leading dot could go unnoticed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QStringLiteral(".velkaris-"));
}

} // namespace

// The number in a part is the first value for an integer and the length for a random string, 12
// when none is given; for text and GUIDs it is 0. Braces that do not form a known placeholder stay
// as text and join the text around them, so "{Guid} { int_from_1} {rand_stringX}" is a single
// part. In "{int_from_{guid}" the inner placeholder is still found. An empty template gives no
// parts.
TEST(LineGenerator, ParsesPlaceholdersAndLiterals)
{
    struct Case
    {
        QString templateText;
        std::vector<Part> parts;
    };
    const Case cases[] = {
        {QStringLiteral("id-{int_from_-2}"), {{QStringLiteral("id-"), Kind::Text, 0}, {{}, Kind::Integer, -2}}},
        {QStringLiteral("x{guid}y"), {{QStringLiteral("x"), Kind::Text, 0}, {{}, Kind::Guid, 0}, {QStringLiteral("y"), Kind::Text, 0}}},
        {QStringLiteral("{rand_string}{rand_string_0}{rand_string_007}"),
         {{{}, Kind::Random, 12}, {{}, Kind::Random, 0}, {{}, Kind::Random, 7}}},
        {QStringLiteral("{int_from_+5}"), {{{}, Kind::Integer, 5}}},
        {QStringLiteral("{int_from_-9223372036854775808}"), {{{}, Kind::Integer, kMin}}},
        {QStringLiteral("{Guid} { int_from_1} {rand_stringX}"),
         {{QStringLiteral("{Guid} { int_from_1} {rand_stringX}"), Kind::Text, 0}}},
        {QStringLiteral("{{guid}}"), {{QStringLiteral("{"), Kind::Text, 0}, {{}, Kind::Guid, 0}, {QStringLiteral("}"), Kind::Text, 0}}},
        {QStringLiteral("{int_from_{guid}"), {{QStringLiteral("{int_from_"), Kind::Text, 0}, {{}, Kind::Guid, 0}}},
        {QStringLiteral("{guid"), {{QStringLiteral("{guid"), Kind::Text, 0}}},
        {QString(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineGenerator::Parse(c.templateText, 3), c.parts) << c.templateText.toStdString();
}

// Once the prefix "{int_from_" or "{rand_string_" is closed by a brace, a bad number is an error
// and no longer plain text. A sign is allowed for an integer but not for a length. Counts below
// one are refused even when the template has no placeholder.
TEST(LineGenerator, RefusesBadTemplatesAndCounts)
{
    const QString integer = QStringLiteral("В {int_from_N} укажите целое начальное число.");
    const QString length = QStringLiteral("В {rand_string_N} укажите неотрицательную целую длину.");
    // An empty message means that only the kind of the error is compared.
    struct Case
    {
        QString templateText;
        std::int64_t count;
        ErrorKind kind;
        QString message;
    };
    const Case cases[] = {
        {QStringLiteral("{int_from_}"), 1, ErrorKind::Argument, integer},
        {QStringLiteral("{int_from_ 5}"), 1, ErrorKind::Argument, integer},
        {QStringLiteral("{int_from_1.5}"), 1, ErrorKind::Argument, integer},
        {QStringLiteral("{int_from_-}"), 1, ErrorKind::Argument, integer},
        {QStringLiteral("{int_from_9223372036854775808}"), 1, ErrorKind::Argument, integer},
        {QStringLiteral("{rand_string_-1}"), 1, ErrorKind::Argument, length},
        {QStringLiteral("{rand_string_+3}"), 1, ErrorKind::Argument, length},
        {QStringLiteral("{rand_string_}"), 1, ErrorKind::Argument, length},
        {QStringLiteral("{rand_string_ 3}"), 1, ErrorKind::Argument, length},
        {QStringLiteral("x"), 0, ErrorKind::ArgumentOutOfRange, QStringLiteral("Укажите количество строк больше нуля.")},
        {QStringLiteral("x"), -5, ErrorKind::ArgumentOutOfRange, QStringLiteral("Укажите количество строк больше нуля.")},
        {QStringLiteral("{int_from_9223372036854775807}"), 2, ErrorKind::Overflow, {}},
        {QStringLiteral("{int_from_9223372036854775800}"), 9, ErrorKind::Overflow, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateText.toStdString());
        const Error error = ErrorRaisedBy([&] { LineGenerator::Parse(c.templateText, c.count); });
        EXPECT_EQ(error.Kind(), c.kind);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(error.Message(), c.message);
        }
        if (c.kind == ErrorKind::ArgumentOutOfRange) {
            EXPECT_EQ(error.ParamName(), QStringLiteral("count"));
        }
    }
    // The last value is the first plus count - 1. From 9223372036854775800, eight lines end
    // exactly at the 64-bit maximum and are allowed, while the ninth is refused above.
    EXPECT_EQ(Generate(QStringLiteral("{int_from_9223372036854775807}"), 1), QStringLiteral("9223372036854775807"));
    EXPECT_EQ(Generate(QStringLiteral("{int_from_9223372036854775800}"), 8).split(u'\n').last(),
              QStringLiteral("9223372036854775807"));
    // Parts can be built without Parse, so the constructor has to check the range itself.
    EXPECT_EQ(ErrorRaisedBy([] { LineGenerator({{{}, Kind::Integer, kMax}}, 2); }).Kind(), ErrorKind::Overflow);
}

// Compares the computed length with a plain count over the lines, minus signs included, plus one
// break between neighbouring lines. For -2 and four lines that is 2 + 2 + 1 + 1 characters and 3
// breaks, 9 in total.
TEST(LineGenerator, CountsIntegerCharactersExactly)
{
    struct Case
    {
        std::int64_t first;
        std::int64_t count;
    };
    // The ranges cross zero, cross the points where the number of digits changes, and touch both
    // ends of the 64-bit range.
    const Case cases[] = {{-2, 4}, {0, 1}, {-1, 1}, {1, 9}, {1, 10}, {-1000, 2001}, {95, 10}, {-105, 10},
                          {99'999, 3}, {-100'001, 3}, {kMax - 20, 21}, {kMin, 30}, {-7, 1'234}};
    for (const Case& c : cases) {
        std::int64_t expected = 0;
        for (std::int64_t i = 0; i < c.count; ++i)
            expected += std::int64_t(std::to_string(c.first + i).size());
        const LineGenerator generator({{{}, Kind::Integer, c.first}}, c.count);
        EXPECT_TRUE(generator.TextLength() == expected + c.count - 1) << c.first << " x " << c.count;
        EXPECT_EQ(Generate(QStringLiteral("{int_from_%1}").arg(c.first), c.count).size(), expected + c.count - 1);
    }
    // Ten billion lines from -5 billion: 10^10 lines and no overflow in the count.
    const LineGenerator wide({{{}, Kind::Integer, -5'000'000'000}}, 10'000'000'000);
    // Counting line by line would take ten billion steps here, so a lower bound is checked
    // instead.
    EXPECT_TRUE(wide.TextLength() > LineGenerator::Int128(100'000'000'000));
}

// Lines are joined by a single LF with none at the end, which is why three empty lines give two
// breaks.
TEST(LineGenerator, GeneratesText)
{
    EXPECT_EQ(Generate(QStringLiteral("id-{int_from_-2}"), 4), QStringLiteral("id--2\nid--1\nid-0\nid-1"));
    EXPECT_EQ(Generate(QStringLiteral("{int_from_98}:ж"), 3), QStringLiteral("98:ж\n99:ж\n100:ж"));
    EXPECT_EQ(Generate(QStringLiteral("{rand_string_0}"), 3), QStringLiteral("\n\n"));
    EXPECT_EQ(Generate(QStringLiteral("same"), 1), QStringLiteral("same"));

    const QStringList guids = Generate(QStringLiteral("x{guid}y"), 500).split(u'\n');
    ASSERT_EQ(guids.size(), 500);
    // This is the lowercase form of a version 4 GUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    const QRegularExpression guidLine(QStringLiteral("^x[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}y$"));
    for (const QString& line : guids)
        EXPECT_TRUE(guidLine.match(line).hasMatch()) << line.toStdString();
    EXPECT_EQ(QSet<QString>(guids.begin(), guids.end()).size(), 500);

    // Twenty lines of 12 + 5,000 random characters make 100,240 draws from 62 symbols, so a symbol
    // missing by chance is practically impossible and the exact check of the set below is stable.
    const QStringList randoms = Generate(QStringLiteral("{rand_string}|{rand_string_5000}"), 20).split(u'\n');
    const QRegularExpression randomLine(QStringLiteral("^[A-Za-z0-9]{12}\\|[A-Za-z0-9]{5000}$"));
    QSet<QChar> used;
    for (const QString& line : randoms) {
        EXPECT_TRUE(randomLine.match(line).hasMatch());
        for (QChar c : line)
            used.insert(c);
    }
    EXPECT_EQ(used.size(), 63); // all 62 letters and digits, and the bar
}

// Progress is reported at the start, after every 1,024 lines and at the end. With 3,000 lines the
// third block would end at 3,072, so the last report is 1.0.
TEST(LineGenerator, ReportsProgressAndStopsWhenCancelled)
{
    const LineGenerator generator(LineGenerator::Parse(QStringLiteral("{int_from_1}"), 3'000), 3'000);
    std::vector<double> reports;
    generator.GenerateText([&](double done) { reports.push_back(done); }, {});
    EXPECT_EQ(reports, (std::vector<double>{0.0, 1'024.0 / 3'000, 2'048.0 / 3'000, 1.0}));

    std::stop_source source;
    const Error error = ErrorRaisedBy([&] {
        // The first report already requests the stop, and the generator must notice it and throw
        // instead of returning a partial text.
        generator.GenerateText([&](double) { source.request_stop(); }, source.get_token());
    });
    EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);

    // The caller's writer gets the same text.
    struct Collect : LineGenerator::Writer
    {
        QString text;
        void Write(QStringView piece) override { text += piece; }
    } collect;
    // Two separate runs can be compared because this template holds just a counter; random strings
    // or GUIDs would differ.
    generator.Generate(collect, nullptr, {});
    EXPECT_EQ(collect.text, generator.GenerateText(nullptr, {}));
}

TEST(LineGenerator, RefusesTextLongerThanOneStringBeforeGenerating)
{
    // One line has no break, so the length equals the random string's 1,073,741,791 characters,
    // exactly the maximum. Constructing the generator computes this length without producing the
    // text.
    const LineGenerator fits(LineGenerator::Parse(QStringLiteral("{rand_string_1073741791}"), 1), 1);
    EXPECT_TRUE(fits.TextLength() == LineGenerator::MaxTextLength);
    // Progress begins with a report at 0.0, so a callback that never ran shows that the refusal
    // came before generation started.
    const auto refused = [](const QString& templateText, std::int64_t count) {
        const LineGenerator generator(LineGenerator::Parse(templateText, count), count);
        bool generated = false;
        const Error error =
            ErrorRaisedBy([&] { generator.GenerateText([&](double) { generated = true; }, {}); });
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        EXPECT_EQ(error.Message(), QStringLiteral("Результат не помещается в одну строку Zeth. Выберите «В файл…»."));
        EXPECT_FALSE(generated);
    };
    refused(QStringLiteral("{rand_string_1073741792}"), 1);
    // 357,913,931 lines of two characters and 357,913,930 breaks: 1,073,741,792.
    refused(QStringLiteral("ab"), 357'913'931);
    // Lengths far past 64 bits are still counted, not wrapped.
    refused(QStringLiteral("{rand_string_9223372036854775807}{rand_string_9223372036854775807}"), kMax);
}

// The optional stamp states what the caller believes is on disk: no stamp means the target must
// not exist, and a stamp must match the present file. After success and refusal alike, no
// temporary file may remain. The template has no random part, so the text generated once serves as
// the expected content throughout.
TEST(LineGenerator, WritesFilesThroughTheStagedSave)
{
    Velkaris::Testing::TempFolder folder;
    const LineGenerator generator(LineGenerator::Parse(QStringLiteral("строка {int_from_1}"), 5'000), 5'000);
    const QString expected = generator.GenerateText(nullptr, {});

    // A new file.
    const QString target = folder.File("lines.txt");
    generator.GenerateFile(target, std::nullopt, nullptr, {});
    EXPECT_EQ(Velkaris::Testing::ReadFileBytes(target), expected.toUtf8());
    EXPECT_TRUE(LeftOvers(folder.Path()).isEmpty());

    // An existing file is never overwritten without its stamp.
    Velkaris::Testing::WriteFileBytes(target, "old");
    EXPECT_TRUE(ErrorRaisedBy([&] { generator.GenerateFile(target, std::nullopt, nullptr, {}); }).IsInputOutput());
    EXPECT_EQ(Velkaris::Testing::ReadFileBytes(target), QByteArray("old"));
    EXPECT_TRUE(LeftOvers(folder.Path()).isEmpty());

    // With a stale stamp it is refused; with the current one it is replaced.
    FileStamp stale = FileStamp::Capture(target, {});
    // Only the hash is changed, so the rest of the stamp still describes the file and the refusal
    // rests on the content hash.
    stale.Sha256 = QString(64, u'0');
    const Error changed = ErrorRaisedBy([&] { generator.GenerateFile(target, stale, nullptr, {}); });
    EXPECT_EQ(changed.Message(),
              QStringLiteral("Файл изменился на диске. Сохранение отменено, чтобы не затереть внешние изменения."));
    EXPECT_EQ(Velkaris::Testing::ReadFileBytes(target), QByteArray("old"));
    EXPECT_TRUE(LeftOvers(folder.Path()).isEmpty());
    // The refused saves left the file as it was, so a freshly captured stamp matches and the
    // replacement goes through.
    generator.GenerateFile(target, FileStamp::Capture(target, {}), nullptr, {});
    EXPECT_EQ(Velkaris::Testing::ReadFileBytes(target), expected.toUtf8());
    EXPECT_TRUE(LeftOvers(folder.Path()).isEmpty());
}

// The failures run one after another on the same target with the same stamp. That works only while
// the file stays untouched, so the checks at the end cover every step.
TEST(LineGenerator, FailedFileOutputLeavesNothingBehind)
{
    Velkaris::Testing::TempFolder folder;
    const QString target = folder.File("lines.txt");
    Velkaris::Testing::WriteFileBytes(target, "keep");
    const FileStamp stamp = FileStamp::Capture(target, {});
    const LineGenerator generator(LineGenerator::Parse(QStringLiteral("{rand_string_100}"), 10'000), 10'000);

    // Cancelled in the middle.
    std::stop_source source;
    EXPECT_EQ(ErrorRaisedBy([&] {
                  generator.GenerateFile(target, stamp, [&](double done) {
                      // Waiting until the reported progress passes 0.2 puts the stop after output
                      // has begun, so there is partial work to clean up.
                      if (done > 0.2)
                          source.request_stop();
                  }, source.get_token());
              }).Kind(),
              ErrorKind::Cancelled);
    // A disk error while writing or flushing.
    for (int failing : {2, 3}) {
        // The injected fault is cleared right after the call, so that it cannot strike the next
        // round or the file checks that follow.
        Platform::Faults::FailNth(failing);
        EXPECT_TRUE(ErrorRaisedBy([&] { generator.GenerateFile(target, stamp, nullptr, {}); }).IsInputOutput());
        Platform::Faults::Clear();
    }
    // More than the file system can hold: refused before a byte is written.
    const LineGenerator huge(LineGenerator::Parse(QStringLiteral("{rand_string_1000000}"), 1'000'000'000'000), 1'000'000'000'000);
    const Error full = ErrorRaisedBy([&] { huge.GenerateFile(target, stamp, nullptr, {}); });
    EXPECT_EQ(full.Kind(), ErrorKind::InputOutput);
    // Only the start of the message is compared.
    EXPECT_TRUE(full.Message().startsWith(QStringLiteral("Недостаточно места на диске"))) << full.Message().toStdString();

    EXPECT_EQ(Velkaris::Testing::ReadFileBytes(target), QByteArray("keep"));
    EXPECT_TRUE(LeftOvers(folder.Path()).isEmpty()) << LeftOvers(folder.Path()).join(u' ').toStdString();
}
