/*
 * Checks replace-all on text: the resulting string, the number of replacements, and the line
 * ending carried by each break of the result. The tests go through Replace, which builds a matcher
 * and calls TextOperations::ReplaceAll, except for cancellation and time-out, which call the
 * engine directly. Passing no endings list gives a result without one, while passing a list, even
 * an empty one, gives a result that reports its endings. Refusals are caught with ErrorRaisedBy
 * and judged by their kind, and for size and time also by their message.
 */
#include "editor/engine/ReplaceAll.h"
#include "common/ErrorTesting.h"
#include "editor/engine/TextSearch.h"
#include "platform/Errors.h"
#include "common/ScopedBudget.h"

#include <gtest/gtest.h>

using namespace Velkaris::Demo::Editor;
using Velkaris::Demo::Platform::Error;
using Velkaris::Demo::Platform::ErrorKind;
using Velkaris::Demo::LineEndingKind;

using Velkaris::Testing::ErrorRaisedBy;
namespace {

constexpr auto LfReplace = LineEndingKind::Lf;
constexpr auto CrLfReplace = LineEndingKind::CrLf;
constexpr auto CrReplace = LineEndingKind::Cr;

// The defaults give a literal, case-sensitive search that also matches inside words.
TextMatcher MatcherReplace(const QString& pattern, bool isRegex = false, bool matchCase = true, bool wholeWord = false)
{
    return TextMatcher(SearchOptions{pattern, isRegex, matchCase, wholeWord}, true);
}

// isRegex is passed on twice: the matcher uses it to read the pattern, and ReplaceAll uses it to
// decide whether tokens such as $1 in the replacement are expanded. The stop token is empty, so
// nothing can cancel a call made from here.
ReplaceAllResult Replace(const QString& text, const QString& pattern, const QString& replacement, bool isRegex,
    const std::optional<LineEndingList>& endings = std::nullopt, bool matchCase = true)
{
    return TextOperations::ReplaceAll(text, MatcherReplace(pattern, isRegex, matchCase), replacement, isRegex, {}, endings);
}

// Compared character for character, both when many small matches add up past the limit and when a
// single match is already too large.
const QString kLimitMessage = QStringLiteral("Результат замены превышает лимит редактора. Замените текст частями.");

} // namespace

TEST(ReplaceAll, ReplacesPlainText)
{
    // Matches do not overlap: "aa" in "aaaa" is found at 0 and 2, not at 1, so the count is 2 and
    // the result "bb".
    struct Case { QString text, pattern, replacement; bool matchCase; QString expected; int count; };
    const Case cases[] = {
        {"abab", "ab", "xyz", true, "xyzxyz", 2},
        {"aaaa", "aa", "b", true, "bb", 2},
        {"Ab aB", "ab", "-", false, "- -", 2},
        {"abc", "b", "", true, "ac", 1},
        // Plain replacement text is never expanded, even by an expression matcher.
        {"a.b", ".", "$&$1", false, "a$&$1b", 1},
    };
    for (const Case& c : cases) {
        const ReplaceAllResult result = Replace(c.text, c.pattern, c.replacement, false, std::nullopt, c.matchCase);
        EXPECT_EQ(result.Text, c.expected) << c.text.toStdString();
        EXPECT_EQ(result.Count, c.count);
        EXPECT_FALSE(result.MixedEndings.has_value());
    }
}

TEST(ReplaceAll, NothingFoundReturnsTheInputAndItsEndings)
{
    const QString text = QStringLiteral("xyz\nq");
    const LineEndingList endings{CrLfReplace};
    for (const bool isRegex : {false, true}) {
        const ReplaceAllResult result = Replace(text, QStringLiteral("a"), QStringLiteral("b"), isRegex, endings);
        EXPECT_EQ(result.Count, 0);
        // isSharedWith is stricter than equality: the result must use the same string buffer as
        // the input, so a search without matches may not build a copy.
        EXPECT_TRUE(result.Text.isSharedWith(text));
        EXPECT_EQ(result.MixedEndings, endings);
    }
    const ReplaceAllResult ordinal = Replace(text, QStringLiteral("a"), QStringLiteral("b"), false);
    EXPECT_TRUE(ordinal.Text.isSharedWith(text));
    EXPECT_FALSE(ordinal.MixedEndings.has_value());
}

TEST(ReplaceAll, ExpandsSubstitutionTokens)
{
    // Tokens take their text from the source, not from the result so far. For "x=1;" the match is
    // at 1, so the text before it is "x" and the text after it "1;", which gives "x" + "[x|1;]" +
    // "1;". A reference to a group that the pattern lacks stays as typed, and $+ falls back to the
    // whole match when there are no groups.
    struct Case { QString text, pattern, replacement, expected; };
    const Case cases[] = {
        {"ab-cd-", "(\\w+)-", "$1 =", "ab =cd ="},
        {"ab-", "(\\w+)-", "${1}!", "ab!"},
        {"ab-", "(\\w+)-", "[$0]", "[ab-]"},
        {"ab-", "(\\w+)-", "[$&]", "[ab-]"},
        {"ab-", "(\\w+)-", "$9$10", "$9$10"},
        {"ab-", "(\\w+)-", "$$1", "$1"},
        {"ab-", "(\\w+)-", "$", "$"},
        {"ab-", "(\\w+)-", "${x}$ ", "${x}$ "},
        {"ab-", "(?<word>\\w+)-", "<${word}>", "<ab>"},
        {"ab-", "(?<word>\\w+)-", "<${nope}>", "<${nope}>"},
        {"x=1;", "=", "[$`|$']", "x[x|1;]1;"},
        {"ab", "b", "$_", "aab"},
        {"ab", "(a)(b)", "$+", "b"},
        {"ab", "ab", "$+", "ab"},
        // Empty matches are replaced too, one character apart.
        {"ab", "x*", "-", "-a-b-"},
        // An unmatched group copies nothing.
        {"b", "(a)?b", "[$1]", "[]"},
        {u8"ключ=знач", "(?<имя>\\w+)=", "${имя}:", u8"ключ:знач"},
        // Every kind of token in one replacement; a group that does not exist stays text.
        {"<ab>", "(?<w>a)(b)", "x$$y$1${w}$`$'$_$+$7", "<x$yaa<><ab>b$7>"},
        {"<ab>", "(a)(b)", "${99999999999}|${0}", "<${99999999999}|ab>"},
    };
    for (const Case& c : cases) {
        const ReplaceAllResult result = Replace(c.text, c.pattern, c.replacement, true);
        EXPECT_EQ(result.Text, c.expected) << c.pattern.toStdString() << " -> " << c.replacement.toStdString();
    }
}

TEST(ReplaceAll, ResultLongerThanTheLimitIsRefusedBeforeItIsBuilt)
{
    // Stays in force until the test ends, since the large inputs below must fail or succeed on
    // size, not on time.
    const ScopedBudget unhurried;
    const QString fiveMillion(5'000'000, u'a');
    // Each of the 5,000,000 matches adds one character, so the result would reach 10,000,000.
    const Error grown = ErrorRaisedBy([&] { Replace(fiveMillion, QStringLiteral("a"), QStringLiteral("bb"), false); });
    EXPECT_EQ(grown.Kind(), ErrorKind::InvalidData);
    EXPECT_EQ(grown.Message(), kLimitMessage);

    // A text may always keep its own length.
    const QString nineMillion(9'000'000, u'a');
    const ReplaceAllResult same = Replace(nineMillion, QStringLiteral("a"), QStringLiteral("b"), false);
    EXPECT_EQ(same.Count, 9'000'000);
    EXPECT_EQ(same.Text, QString(9'000'000, u'b'));

    // Three copies of the whole input fail on the estimate, at the first match.
    const QString threeMillion = QStringLiteral("a") + QString(3'000'000, u' ');
    // The text has 3,000,001 characters and one match. Three copies make 9,000,003, and the
    // 3,000,000 spaces after the match bring the result to 12,000,003.
    const Error tripled = ErrorRaisedBy([&] { Replace(threeMillion, QStringLiteral("a"), QStringLiteral("$_$_$_"), true); });
    EXPECT_EQ(tripled.Kind(), ErrorKind::InvalidData);
    EXPECT_EQ(tripled.Message(), kLimitMessage);
}

TEST(ReplaceAll, StopsWhenCancelledOrOutOfTime)
{
    std::stop_source source;
    // Stopping before the call makes the outcome independent of timing.
    source.request_stop();
    const Error cancelled = ErrorRaisedBy([&] {
        TextOperations::ReplaceAll(QStringLiteral("ab"), MatcherReplace(QStringLiteral("a")), QStringLiteral("b"), false,
            source.get_token(), std::nullopt);
    });
    EXPECT_EQ(cancelled.Kind(), ErrorKind::Cancelled);

    // A start time in the past uses up the limit before the work begins, so the test needs no
    // waiting. ReplaceOrdinal accepts the start time as an argument, which is why it is called
    // here.
    const std::int64_t longAgo = TextOperations::StartTimestamp() - 1'000'000'000;
    const Error late = ErrorRaisedBy([&] {
        TextOperations::ReplaceOrdinal(QStringLiteral("ab"), MatcherReplace(QStringLiteral("a")), QStringLiteral("b"), longAgo, {});
    });
    EXPECT_EQ(late.Kind(), ErrorKind::TimeOut);
    EXPECT_EQ(late.Message(), QStringLiteral("Лимит времени операции истёк."));
}

TEST(ReplaceAll, CarriesPerLineEndingsThroughReplacement)
{
    // The text holds plain \n breaks, and the list holds the real ending of each, in order.
    // Replacing "\n" with "\n\n" gives the first new break the covered ending and the second LF,
    // so CRLF, LF, CR becomes CRLF, LF, LF, LF, CR, LF. Deleting a break also deletes its entry.
    struct Case { QString pattern; bool isRegex; QString replacement; QString expectedText; LineEndingList expected; };
    const QString text = QStringLiteral("a\nb\nc\n");
    const LineEndingList endings{CrLfReplace, LfReplace, CrReplace};
    const std::vector<Case> cases = {
        {"b", false, "x", "a\nx\nc\n", {CrLfReplace, LfReplace, CrReplace}},
        {"\n", false, "\n\n", "a\n\nb\n\nc\n\n", {CrLfReplace, LfReplace, LfReplace, LfReplace, CrReplace, LfReplace}},
        {"b\\n", true, "", "a\nc\n", {CrLfReplace, CrReplace}},
        // The new break covers no source break, so it is LF.
        {"b", false, "x\ny", "a\nx\ny\nc\n", {CrLfReplace, LfReplace, LfReplace, CrReplace}},
        // Copied breaks keep their own ending; a typed break takes the covered one's.
        {"a\\nb", true, "$&", "a\nb\nc\n", {CrLfReplace, LfReplace, CrReplace}},
        {"a\\nb", true, "z\nz", "z\nz\nc\n", {CrLfReplace, LfReplace, CrReplace}},
        {"\\n", true, "", "abc", {}},
        // Text copied from around the match keeps its source endings.
        {"c", true, "$`", "a\nb\na\nb\n\n", {CrLfReplace, LfReplace, CrLfReplace, LfReplace, CrReplace}},
        // More typed breaks than covered ones: the extra ones are LF.
        {"a\\n", true, "1\n2\n", "1\n2\nb\nc\n", {CrLfReplace, LfReplace, LfReplace, CrReplace}},
    };
    for (const Case& c : cases) {
        const ReplaceAllResult result = Replace(text, c.pattern, c.replacement, c.isRegex, endings);
        EXPECT_EQ(result.Text, c.expectedText) << c.pattern.toStdString();
        // Must stop the test on failure, because the next line dereferences the value. A result
        // without breaks still has a list, an empty one.
        ASSERT_TRUE(result.MixedEndings.has_value());
        EXPECT_EQ(*result.MixedEndings, c.expected) << c.pattern.toStdString() << " -> " << c.replacement.toStdString();
    }
}

TEST(ReplaceAll, CarriedEndingsJoinCrAndLfAcrossPieces)
{
    // A per-line list shorter than the breaks: the rest are LF.
    const ReplaceAllResult shortList = Replace(QStringLiteral("a\nb\nc"), QStringLiteral("c"), QStringLiteral("d"), false,
        LineEndingList{CrReplace});
    EXPECT_EQ(shortList.MixedEndings, (LineEndingList{CrReplace, LfReplace}));

    // A replacement ending in CR followed by source LF is one break, not two.
    const ReplaceAllResult joined = Replace(QStringLiteral("xa\nb"), QStringLiteral("a"), QStringLiteral("\r"), false,
        LineEndingList{CrLfReplace});
    EXPECT_EQ(joined.Text, QStringLiteral("x\r\nb"));
    // The break now begins in the typed text, so its entry is LF and the source break's CRLF is
    // not kept.
    EXPECT_EQ(joined.MixedEndings, (LineEndingList{LfReplace}));

    // Each typed \r\n counts as one break, and both are listed as LF although they were typed as
    // CRLF.
    const ReplaceAllResult lineBreaks = Replace(QStringLiteral("a;b;c"), QStringLiteral(";"), QStringLiteral("\r\n"), false,
        LineEndingList{});
    EXPECT_EQ(lineBreaks.MixedEndings, (LineEndingList{LfReplace, LfReplace}));
}
