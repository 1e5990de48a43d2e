/*
 * Checks the JSON writer, the strict reader, the typed conversions behind DeserializeJson and the
 * date text, all in memory. Writer tests compare exact bytes, reader tests go through tables of
 * accepted and refused documents, and numbers, dates and the depth limit are tried in both
 * directions. Small helpers turn one call into its bytes or into the kind of its Error, and a
 * refusal has to be of kind Json.
 */
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/JsonReader.h"
#include "platform/JsonRecord.h"
#include "platform/JsonWriter.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Velkaris::Demo::Platform;

namespace {

// A writer of its own for each call makes the string the root value, with no state left from
// another case.
QByteArray WriteString(const QString& text)
{
    JsonWriter writer;
    writer.String(text);
    return writer.Take();
}

QByteArray WriteDouble(double value)
{
    JsonWriter writer;
    writer.Double(value);
    return writer.Take();
}

// Catches Error alone; any other exception passes through and fails the test. Cancelled can stand
// for "nothing thrown" only while no action given here can be cancelled.
ErrorKind KindOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& error) {
        return error.Kind();
    }
    return ErrorKind::Cancelled; // "nothing thrown" for these tests
}

// A depth of 3 gives "[[[]]]", which is closed properly, so only its depth can be the reason for a
// refusal.
QByteArray Nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

// Each level indents by two spaces, lines end in CR LF and nothing follows the last brace. The
// caller gives only names and values; commas, breaks and indents come from the writer.
TEST(JsonWriter, LayoutIsIndentedWithCrLfAndCompactEmptyContainers)
{
    JsonWriter w;
    w.BeginObject();
    w.Name("a");
    w.Int(1);
    w.Name("list");
    w.BeginArray();
    w.Bool(true);
    w.Null();
    w.BeginObject();
    w.EndObject();
    w.EndArray();
    w.Name("empty");
    w.BeginArray();
    w.EndArray();
    w.EndObject();
    EXPECT_EQ(w.Bytes(), QByteArray("{\r\n  \"a\": 1,\r\n  \"list\": [\r\n    true,\r\n    null,\r\n    {}\r\n  ],\r\n"
                                    "  \"empty\": []\r\n}"));
}

TEST(JsonWriter, EscapesEverythingButPrintableAscii)
{
    const struct {
        QString text;
        QByteArray json;
    } cases[] = {
        {QStringLiteral("plain / text 123"), "\"plain / text 123\""},
        {QStringLiteral("\\ \b \t \n \f \r"), "\"\\\\ \\b \\t \\n \\f \\r\""},
        {QStringLiteral("\" & ' + < > `"), "\"\\u0022 \\u0026 \\u0027 \\u002B \\u003C \\u003E \\u0060\""},
        {QString(QChar(0x01)) + QChar(0x1F) + QChar(0x7F), "\"\\u0001\\u001F\\u007F\""},
        {QStringLiteral("Без имени"), "\"\\u0411\\u0435\\u0437 \\u0438\\u043C\\u0435\\u043D\\u0438\""},
        {QStringLiteral("é€"), "\"\\u00E9\\u20AC\""},
        {QString::fromUcs4(U"\U0001F600"), "\"\\uD83D\\uDE00\""},
        {QString(QChar(0xD800)) + u'x', "\"\\uFFFDx\""}, // an unpaired half cannot be stored
        {QStringLiteral(""), "\"\""},
        {QString(), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WriteString(c.text), c.json) << c.json.toStdString();
}

TEST(JsonWriter, NumbersUseTheShortestExactForm)
{
    // Shortest means the fewest digits that read back as the same double: 0.1 needs one, but
    // 0.30000000000000004 needs all of them, since 0.3 is another double. A whole value has no
    // ".0", so 12.0 becomes "12".
    const struct {
        double value;
        QByteArray json;
    } cases[] = {
        {1100, "1100"}, {0.5, "0.5"}, {12.0, "12"}, {0.1, "0.1"}, {-2.25, "-2.25"}, {1e22, "1e+22"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WriteDouble(c.value), c.json);
        EXPECT_EQ(*DeserializeJson<double>(c.json), c.value);
    }
    JsonWriter w;
    w.BeginArray();
    // Neither extreme fits the other's type, so each needs its own method: Int for the lowest
    // signed value, UInt for the highest unsigned one.
    w.Int(std::numeric_limits<std::int64_t>::min());
    w.UInt(std::numeric_limits<std::uint64_t>::max());
    w.EndArray();
    EXPECT_EQ(w.Bytes(), QByteArray("[\r\n  -9223372036854775808,\r\n  18446744073709551615\r\n]"));

    // JSON has no notation for NaN or infinity, so writing one must throw.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(KindOf([&] { WriteDouble(bad); }), ErrorKind::Json);
}

// Both sides share one limit, so a document the writer lets through is not too deep for the
// reader.
TEST(JsonWriter, DepthLimitIs64OnWritingAndReading)
{
    auto write = [](int depth) {
        JsonWriter w;
        for (int i = 0; i < depth; ++i)
            w.BeginArray();
        for (int i = 0; i < depth; ++i)
            w.EndArray();
        return w.Take();
    };
    EXPECT_EQ(write(64).count('['), 64);
    EXPECT_EQ(KindOf([&] { write(65); }), ErrorKind::Json);

    EXPECT_NO_THROW(ParseJson(Nested(64)));
    EXPECT_EQ(KindOf([] { ParseJson(Nested(65)); }), ErrorKind::Json);
    // Far deeper input is refused at the limit, not by exhausting the stack.
    EXPECT_EQ(KindOf([] { ParseJson(Nested(100000)); }), ErrorKind::Json);
}

TEST(JsonDateTime, TicksFormatToTheTickAndParseBack)
{
    const std::int64_t epoch = UnixEpochTicks;
    // Milliseconds become ticks by a factor of 10,000, as one tick is 100 ns.
    const std::int64_t leapDay =
        epoch + QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC).toMSecsSinceEpoch() * 10'000;
    // The fraction has up to seven digits without trailing zeros: 1,234,500 ticks are 0.1234500 s
    // and give ".12345".
    const struct {
        std::int64_t ticks;
        QByteArray text;
    } cases[] = {
        {0, "0001-01-01T00:00:00"},
        {epoch, "1970-01-01T00:00:00"},
        {epoch + 5'000'000, "1970-01-01T00:00:00.5"},
        {epoch + 1, "1970-01-01T00:00:00.0000001"},
        {epoch + 1'234'500, "1970-01-01T00:00:00.12345"},
        {leapDay + 9'999'999, "2024-02-29T23:59:59.9999999"},
        {3'155'378'975'999'999'999, "9999-12-31T23:59:59.9999999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateTimeTicks(c.ticks), c.text);
        // No row expects -1, so a parser that returns true without storing a result is noticed.
        std::int64_t parsed = -1;
        // FormatDateTimeTicks writes no zone, so the Z is added here; JsonWriter::DateTime puts it
        // in by itself.
        EXPECT_TRUE(ParseDateTimeTicks(QByteArray(c.text + 'Z').toStdString(), parsed)) << c.text.toStdString();
        EXPECT_EQ(parsed, c.ticks) << c.text.toStdString();
    }
    JsonWriter w;
    w.DateTime(epoch);
    EXPECT_EQ(w.Bytes(), QByteArray("\"1970-01-01T00:00:00Z\""));
}

TEST(JsonDateTime, ParsingAcceptsZonesAndRefusesMalformedText)
{
    // The offset is taken off to get UTC: 03:00 at +03:00 is midnight, and 00:00 at -01:30 is 5400
    // s later, or 54,000,000,000 ticks. Text without a zone counts as UTC, and an eighth digit in
    // the fraction is refused rather than rounded.
    const struct {
        const char* text;
        bool ok;
        std::int64_t ticks;
    } cases[] = {
        {"1970-01-01T03:00:00+03:00", true, UnixEpochTicks},
        {"1970-01-01T00:00:00-01:30", true, UnixEpochTicks + 54'000'000'000},
        {"1970-01-01T00:00", true, UnixEpochTicks},
        {"1970-01-01", true, UnixEpochTicks},
        {"2023-02-29T00:00:00Z", false, 0},
        {"1970-01-01T00:00:00.12345678Z", false, 0},
        {"1970-01-01T00:00:00.Z", false, 0},
        {"1970-01-01 00:00:00Z", false, 0},
        {"1970-01-01T24:00:00Z", false, 0},
        {"1970-1-1", false, 0},
        {"0001-01-01T00:00:00+01:00", false, 0}, // before the first tick
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t ticks = -1;
        EXPECT_EQ(ParseDateTimeTicks(c.text, ticks), c.ok) << c.text;
        // The zero in a refused row is only a filler and is not compared.
        if (c.ok) {
            EXPECT_EQ(ticks, c.ticks) << c.text;
        }
    }
}

TEST(JsonReader, AcceptsStrictJsonOnly)
{
    // Documents are given as bytes, since several rows hold malformed UTF-8 that a QString could
    // not carry to the reader. An empty or blank document is refused because a root value is
    // required.
    const struct {
        QByteArray text;
        bool ok;
    } cases[] = {
        {"{\"a\": [1, 2.5, -3, \"x\", true, false, null]}", true},
        {"\xEF\xBB\xBF{}", true},           // byte-order mark skipped
        {" \r\n\t[] \r\n", true},             // white space around the root
        {"\"\\u0411\\u0435\"", true},
        {"\"\xD0\x91\"", true},               // the same text unescaped
        {"", false},
        {"   ", false},
        {"{} {}", false},                     // second root
        {"[1,]", false},                      // trailing comma
        {"{\"a\": 1,}", false},
        {"// note\n{}", false},               // comment
        {"{/* c */}", false},
        {"[01]", false},
        {"[NaN]", false},
        {"{'a': 1}", false},
        {"\"\\uD800\"", false},               // unpaired surrogate escape
        {"\"\xFF\"", false},                  // not UTF-8
        {"[1", false},
        {"\"a\\/\\u00e9\\uD83D\\uDE00\"", true},
        {"[-0, 0.5e-3, 1E+2]", true},
        {"\"\xF0\x9F\x98\x80\"", true},  // four-byte UTF-8
        {"\"\xC0\xAF\"", false},             // overlong form
        {"\"\xED\xA0\x80\"", false},        // a surrogate encoded in UTF-8
        {"\"\xF4\x90\x80\x80\"", false},   // beyond U+10FFFF
        {"\"\xD0\"", false},                  // cut sequence
        {"\"a\tb\"", false},                  // raw control character
        {"\"\\x\"", false},                  // unknown escape
        {"\"\\u12G4\"", false},
        {"\"\\uDC00\"", false},
        {"\"abc", false},
        {"[-01]", false}, {"[-]", false}, {"[1.]", false}, {"[.5]", false}, {"[1e]", false}, {"[+1]", false},
        {"[nul]", false}, {"[True]", false}, {"{\"a\" 1}", false}, {"{1: 2}", false}, {"[1 2]", false},
    };
    for (const auto& c : cases) {
        if (c.ok)
            EXPECT_NO_THROW(ParseJson(c.text)) << c.text.toStdString();
        else
            EXPECT_EQ(KindOf([&] { ParseJson(c.text); }), ErrorKind::Json) << c.text.toStdString();
    }
}

TEST(JsonReader, KeepsNumberFormsAndNamesThePosition)
{
    // The kind follows the spelling and the range: 1.0 is a Float although it is whole, and
    // 18446744073709551616 is one more than 64 unsigned bits hold, so it becomes a Float instead
    // of wrapping to 0.
    const JsonValue root = ParseJson("[1, -1, 1.0, 18446744073709551616]");
    ASSERT_EQ(root.items.size(), 4u);
    EXPECT_EQ(root.items[0].kind, JsonValue::Kind::Unsigned);
    EXPECT_EQ(root.items[1].kind, JsonValue::Kind::Integer);
    EXPECT_EQ(root.items[2].kind, JsonValue::Kind::Float);
    EXPECT_EQ(root.items[3].kind, JsonValue::Kind::Float);

    EXPECT_EQ(ParseJson("\"a\\/\\u00e9\\uD83D\\uDE00\\n\"").ToQString(), QStringLiteral("a/é") + QString::fromUcs4(U"\U0001F600") + u'\n');
    EXPECT_EQ(ParseJson("-0").kind, JsonValue::Kind::Unsigned);

    try {
        ParseJson("{\r\n  \"a\": 1,\r\n  \"b\": tru\r\n}");
        FAIL();
    } catch (const Error& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("строка 3"))) << error.Message().toStdString();
    }
}

TEST(JsonCodecs, RefuseWrongKindsRangesAndBadBase64)
{
    EXPECT_EQ(*DeserializeJson<std::int32_t>("2147483647"), 2147483647);
    EXPECT_EQ(*DeserializeJson<std::uint8_t>("255"), 255);
    EXPECT_EQ(*DeserializeJson<QByteArray>("\"AQID\""), QByteArray("\x01\x02\x03"));
    EXPECT_EQ(*DeserializeJson<QByteArray>("\"AQ==\""), QByteArray("\x01"));
    EXPECT_FALSE(DeserializeJson<std::int32_t>("null").has_value()); // a root null is "no value"

    // Kept as functions so that each runs alone in the loop and its index names the failure.
    // Integers refuse 1.0 as well as 1.5, 1e400 exceeds a double's range, and a null inside a list
    // is an error although a root null is not. The Base64 rows lack padding, have it in the
    // middle, contain a space or use the URL alphabet.
    const std::function<void()> refused[] = {
        [] { DeserializeJson<std::int32_t>("2147483648"); },
        [] { DeserializeJson<std::uint8_t>("256"); },
        [] { DeserializeJson<std::uint32_t>("-1"); },
        [] { DeserializeJson<std::int64_t>("1.5"); },
        [] { DeserializeJson<std::int64_t>("1.0"); },
        [] { DeserializeJson<std::int64_t>("\"1\""); },
        [] { DeserializeJson<double>("\"1\""); },
        [] { DeserializeJson<double>("1e400"); },
        [] { DeserializeJson<bool>("1"); },
        [] { DeserializeJson<QString>("1"); },
        [] { DeserializeJson<std::vector<std::int32_t>>("{}"); },
        [] { DeserializeJson<std::vector<std::int32_t>>("[1, null]"); },
        [] { DeserializeJson<QByteArray>("\"AQI\""); },
        [] { DeserializeJson<QByteArray>("\"A=QI\""); },
        [] { DeserializeJson<QByteArray>("\"AQ I\""); },
        [] { DeserializeJson<QByteArray>("\"AQ-_\""); },
    };
    for (std::size_t i = 0; i < std::size(refused); ++i)
        EXPECT_EQ(KindOf(refused[i]), ErrorKind::Json) << i;
}
