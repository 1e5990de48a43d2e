// The reader and writer pass plain runs in blocks of sixteen bytes (eight units when
// writing); these cases put the byte that needs attention at every place around a block's
// edges and check that nothing is passed over or stopped at too early.
#include "platform/Errors.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>

using namespace Velkaris::Demo::Platform;

namespace {

// The message of the parse error, or an empty text when the document parsed.
QString ParseError(const QByteArray& text)
{
    try {
        ParseJson(text);
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Json);
        return error.Message();
    }
    return {};
}

QString Position(qsizetype line, qsizetype byte)
{
    return QStringLiteral("(строка %1, байт %2)").arg(line).arg(byte);
}

// The writer's escaping one unit at a time, as the output must read.
QByteArray ReferenceEscape(const QString& text)
{
    QByteArray out = "\"";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool literal = u >= 0x20 && u < 0x7F && !QByteArray("\"\\&'+<>`").contains(char(u));
        if (literal) {
            out += char(u);
            continue;
        }
        switch (u) {
        case u'\\': out += "\\\\"; continue;
        case u'\b': out += "\\b"; continue;
        case u'\t': out += "\\t"; continue;
        case u'\n': out += "\\n"; continue;
        case u'\f': out += "\\f"; continue;
        case u'\r': out += "\\r"; continue;
        default: break;
        }
        out += "\\u" + QByteArray::number(u, 16).toUpper().rightJustified(4, '0');
    }
    return out + '"';
}

} // namespace

TEST(JsonFastPath, StringBodiesDecodeWithTheSpecialByteAnywhere)
{
    const struct {
        QByteArray json; // what stands in the document
        QString text;    // what it decodes to
    } specials[] = {
        {"\\\"", QStringLiteral("\"")},
        {"\\\\", QStringLiteral("\\")},
        {"\\n", QStringLiteral("\n")},
        {"\\u00e9", QStringLiteral("é")},
        {"\\uD83D\\uDE00", QString::fromUcs4(U"\U0001F600")},
        {"\xC3\xA9", QStringLiteral("é")},                                // two-byte UTF-8 after an ASCII run
        {"\xD0\x96\xD0\x96", QStringLiteral("ЖЖ")},
        {"\xE2\x82\xAC", QStringLiteral("€")},
        {"\xF0\x9F\x98\x80", QString::fromUcs4(U"\U0001F600")},
        {"\x7F", QString(QChar(0x7F))},                                   // DEL is not a control byte here
    };
    for (const auto& special : specials) {
        for (int before = 0; before <= 34; ++before) {
            for (const int after : {0, 1, 15, 16, 17}) {
                const QByteArray json = '"' + QByteArray(before, 'a') + special.json + QByteArray(after, 'b') + '"';
                const QString expected = QString(before, u'a') + special.text + QString(after, u'b');
                EXPECT_EQ(ParseJson(json).ToQString(), expected) << json.toStdString();
            }
        }
    }
    // Runs longer than a block, with nothing special at all, and empty strings.
    for (const int length : {0, 1, 15, 16, 17, 31, 32, 33, 100}) {
        const QByteArray json = "[\"" + QByteArray(length, 'x') + "\", \"\"]";
        const JsonValue root = ParseJson(json);
        ASSERT_EQ(root.items.size(), 2u);
        EXPECT_EQ(root.items[0].text, std::string(std::size_t(length), 'x'));
        EXPECT_EQ(root.items[1].text, std::string());
    }
}

TEST(JsonFastPath, RefusalsNameTheOffendingByteInsideAndAfterARun)
{
    const struct {
        QByteArray bad;
        QString reason;
        int at = 0; // the refused byte within `bad`
    } cases[] = {
        {QByteArray(1, '\0'), QStringLiteral("управляющий символ в строке")},
        {"\x01", QStringLiteral("управляющий символ в строке")},
        {"\t", QStringLiteral("управляющий символ в строке")},
        {"\x1F", QStringLiteral("управляющий символ в строке")},
        {"\xFF", QStringLiteral("некорректная последовательность UTF-8")},
        {"\x80", QStringLiteral("некорректная последовательность UTF-8")},     // a lone continuation byte
        {"\xC0\xAF", QStringLiteral("некорректная последовательность UTF-8")}, // overlong
        {"\xED\xA0\x80", QStringLiteral("некорректная последовательность UTF-8")},
        {"\xD0" "a", QStringLiteral("некорректная последовательность UTF-8")}, // cut by ASCII
        {"\\q", QStringLiteral("недопустимая escape-последовательность"), 1},
    };
    for (const auto& c : cases) {
        for (int before = 0; before <= 34; ++before) {
            // Byte 1 is the quote; the offending byte follows the run.
            const QByteArray json = '"' + QByteArray(before, 'a') + c.bad + QByteArray(20, 'b') + '"';
            const QString message = ParseError(json);
            EXPECT_TRUE(message.contains(Position(1, before + 2 + c.at)) && message.contains(c.reason))
                << json.toStdString() << " -> " << message.toStdString();
        }
    }
    // A string still open at the end of the document, whatever the length of its run.
    for (const int length : {0, 5, 15, 16, 17, 40}) {
        const QString message = ParseError('"' + QByteArray(length, 'a'));
        EXPECT_TRUE(message.contains(QStringLiteral("строка не закрыта"))) << length << " " << message.toStdString();
    }
    // A multi-byte sequence cut by the end of the document.
    for (const int length : {0, 14, 15, 16}) {
        const QString message = ParseError('"' + QByteArray(length, 'a') + "\xE2\x82");
        EXPECT_TRUE(message.contains(QStringLiteral("некорректная последовательность UTF-8"))) << message.toStdString();
    }
}

TEST(JsonFastPath, WhiteSpaceRunsOfAnyLengthKeepLineAndBytePositions)
{
    for (int indent = 0; indent <= 40; ++indent) {
        const QByteArray pad(indent, ' ');
        const QByteArray good = "{\r\n" + pad + "\"a\":" + pad + "\t1,\r\n" + pad + "\"b\": [" + pad + "]\r\n" + pad + "}" + pad;
        const JsonValue root = ParseJson(good);
        ASSERT_EQ(root.members.size(), 2u) << indent;
        EXPECT_EQ(root.members[0].value.unsignedValue, 1u);

        // The first byte that is not white space after the run is the one refused.
        const QString message = ParseError("[\r\n" + pad + "1,\r\n" + pad + "x]");
        EXPECT_TRUE(message.contains(Position(3, indent + 1))) << indent << " " << message.toStdString();
        // A vertical tab or form feed ends a run and is refused.
        EXPECT_TRUE(ParseError("[" + pad + "\v1]").contains(Position(1, indent + 2))) << indent;
        EXPECT_TRUE(ParseError("[" + pad + "\f1]").contains(Position(1, indent + 2))) << indent;
    }
}

TEST(JsonFastPath, IntegersKeepTheirFormAtEveryLengthAndLimit)
{
    using Kind = JsonValue::Kind;
    constexpr std::uint64_t UnsignedMax = std::numeric_limits<std::uint64_t>::max();
    constexpr std::int64_t SignedMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        QByteArray text;
        Kind kind;
        std::uint64_t unsignedValue;
        std::int64_t integer;
    } cases[] = {
        {"0", Kind::Unsigned, 0, 0},
        {"-0", Kind::Unsigned, 0, 0},
        {"7", Kind::Unsigned, 7, 0},
        {"-7", Kind::Integer, 0, -7},
        {"123456789012345678", Kind::Unsigned, 123456789012345678u, 0},     // 18 digits
        {"1234567890123456789", Kind::Unsigned, 1234567890123456789u, 0},   // 19 digits
        {"-999999999999999999", Kind::Integer, 0, -999999999999999999},
        {"18446744073709551615", Kind::Unsigned, UnsignedMax, 0},
        {"-9223372036854775808", Kind::Integer, 0, SignedMin},
        {"18446744073709551616", Kind::Float, 0, 0},
        {"-9223372036854775809", Kind::Float, 0, 0},
        {"000000000000000000000", Kind::Null, 0, 0}, // refused: a leading zero
        {"-01", Kind::Null, 0, 0},
        {"1.0", Kind::Float, 0, 0},
        {"12e2", Kind::Float, 0, 0},
        {"123456789012345678E0", Kind::Float, 0, 0},
        {"123456789012345678.5", Kind::Float, 0, 0},
    };
    for (const auto& c : cases) {
        // Alone, inside an array and followed by white space: the end of the number differs.
        for (const QByteArray& json : {c.text, QByteArray("[" + c.text + "]"), QByteArray(c.text + " "), QByteArray("{\"n\":" + c.text + "}")}) {
            if (c.kind == Kind::Null) {
                EXPECT_FALSE(ParseError(json).isEmpty()) << json.toStdString();
                continue;
            }
            const JsonValue root = ParseJson(json);
            const JsonValue& value = root.kind == Kind::Array ? root.items.at(0) : root.kind == Kind::Object ? root.members.at(0).value : root;
            EXPECT_EQ(value.kind, c.kind) << json.toStdString();
            if (c.kind == Kind::Unsigned) {
                EXPECT_EQ(value.unsignedValue, c.unsignedValue) << json.toStdString();
            }
            if (c.kind == Kind::Integer) {
                EXPECT_EQ(value.integer, c.integer) << json.toStdString();
            }
        }
    }
    EXPECT_TRUE(ParseError("[12x]").contains(QStringLiteral("ожидалось")));
    EXPECT_TRUE(ParseError("[-]").contains(QStringLiteral("некорректное число")));
}

TEST(JsonFastPath, ObjectsAndArraysOfChangingShapeAtOneDepth)
{
    // Each container reserves what its predecessor at the same depth needed; the next one
    // may be larger, smaller or empty.
    QByteArray json = "[";
    const int sizes[] = {3, 1, 0, 70, 2, 200, 5};
    for (const int size : sizes) {
        json += "{";
        for (int i = 0; i < size; ++i)
            json += (i ? ",\"m" : "\"m") + QByteArray::number(i) + "\":[" + QByteArray::number(i) + (i % 2 ? ",1]" : "]");
        json += "},";
    }
    json += "[]]";
    const JsonValue root = ParseJson(json);
    ASSERT_EQ(root.items.size(), std::size(sizes) + 1);
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
        const JsonValue& object = root.items[k];
        ASSERT_EQ(object.members.size(), std::size_t(sizes[k]));
        for (int i = 0; i < sizes[k]; ++i) {
            EXPECT_EQ(object.members[std::size_t(i)].name, "m" + std::to_string(i));
            const JsonValue& items = object.members[std::size_t(i)].value;
            ASSERT_EQ(items.items.size(), i % 2 ? 2u : 1u);
            EXPECT_EQ(items.items[0].unsignedValue, std::uint64_t(i));
        }
    }
    EXPECT_TRUE(root.items.back().items.empty());
}

TEST(JsonFastPath, WriterEscapesTheSpecialUnitAnywhereInARun)
{
    const QString specials[] = {
        QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("&"), QStringLiteral("'"), QStringLiteral("+"),
        QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("`"), QString(QChar(0x7F)), QString(QChar(0x1F)),
        QStringLiteral("\n"), QString(QChar(0)), QStringLiteral("é"), QStringLiteral("ÿ"), QStringLiteral("Ā"), // 0x100 saturates
        QStringLiteral("Ж"), QString(QChar(0x8000)), QString(QChar(0xFFFF)), QString::fromUcs4(U"\U0001F600"),
        QString(QChar(0xDC00)),
    };
    for (const QString& special : specials) {
        for (int before = 0; before <= 18; ++before) {
            for (const int after : {0, 1, 7, 8, 9}) {
                const QString text = QString(before, u'a') + special + QString(after, u'z');
                JsonWriter writer;
                writer.String(text);
                const QByteArray written = writer.Take();
                if (special == QString(QChar(0xDC00))) {
                    EXPECT_TRUE(written.contains("\\uFFFD")) << written.toStdString();
                    continue;
                }
                EXPECT_EQ(written, ReferenceEscape(text)) << before << " " << after;
                EXPECT_EQ(ParseJson(written).ToQString(), text) << written.toStdString();
            }
        }
    }
}
