// JSON tokens of one line and the foldable objects and arrays of a text.
#include "editor/engine/JsonSyntax.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <stop_token>

namespace Velkaris::Demo::Editor {

void PrintTo(const JsonFoldRange& range, std::ostream* os)
{
    *os << '[' << range.Start << ", " << range.End << ") " << range.Name().toStdString();
}

namespace {


// "K" key, "S" string, "N" number, "L" literal, "P" punctuation, "C" comment.
QString DescribeJsonTokens(QStringView line, const std::vector<JsonToken>& tokens)
{
    QString out;
    for (const JsonToken& token : tokens) {
        static const char* const names[] = {"K", "S", "N", "L", "P", "C"};
        if (!out.isEmpty())
            out += u' ';
        out += QString::fromLatin1(names[int(token.Kind)]) + u':' + line.sliced(token.Start, token.Length).toString();
    }
    return out;
}

TEST(JsonTokensTest, LinesBecomeTheExpectedTokens)
{
    struct Case
    {
        const char* line;
        bool commentMode;
        bool inBlockComment;
        bool laterColon; // what the key test says about a string ending the line
        const char* expected;
    };
    const Case cases[] = {
        {R"({"a" : 1})", true, false, false, R"(P:{ P:" K:a P:" P:: N:1 P:})"},
        // The colon on the next line: the key test decides.
        {R"("name")", true, false, true, R"(P:" K:name P:")"},
        {R"("name")", true, false, false, R"(P:" S:name P:")"},
        // A comment between a key and its colon counts only in comment mode.
        {R"("k" /* c */ : 2)", true, false, false, R"(P:" K:k P:" C:/* c */ P:: N:2)"},
        {R"("k" /* c */ : 2)", false, false, false, R"(P:" S:k P:" P:: N:2)"},
        // A line that starts inside a block comment.
        {R"(still */ "v")", true, true, false, R"(C:still */ P:" S:v P:")"},
        {R"(no end here)", true, true, false, R"(C:no end here)"},
        {R"([true, trueish, null])", true, false, false, R"(P:[ L:true P:, P:, L:null P:])"},
        {R"([-5, -, 1e+5])", true, false, false, R"(P:[ N:-5 P:, P:, N:1e+5 P:])"},
        // In JSON Lines "//" is no comment.
        {R"({"u": "a"} // x)", false, false, false, R"(P:{ P:" K:u P:" P:: P:" S:a P:" P:})"},
        {R"({"u": 1} // x)", true, false, false, R"(P:{ P:" K:u P:" P:: N:1 P:} C:// x)"},
        // Unterminated string and an empty one.
        {R"(["" , "open)", true, false, false, R"(P:[ P:" P:" P:, P:" S:open)"},
        {R"("a\"b": 0)", true, false, false, R"(P:" K:a\"b P:" P:: N:0)"},
    };
    for (const Case& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        const bool later = c.laterColon;
        const auto tokens = JsonTokens::Tokenize(line, [later](int) { return later; }, c.commentMode, c.inBlockComment);
        EXPECT_EQ(DescribeJsonTokens(line, tokens), QString::fromUtf8(c.expected)) << c.line;
    }
}

TEST(JsonTokensTest, StopsWhenTheVisitorSaysSo)
{
    int seen = 0;
    JsonTokens::Tokenize(u"[1,2,3,4]", {}, true, false, [&seen](const JsonToken&) { return ++seen < 3; });
    EXPECT_EQ(seen, 3);
}

TEST(JsonFoldRangesTest, MultiLineObjectsAndArraysFold)
{
    struct Case
    {
        const char* text;
        std::vector<JsonFoldRange> expected;
    };
    const Case cases[] = {
        {"{\n  \"a\": 1\n}", {{0, 12, true}}},
        {"{\"a\": 1}", {}},
        // The only break is inside a comment: still a multi-line object.
        {"{ /* a\n b */ }", {{0, 14, true}}},
        // Brackets in strings and comments do not count.
        {"[\n\"]\", // ]\n1\n]", {{0, 15, false}}},
        // A mismatched closer forgets every open bracket.
        {"{\n[\n}\n]\n}", {}},
        {"[\n{\n}\n]", {{0, 7, false}, {2, 5, true}}},
        // JSON Lines: one object per line, nothing folds.
        {"{\"a\":1}\n{\"b\":2}\n", {}},
        {"]\n[\n]", {{2, 5, false}}},
        // An opener never closed folds nothing; what it holds still folds.
        {"[\n{\n}", {{2, 5, true}}},
        {"[\n{\n}\n]\n{[\n]\n", {{0, 7, false}, {2, 5, true}, {9, 12, false}}},
        // An unterminated string ends at its line break, which is still seen.
        {"[\"open\n]", {{0, 8, false}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonFoldRanges::Create(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(JsonFoldRangesTest, AStoppedTokenCancels)
{
    std::stop_source source;
    source.request_stop();
    try {
        JsonFoldRanges::Create(u"{\n}", source.get_token());
        FAIL() << "no cancellation";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.Kind(), Platform::ErrorKind::Cancelled);
    }
}

} // namespace
} // namespace Velkaris::Demo::Editor
