/*
 * Checks that LineFeedsOnly turns a CR LF pair, a lone CR and a lone LF into one LF each and
 * leaves other text alone.
 */
#include "textedit/document/LineFeeds.h"

#include <gtest/gtest.h>

namespace Velkaris::Testing {
namespace {

TEST(LineFeeds, EveryBreakBecomesOneLineFeed)
{
    // A CR takes a directly following LF with it: the sixth row reads as CR, CR LF, LF, CR and so
    // makes four feeds, not five.
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"no breaks", "no breaks"},
        {"a\nb\n", "a\nb\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r", "a\nb\n"},
        {"\r\r\n\n\r", "\n\n\n\n"},
        {"mixed\r\nlone\rfeed\nend", "mixed\nlone\nfeed\nend"},
        {"\r", "\n"},
        {"\r\n", "\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextEdit::LineFeedsOnly(QString::fromLatin1(c.text)), QString::fromLatin1(c.expected)) << c.text;

    // Many breaks in a long text: the result is whole, in order.
    QString crlf;
    QString lf;
    for (int i = 0; i < 100'000; ++i) {
        crlf += QStringLiteral("line %1\r\n").arg(i);
        lf += QStringLiteral("line %1\n").arg(i);
    }
    EXPECT_EQ(TextEdit::LineFeedsOnly(crlf), lf);
}

} // namespace
} // namespace Velkaris::Testing
