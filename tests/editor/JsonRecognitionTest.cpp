/*
 * Checks how the path's extension and the content of a text decide whether it is handled as one
 * JSON document, as JSON Lines or as neither. The tests run short literal texts through static
 * TextOperations functions and share no state, so their order does not matter. Where a function
 * takes both a text and a path, a telling extension outweighs the content. ReadLine and JsonInput
 * are tested at the end as the smaller steps that cut off one line and strip leading byte order
 * marks.
 */
#include "JsonTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace Velkaris::Demo::Editor;

// The end of the path decides, so ".json" alone counts as a document, while "json" without a dot
// and "folder.json/file" do not. A null path gives the same answers as an empty one.
TEST(JsonRecognitionTest, PathsAreRecognisedByExtensionIgnoringAsciiCase)
{
    struct Case
    {
        QString path;
        bool document, lines, cfg;
    };
    const Case cases[] = {
        {"a.JSON", true, false, false},
        {"/home/u/b.JsonC", true, false, false},
        {"c.NDJSON", false, true, false},
        {"d.jsonl", false, true, false},
        {"e.cfg", false, false, true},
        {"f.json.bak", false, false, false},
        {"folder.json/file", false, false, false},
        {".json", true, false, false},
        {"json", false, false, false},
        {"g.j\u017Fon", false, false, false}, // only ASCII letters fold
        {"", false, false, false},
        {QString(), false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextOperations::IsJsonDocumentPath(c.path), c.document) << c.path.toStdString();
        EXPECT_EQ(TextOperations::IsJsonLinesPath(c.path), c.lines) << c.path.toStdString();
        EXPECT_EQ(TextOperations::IsCfgPath(c.path), c.cfg) << c.path.toStdString();
    }
}

// The opening bracket and the next character that is not blank decide. After '{' a quotation mark
// or '}' passes, after '[' the start of a value or ']'. A bracket with nothing after it passes
// too, so text still being typed is accepted.
TEST(JsonRecognitionTest, ContainerPrefix)
{
    const std::pair<QString, bool> cases[] = {
        {"", false},
        {"   ", false},
        {"{", true},
        {" [  ", true},
        {"{\"a\":", true},
        {"{ }", true},
        {"{ a", false},
        {"{1", false},
        {"[1", true},
        {"[-1", true},
        {"[ ]", true},
        {"[{", true},
        {"[[", true},
        {"[\"", true},
        {"[t", true},
        {"[f", true},
        {"[n", true},
        {"[x", false},
        {"[}", false},
        {" \uFEFF\uFEFF {\"", true},
        {"x{", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(TextOperations::IsJsonContainerPrefix(text), expected) << text.toStdString();
}

TEST(JsonRecognitionTest, LooksLikeJson)
{
    struct Case
    {
        QString text;
        QString path;
        bool expected;
    };
    const Case cases[] = {
        {"{\"a\": 1}", "e.cfg", false},
        {"not json at all", "a.JSON", true},
        {"", "b.jsonl", true},
        {QStringLiteral("\uFEFF\uFEFF  /* note */ {"), "", true},
        {"  // note\n[1]", "notes.txt", true},
        {"/* open {", "", false},
        {"text", "", false},
        {"", QString(), false},
        // Log files are JSON only when they hold JSON lines.
        {"{\"a\":1}\n{\"b\":2}\n", "x.log", true},
        {QStringLiteral("\uFEFF[1]\r\n[2]"), "x.LOG", true},
        {"{\"a\":1}\n", "x.log", false},
        {"{\"a\":1}\n// comment\n{\"b\":2}", "x.log", false},
        {"{\"a\":1\n{\"b\":2}", "x.log", false},
        {"{\"a\":1}\n\n{\"b\":2}", "x.log", false},
        {"{\"a\":1}\n2024-01-01 INFO start", "x.log", false},
        {"{\"a\":1} tail\n{\"b\":2}", "x.log", false},
        {"2024-01-01 INFO {", "x.log", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextOperations::LooksLikeJson(c.text, c.path), c.expected) << c.text.toStdString() << " @ " << c.path.toStdString();
}

// Without a telling extension, the first line must be a complete object or array, and more than
// blanks or a comment must follow it. Bare numbers on separate lines do not qualify.
TEST(JsonRecognitionTest, UsesJsonLines)
{
    struct Case
    {
        QString text;
        QString path;
        bool expected;
    };
    const Case cases[] = {
        {"{\"a\":1}", "a.ndjson", true},
        {"{\"a\":1}\n{\"b\":2}", "a.json", false},
        {"{\"a\":1}\n{\"b\":2}", "", true},
        {"  [1, 2]  \r\n[3]", "", true},
        {"{\"a\":1}", "", false},
        {"{\"a\":1}\n   \n", "", false},
        {"{\"a\":1}\n/* c */", "", false},
        {"{\"a\":\n1}", "", false},
        {"{\"a\":1,}\n{}", "", false},
        {"{\"a\":1} // c\n{}", "", false},
        {"1\n2", "", false},
        {QStringLiteral("[\"") + QChar(0xD800) + QStringLiteral("\"]\n[]"), "", false}, // cannot be encoded: no error here
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextOperations::UsesJsonLines(c.text, c.path), c.expected) << c.text.toStdString() << " @ " << c.path.toStdString();
}

// The returned count includes the break, the line does not. In "\r\r\n" the first CR is a break of
// its own, so one character is consumed and "\r\n" is left for the next call.
TEST(JsonRecognitionTest, ReadLineTakesOneLineAndItsBreak)
{
    struct Case
    {
        QString text;
        QString line;
        qsizetype consumed;
    };
    const Case cases[] = {
        {"a\r\nb", "a", 3},
        {"a\rb", "a", 2},
        {"a\nb", "a", 2},
        {"\n", "", 1},
        {"\r\r\n", "", 1},
        {"abc", "abc", 3},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        QStringView line;
        EXPECT_EQ(TextOperations::ReadLine(c.text, line), c.consumed) << c.text.toStdString();
        EXPECT_EQ(line, c.line) << c.text.toStdString();
    }
}

TEST(JsonRecognitionTest, JsonInputDropsEveryLeadingByteOrderMark)
{
    EXPECT_EQ(TextOperations::JsonInput(u"\uFEFF\uFEFF{}"), u"{}");
    // A space in front ends the stripping, so a mark behind it stays in the input.
    EXPECT_EQ(TextOperations::JsonInput(u" \uFEFF{}"), u" \uFEFF{}");
}

} // namespace
