/*
 * Checks JSON validation from the text to the reported problem: offset, line, column and the exact
 * Russian message. A syntax fault comes back as a JsonProblem, while text that cannot be encoded,
 * is too large or is cancelled raises a Platform::Error instead. Comments are blanked out in the
 * UTF-8 bytes before the reader sees them, yet positions must still refer to the UTF-16 text as
 * given. The path, or the content when there is no path, decides whether the text is read as one
 * document or line by line.
 */
#include "JsonTestSupport.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

namespace {

using namespace Velkaris::Demo::Editor;
using Velkaris::Demo::Platform::Error;
using Velkaris::Demo::Platform::ErrorKind;

// One message serves an empty text, a blank one, a text holding just a comment, and an empty line
// inside JSON Lines.
const QString kNoTokens = QStringLiteral("Ожидалось значение JSON, найден конец текста: текст не содержит ни одного токена JSON.");

// The default null path leaves the choice between document and JSON Lines to the content. The
// empty stop token means these calls cannot be cancelled.
std::optional<JsonProblem> Validate(const QString& text, const QString& path = QString())
{
    return TextOperations::ValidateJson(text, path, {});
}

// Returns the kind of the Platform error the action throws. If nothing is thrown, the failure is
// recorded first and InvalidOperation is returned merely as a value to compare; exceptions of
// other types pass through to GoogleTest.
ErrorKind KindOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& error) {
        return error.Kind();
    }
    ADD_FAILURE() << "no error";
    return ErrorKind::InvalidOperation;
}

TEST(JsonValidationTest, ValidDocumentsHaveNoProblem)
{
    const QString cases[] = {
        "{}",
        "[]",
        "0",
        "-0.5e+10",
        "\"text\"",
        "true",
        "  null  \r\n",
        "{\"a\": [1, 2.50, {\"b\": null}], \"a\": \"duplicate keys are JSON\"}",
        "[12345678901234567890, 1E400, -0, 0.0e-0]",
        "[\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\uD83D\\uDE00 \\uD800\"]",
        "[\"кириллица\", \"😀\", \"\u00A0\"]",
        QStringLiteral("\uFEFF\uFEFF{\"bom\": true}"),
        "{ // line comment\n  \"a\": 1, /* block\n comment */ \"b\": [ /* inside */ ]\n} // trailing",
        "/* leading */ [1]",
    };
    for (const auto& text : cases)
        EXPECT_EQ(Validate(text), std::nullopt) << text.toStdString();
}

// Each case: the text, and the 1-based column and message of its problem (line 1).
TEST(JsonValidationTest, ReaderErrorsNameWhatWasExpectedAndWhatWasFound)
{
    // Column 0 marks a text that must be valid. When the text ends too early, the column is one
    // past its last character, so "tru" gives 4.
    struct Case
    {
        QString text;
        qsizetype column;
        QString message;
    };
    const Case cases[] = {
        {"", 1, kNoTokens},
        {"   ", 4, kNoTokens},
        {"// only a comment", 18, kNoTokens},
        {"x", 1, "Ожидалось значение JSON, найден символ 'x'."},
        {"\u00A0[]", 1, "Ожидалось значение JSON, найден символ '\u00A0' (U+00A0)."},
        {"tru", 4, "Ожидался литерал true, найден конец текста."},
        {"nul!", 4, "Ожидался литерал null, найден символ '!'."},
        {"[fals]", 6, "Ожидался литерал false, найден символ ']'."},
        {"01", 2, "Ожидался конец числа после ведущего '0', найден символ '1'."},
        {"-x", 2, "Ожидалась цифра после '-', найден символ 'x'."},
        {"[1.]", 4, "Ожидалась цифра после '.', найден символ ']'."},
        {"1e+", 4, "Ожидалась цифра в показателе степени, найден конец текста."},
        {"\"ab", 4, "Ожидалась закрывающая кавычка строки, найден конец текста."},
        {"\"a\tb\"", 3, "Ожидался символ строки, найден управляющий символ U+0009."},
        {"\"\\x\"", 3, "Ожидалась escape-последовательность \\\", \\\\, \\/, \\b, \\f, \\n, \\r, \\t или \\uXXXX, найден символ 'x'."},
        {"\"\\u12G4\"", 6, "Ожидалась шестнадцатеричная цифра в \\uXXXX, найден символ 'G'."},
        {"{\"a\" 1}", 6, "Ожидалось ':' после имени свойства, найден символ '1'."},
        {"{1}", 2, "Ожидалось имя свойства в кавычках или '}', найден символ '1'."},
        {"{\"a\":1,}", 8, "Ожидалось имя свойства в кавычках после ',', найден символ '}'."},
        {"{\"a\":}", 6, "Ожидалось значение JSON после ':', найден символ '}'."},
        {"[1 2]", 4, "Ожидалась ',' или ']', найден символ '2'."},
        {"{\"a\":1]", 7, "Ожидалась ',' или '}', найден символ ']'."},
        {"[1,]", 4, "Ожидалось значение JSON после ',', найден символ ']'."},
        {"[", 2, "Ожидалось значение JSON или ']', найден конец текста."},
        {"{} x", 4, "Ожидался конец текста после значения JSON, найден символ 'x'."},
        {"[1] [2]", 5, "Ожидался конец текста после значения JSON, найден символ '['."},
        {"{\"a\": 1 /* open", 9, "Ожидалась ',' или '}', найден символ '/'."},
        {"[1] // c\u0001", 0, ""}, // a control character inside a comment is masked: valid
        // A comment reads as blanked out: found as a space, except inside a string.
        {"tru/* c */e", 4, "Ожидался литерал true, найден символ ' '."},
        {"[\"\\u1// c\"]", 6, "Ожидалась шестнадцатеричная цифра в \\uXXXX, найден символ '/'."},
    };
    for (const auto& c : cases) {
        const auto problem = Validate(c.text);
        if (c.column == 0) {
            EXPECT_EQ(problem, std::nullopt) << c.text.toStdString();
            continue;
        }
        // Stops the test here, because the next line dereferences the optional.
        ASSERT_TRUE(problem.has_value()) << c.text.toStdString();
        // These texts have one line and no byte order mark, so the zero-based offset is the column
        // minus one.
        EXPECT_EQ(*problem, (JsonProblem{c.column - 1, 1, c.column, c.message})) << c.text.toStdString();
    }
}

TEST(JsonValidationTest, ProblemPositionsAreInUtf16CharactersOfTheTextGiven)
{
    struct Case
    {
        QString text;
        JsonProblem expected; // message checked elsewhere; only the position here
    };
    const Case cases[] = {
        // The broken element on line 2: line 2, column of the reader's position there.
        {"[1,\n x]", {5, 2, 2}},
        {"[1,\r\n  \"\u044F\u044F\", x]", {13, 2, 9}},
        // Two-byte and four-byte characters before the error count as one and two columns.
        {"[\"\u044F\", x]", {6, 1, 7}},
        {"[\"😀\", x]", {7, 1, 8}},
        // Leading byte order marks count in the offset, not in the column.
        {QStringLiteral("\uFEFF\uFEFF[1,]"), {5, 1, 4}},
        // A comment spanning lines keeps the line numbers of the text as typed.
        {"{ /* a\n b */ \"a\": 1,\n}", {21, 3, 1}},
        {"[\n// c\u044F\n  ]x", {11, 3, 4}},
    };
    for (const auto& c : cases) {
        const auto problem = Validate(c.text);
        ASSERT_TRUE(problem.has_value()) << c.text.toStdString();
        EXPECT_EQ(problem->Offset, c.expected.Offset) << c.text.toStdString();
        EXPECT_EQ(problem->Line, c.expected.Line) << c.text.toStdString();
        EXPECT_EQ(problem->Column, c.expected.Column) << c.text.toStdString();
    }
}

// Offsets and line numbers refer to the whole text, columns to the single line. In the CR LF row
// the second line starts at offset 9 and the ']' is at 12, so the column is 4. A final break does
// not begin another line, but an extra one leaves an empty line, which is a problem. Comments are
// not blanked out in this mode, so "//" is reported as unexpected text after the value.
TEST(JsonValidationTest, JsonLinesAreValidatedLineByLine)
{
    struct Case
    {
        QString text;
        QString path;
        std::optional<JsonProblem> expected;
    };
    const Case cases[] = {
        {"{\"a\":1}\n{\"b\":2}\n", "x.jsonl", std::nullopt},
        {"{\"a\":1}\r\n[2]\r", "x.ndjson", std::nullopt},
        {"", "x.jsonl", std::nullopt},
        {"{\"a\":1}\n\n{\"b\":2}\n", "x.jsonl", JsonProblem{8, 2, 1, kNoTokens}},
        {"{\"a\":1}\n{\"b\":2}\n\n", "x.jsonl", JsonProblem{16, 3, 1, kNoTokens}},
        {"{\"a\":1} // c\n", "x.jsonl", JsonProblem{8, 1, 9, "Ожидался конец текста после значения JSON, найден символ '/'."}},
        {"{\"a\":1}\r\n[2,]\r\n", "x.jsonl", JsonProblem{12, 2, 4, "Ожидалось значение JSON после ',', найден символ ']'."}},
        // Recognised by content: a whole first line followed by more lines.
        {QStringLiteral("\uFEFF{\"a\":1}\n{\"b\":}"), "", JsonProblem{14, 2, 6, "Ожидалось значение JSON после ':', найден символ '}'."}},
        // A document path is never JSON Lines: the second value is an error of the document.
        {"{\"a\":1}\n{\"b\":2}", "x.json", JsonProblem{8, 2, 1, "Ожидался конец текста после значения JSON, найден символ '{'."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Validate(c.text, c.path), c.expected) << c.text.toStdString() << " @ " << c.path.toStdString();
}

// Depth counts objects and arrays together, and the problem points at the bracket that opens level
// 129, at offset 128.
TEST(JsonValidationTest, NestingDeeperThan128IsAnErrorWithoutExhaustingTheStack)
{
    const QString deepest = QString(128, u'[') + QString(128, u']');
    EXPECT_EQ(Validate(deepest), std::nullopt);

    const auto tooDeep = Validate(QString(129, u'[') + QString(129, u']'));
    ASSERT_TRUE(tooDeep.has_value());
    EXPECT_EQ(*tooDeep, (JsonProblem{128, 1, 129, "Ожидалась вложенность не глубже 128 уровней, найден символ '[' на уровне 129."}));

    const auto huge = Validate(QString(1'000'000, u'{').replace(QStringLiteral("{{"), QStringLiteral("{\"\":[")));
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->Line, 1);
}

// These conditions concern the whole input or the call, so they have no position to report and
// arrive as exceptions with a kind.
TEST(JsonValidationTest, EncodingSizeAndCancellationAreErrorsNotProblems)
{
    try {
        Validate(QStringLiteral("[\"") + QChar(0xD800) + QStringLiteral("\"]"));
        ADD_FAILURE() << "an unpaired surrogate must fail";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Argument);
        EXPECT_EQ(error.Message(), QStringLiteral("JSON содержит недопустимую последовательность UTF-16."));
    }
    // Reversed surrogates are unpaired too, even after a syntax error.
    EXPECT_EQ(KindOf([] { Validate(QStringLiteral("[x") + QChar(0xDC00) + QChar(0xD800)); }), ErrorKind::Argument);

    // The stop is requested before the call, so even a tiny valid text must end in cancellation
    // rather than in a result.
    std::stop_source source;
    source.request_stop();
    EXPECT_EQ(KindOf([&] { TextOperations::ValidateJson(u"[1]", u"", source.get_token()); }), ErrorKind::Cancelled);

    // 22,369,621 three-byte characters and two ASCII ones: 67,108,865 UTF-8 bytes, one over
    // 64 MiB; without the last character the text is exactly at the limit, which is allowed.
    const QString tooLarge = QString(22'369'621, QChar(0x4E2D)) + QStringLiteral("xx");
    // CheckJsonSize returns the UTF-8 length, here 22,369,621 * 3 + 1.
    EXPECT_EQ(TextOperations::CheckJsonSize(QStringView(tooLarge).chopped(1)), 67'108'864);
    try {
        Validate(tooLarge);
        ADD_FAILURE() << "more than 64 MiB must fail";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        EXPECT_EQ(error.Message(), QStringLiteral("JSON превышает 64 МиБ."));
    }
}

// Blanking keeps the byte count and the line breaks, because the reader's positions are later
// mapped back to the original text. The two-byte letter in the comment becomes two spaces, which
// makes six spaces before the 2.
TEST(JsonValidationTest, MaskingKeepsLineBreaksAndStopsAtAnUnterminatedComment)
{
    const QString text = QStringLiteral("[1, /* a\r\n\u044F */ 2] // x /* open");
    // The buffer is sized from Utf8Length and then cut to the count Encode reports as written.
    std::string bytes(std::size_t(JsonFormatting::Utf8Length(text)), '\0');
    bytes.resize(std::size_t(JsonFormatting::Encode(text, bytes.data())));
    JsonFormatting::MaskComments(bytes, {});
    EXPECT_EQ(bytes, std::string("[1,     \r\n      2]             "));

    // The block comment never closes, so the "//" after it belongs to that comment and nothing is
    // blanked.
    const QString open = QStringLiteral("[1] /* open // x");
    std::string openBytes = open.toStdString();
    JsonFormatting::MaskComments(openBytes, {});
    EXPECT_EQ(openBytes, open.toStdString());
}

} // namespace
