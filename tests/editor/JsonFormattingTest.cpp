#include "JsonTestSupport.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

namespace {

using namespace Velkaris::Demo::Editor;
using namespace JsonTest;
using Velkaris::Demo::Platform::Error;
using Velkaris::Demo::Platform::ErrorKind;

struct FormatCase
{
    QString input;
    QString expected; // \n stands for CR LF
};

// Formats every case, then checks the result, that formatting it again changes nothing,
// and that it holds the same tokens and comments as the input.
void ExpectFormats(const FormatCase& c, const QString& path = QStringLiteral("a.json"))
{
    const QString formatted = Format(c.input, path);
    EXPECT_EQ(formatted, Crlf(c.expected)) << c.input.toStdString();
    EXPECT_EQ(Format(formatted, path), formatted) << c.input.toStdString();
    EXPECT_EQ(Tokens(formatted), Tokens(c.input)) << c.input.toStdString();
    EXPECT_EQ(Comments(formatted), Comments(c.input)) << c.input.toStdString();
}

TEST(JsonFormattingTest, PlainJsonIsIndentedByTwoSpacesWithCrLfBreaks)
{
    const FormatCase cases[] = {
        {"{\"a\":[],\"b\":{}}", "{\n  \"a\": [],\n  \"b\": {}\n}"},
        {"  [ 1 ,\n 2 ]  ", "[\n  1,\n  2\n]"},
        {"{\"a\":{\"b\":[1,{\"c\":null}]}}", "{\n  \"a\": {\n    \"b\": [\n      1,\n      {\n        \"c\": null\n      }\n    ]\n  }\n}"},
        // Number text, key order and duplicate keys survive as written.
        {"[1.10,12345678901234567890,-0.5E+10,1e400,true,false,null]",
         "[\n  1.10,\n  12345678901234567890,\n  -0.5E+10,\n  1e400,\n  true,\n  false,\n  null\n]"},
        {"{\"z\":1,\"a\":2,\"z\":3}", "{\n  \"z\": 1,\n  \"a\": 2,\n  \"z\": 3\n}"},
        {"[[],[[]],{}]", "[\n  [],\n  [\n    []\n  ],\n  {}\n]"},
        {" 42 ", "42"},
        {"\"x\"", "\"x\""},
        {"\uFEFF{}", "{}"},
        // Non-ASCII and HTML-sensitive characters are written as they are.
        {"{\"ключ\":\"<знач & 😀>\"}", "{\n  \"ключ\": \"<знач & 😀>\"\n}"},
    };
    for (const auto& c : cases)
        ExpectFormats(c);
}

TEST(JsonFormattingTest, EscapedStringsGoThroughTheGeneralWriterWithTheSameLayout)
{
    const FormatCase cases[] = {
        {"{\"q\":\"say \\\"hi\\\"\"}", "{\n  \"q\": \"say \\\"hi\\\"\"\n}"},
        {"[\"a\\/b\",\"\\u0041\\u00e9\\uD83D\\uDE00\"]", "[\n  \"a/b\",\n  \"A\u00e9😀\"\n]"},
        {"[\"\\u0001\\u001f\\b\\f\\n\\r\\t\\\\\"]", "[\n  \"\\u0001\\u001F\\b\\f\\n\\r\\t\\\\\"\n]"},
        {"[\"\\u000A\\u0022\\u005c\\u003c\"]", "[\n  \"\\n\\\"\\\\<\"\n]"},
        // An escaped surrogate without its partner has no other form.
        {"[\"\\ud800\",\"\\uDC00x\"]", "[\n  \"\\uD800\",\n  \"\\uDC00x\"\n]"},
        {"{\"na\\u006De\":[]}", "{\n  \"name\": []\n}"},
    };
    for (const auto& c : cases)
        ExpectFormats(c);
}

TEST(JsonFormattingTest, CommentsStayWhereTheyStood)
{
    const FormatCase cases[] = {
        // A trailing comment after a comma stays on its line; the next member starts anew.
        {"{\"a\":1, // one\n\"b\":2}", "{\n  \"a\": 1, // one\n  \"b\": 2\n}"},
        // A comment right after the brace stays on that line.
        {"{ // top\n\"a\":1}", "{ // top\n  \"a\": 1\n}"},
        // A comment on its own line stays on its own line at the current indentation.
        {"{\n      // own line\n\"a\":1}", "{\n  // own line\n  \"a\": 1\n}"},
        {"[1 /* b */, 2]", "[\n  1 /* b */,\n  2\n]"},
        {"[1 // c\n]", "[\n  1 // c\n]"},
        {"[1] // end", "[\n  1\n] // end"},
        {"/* head */\n{\"a\":1.10}", "/* head */\n{\n  \"a\": 1.10\n}"},
        // Strings that look like comments are strings; escapes stay as written here.
        {"{\"u\":\"http://x\\\"\" /* c */}", "{\n  \"u\": \"http://x\\\"\" /* c */\n}"},
        // Code after a comment starts a new line, even a value after its name's colon.
        {"{\"a\"/*x*/:/*y*/1}", "{\n  \"a\" /*x*/: /*y*/\n  1\n}"},
    };
    for (const auto& c : cases)
        ExpectFormats(c);

    // Block comments keep their inside, line breaks included; blank lines go.
    const QString block = QStringLiteral("[\n\n/* a\n   b */\n\n1]");
    EXPECT_EQ(Format(block), QStringLiteral("[\r\n  /* a\n   b */\r\n  1\r\n]"));
    EXPECT_EQ(Format(Format(block)), Format(block));
}

TEST(JsonFormattingTest, JsonLinesKeepOneCompactValuePerLineAndEachLineBreak)
{
    const FormatCase cases[] = {
        {"{ \"a\" : 1 }\r\n[ 1, 2 ]\n{}", "{\"a\":1}\r\n[1,2]\n{}"},
        {"{ \"a\" : [ ] }\n", "{\"a\":[]}\n"},
        {"[\"\\u0041\", 1.50]\r", "[\"A\",1.50]\r"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QString formatted = Format(c.input, QStringLiteral("x.jsonl"));
        EXPECT_EQ(formatted, c.expected) << c.input.toStdString(); // breaks are the input's own
        EXPECT_EQ(Format(formatted, QStringLiteral("x.jsonl")), formatted);
    }

    // The detection text decides: a selection of one value in a JSON Lines document.
    EXPECT_EQ(TextOperations::FormatJson(u"{ \"a\": 1 }", u"", QStringView(u"{\"a\":1}\n{\"b\":2}"), {}), u"{\"a\":1}");
    EXPECT_EQ(TextOperations::FormatJson(u"{ \"a\": 1 }", u"", QStringView(u"{\"a\":1}"), {}), Crlf("{\n  \"a\": 1\n}"));
}

TEST(JsonFormattingTest, InvalidInputFailsWithTheReadersErrorAndNothingIsFormatted)
{
    struct Case
    {
        QString input;
        QString path;
        QString message;
    };
    const Case cases[] = {
        {"", "a.json", "Ожидалось значение JSON, найден конец текста: текст не содержит ни одного токена JSON."},
        {"[1,]", "a.json", "Ожидалось значение JSON после ',', найден символ ']'."},
        {"[\"a\\\"\",]", "a.json", "Ожидалось значение JSON после ',', найден символ ']'."},
        {"{\"a\":1,} // c", "a.json", "Ожидалось имя свойства в кавычках после ',', найден символ '}'."},
        {"[1] /* open", "a.json", "Ожидался конец текста после значения JSON, найден символ '/'."},
        {"{}\n\n[]", "x.jsonl", "Ожидалось значение JSON, найден конец текста: текст не содержит ни одного токена JSON."},
        {"{}\n[] // c", "x.jsonl", "Ожидался конец текста после значения JSON, найден символ '/'."},
    };
    for (const auto& c : cases) {
        try {
            Format(c.input, c.path);
            ADD_FAILURE() << "formatted invalid JSON: " << c.input.toStdString();
        } catch (const JsonReaderError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::Json);
            EXPECT_EQ(error.Message(), c.message) << c.input.toStdString();
        }
    }
}

TEST(JsonFormattingTest, FastPathAndGeneralWriterWriteTheSameText)
{
    const QString inputs[] = {
        "{\"a\":[1,2,{\"b\":[]}],\"c\":{},\"d\":\"тест\"}",
        "[[[[]]],[{}],0]",
        "\"plain\"",
    };
    for (const auto& input : inputs) {
        const auto fast = JsonFormatting::TryFormat(input, -1, {});
        ASSERT_TRUE(fast.has_value());
        JsonOutput general;
        ASSERT_EQ(JsonFormatting::WriteFormatted(input, -1, true, false, general, {}), JsonFormatting::WriteResult::Written);
        EXPECT_EQ(*fast, QString::fromUtf8(general.View().data(), qsizetype(general.Size())));
    }
    // The fast path leaves escapes, comments and texts over 2 MiB to the other writers.
    EXPECT_FALSE(JsonFormatting::TryFormat(u"[\"\\n\"]", -1, {}).has_value());
    EXPECT_FALSE(JsonFormatting::TryFormat(u"[1] // c", -1, {}).has_value());
    JsonOutput withComment;
    EXPECT_EQ(JsonFormatting::WriteFormatted(u"[1, /* c */ 2]", -1, true, true, withComment, {}),
              JsonFormatting::WriteResult::CommentFound);
    const QString large = QStringLiteral("[\"") + QString(2'097'152, u'x') + QStringLiteral("\"]");
    EXPECT_FALSE(JsonFormatting::TryFormat(large, -1, {}).has_value());
    EXPECT_EQ(Format(large).size(), large.size() + 6);
}

TEST(JsonFormattingTest, LimitsAndCancellation)
{
    try {
        JsonFormatting::FormatWithComments(u"[1, 2, 3] // c", -1, 5, {});
        ADD_FAILURE() << "the character limit must hold";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        EXPECT_EQ(error.Message(), QStringLiteral("Форматированный JSON превышает 64 МиБ."));
    }
    EXPECT_NO_THROW(TextOperations::CheckFormattedJsonSize(67'108'864));
    EXPECT_THROW(TextOperations::CheckFormattedJsonSize(67'108'865), Error);

    std::stop_source source;
    source.request_stop();
    for (const QString& path : {QStringLiteral("a.json"), QStringLiteral("a.jsonl")}) {
        try {
            TextOperations::FormatJson(u"[1]", path, std::nullopt, source.get_token());
            ADD_FAILURE() << "cancellation must stop formatting";
        } catch (const Error& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
        }
    }
    EXPECT_THROW(Format(QStringLiteral("[") + QChar(0xDFFF) + QStringLiteral("]")), Error);
}

} // namespace
