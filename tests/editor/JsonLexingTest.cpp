/*
 * Checks the JSON lexing helpers against hand-counted results: where a string or comment ends,
 * where the first comment outside a string starts, and what remains after leading trivia. Lengths
 * and indexes count UTF-16 units. The table tests print the text of a failing row. The last test
 * passes a token that is already stopped and expects an exception, even for short texts.
 */
#include "JsonTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace Velkaris::Demo::Editor;

struct LengthCase
{
    const char16_t* text;
    qsizetype length;
    bool closed;
};

TEST(JsonLexingTest, StringLengthStopsAtTheClosingQuoteOrBeforeALineBreak)
{
    // Lengths include the quotation marks. An open string ends before the line break, which is not
    // counted.
    const LengthCase cases[] = {
        {u"\"abc\" tail", 5, true},
        {u"\"\"", 2, true},
        {u"\"a\\\"b\"", 6, true},   // escaped quotation mark
        {u"\"a\\\\\"b", 5, true},   // escaped reverse solidus, then the closing mark
        {u"\"open", 5, false},
        {u"\"open\nnext\"", 5, false},
        {u"\"open\r\n", 5, false},
        {u"\"ends in \\\nx\"", 10, false}, // a break after the reverse solidus is not escaped
        {u"\"ends in \\", 10, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a function that never sets it fails.
        bool closed = !c.closed;
        EXPECT_EQ(JsonLexing::StringLength(QStringView(c.text), closed), c.length) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(closed, c.closed) << QString::fromUtf16(c.text).toStdString();
    }
}

TEST(JsonLexingTest, CommentLengthMeasuresLineAndBlockComments)
{
    const LengthCase cases[] = {
        {u"// to end", 9, true},
        {u"// to break\r\nx", 11, true},
        {u"/* block */ x", 11, true},
        {u"/**/", 4, true},
        {u"/*/ not yet */", 14, true},
        {u"/* open", 7, false},
        {u"/", 0, true},
        {u"/x", 0, true},
        {u"x//", 0, true},
    };
    for (const auto& c : cases) {
        bool closed = !c.closed;
        EXPECT_EQ(JsonLexing::CommentLength(QStringView(c.text), closed), c.length) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(closed, c.closed) << QString::fromUtf16(c.text).toStdString();
    }
}

TEST(JsonLexingTest, FindCommentSkipsStringsAndLoneSlashes)
{
    // An open string ends at its line break, so in the fifth row the comment on the next line is
    // found at 7.
    const std::pair<const char16_t*, qsizetype> cases[] = {
        {u"{\"a\": 1}", -1},
        {u"{\"url\": \"http://x\"} // c", 20},
        {u"[\"/*\", 1 /* c */]", 9},
        {u"[1 / 2]", -1},
        {u"[\"open\n// c", 7},
        {u"[\"a\\\"//\"]", -1},
    };
    for (const auto& [text, index] : cases)
        EXPECT_EQ(JsonLexing::FindComment(QStringView(text)), index) << QString::fromUtf16(text).toStdString();
}

TEST(JsonLexingTest, SkipTriviaDropsWhiteSpaceAndComments)
{
    EXPECT_EQ(JsonLexing::SkipTrivia(u"  /* a */ // b\n\t{x"), u"{x");
    // An open block comment takes the rest of the text, whereas a lone slash below stops the
    // skipping.
    EXPECT_EQ(JsonLexing::SkipTrivia(u"/* open {"), u"");
    EXPECT_EQ(JsonLexing::SkipTrivia(u" / {"), u"/ {");
    EXPECT_EQ(JsonLexing::SkipTrivia(u""), u"");
}

TEST(JsonLexingTest, CancellationIsObserved)
{
    std::stop_source source;
    source.request_stop();
    bool closed = false;
    EXPECT_THROW(JsonLexing::StringLength(u"\"abc\"", closed, source.get_token()), Velkaris::Demo::Platform::Error);
    EXPECT_THROW(JsonLexing::FindComment(u"[1] // c", source.get_token()), Velkaris::Demo::Platform::Error);
}

} // namespace
