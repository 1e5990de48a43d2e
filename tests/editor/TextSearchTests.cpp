/*
 * Checks searching a whole text and stepping to the next match, with both ordinal and expression
 * matchers. Find goes on counting past its limits on hits, carets and minimap offsets, while
 * FindNext returns one match and wraps at the ends of the text. Both work against a time budget:
 * when it runs out, Find hands back what it had with TimedOut set and FindNext throws. A cancelled
 * token makes Find throw as well. Slow cases that must still finish hold a ScopedBudget for their
 * whole scope.
 */
#include "editor/engine/TextSearch.h"
#include "platform/Errors.h"
#include "common/ScopedBudget.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Velkaris::Demo::Editor;
using Velkaris::Demo::Platform::Error;
using Velkaris::Demo::Platform::ErrorKind;

namespace {

TextMatcher Matcher(const QString& pattern, bool isRegex = false, bool matchCase = true, bool wholeWord = false)
{
    return TextMatcher(SearchOptions{pattern, isRegex, matchCase, wholeWord}, true);
}

// The zero defaults leave out carets and minimap offsets, and the empty stop token can never be
// triggered.
SearchSummary FindAll(const QString& text, const TextMatcher& matcher, int maximumHits = 1000, int caretLimit = 0,
    int lineCount = 0)
{
    return TextOperations::Find(text, matcher, maximumHits, {}, caretLimit, lineCount);
}

int LineCount(const QString& text) { return int(text.count(u'\n')) + 1; }

// A text in which every match of "ab" exists once per line.
QString Lines(int count, const QString& line)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += line + u'\n';
    return text;
}

} // namespace

TEST(TextSearchFind, CountsEverythingButKeepsOnlyWhatWasAskedFor)
{
    const QString text = QStringLiteral("x x x x x x x x x x");
    const TextMatcher matcher = Matcher(QStringLiteral("x"));

    // A hit limit of 0 must not stop the count, and a caret limit of 0 gives no list at all rather
    // than an empty one.
    const SearchSummary noHits = FindAll(text, matcher, 0);
    EXPECT_TRUE(noHits.Hits.empty());
    EXPECT_EQ(noHits.Count, 10);
    EXPECT_FALSE(noHits.Carets.has_value());
    EXPECT_TRUE(noHits.MinimapOffsets.empty());
    EXPECT_FALSE(noHits.TimedOut);

    // The two limits work apart: two hits and three carets are kept from ten matches, each caret
    // range running from a match's start to its end.
    const SearchSummary carets = FindAll(text, matcher, 2, 3);
    EXPECT_EQ(carets.Count, 10);
    EXPECT_EQ(carets.Hits.size(), 2u);
    ASSERT_TRUE(carets.Carets.has_value());
    EXPECT_EQ(*carets.Carets, (std::vector<CaretRange>{{0, 1}, {2, 3}, {4, 5}}));
}

TEST(TextSearchFind, HitsCarryLineAndPreview)
{
    const QString longLine = QString(100, u'-') + QStringLiteral("needle") + QString(300, u'-');
    const QString text = QStringLiteral("a\nb\nxx\n") + QString(10, u' ') + QStringLiteral("needle\n") + longLine
        + QStringLiteral("\ntail");
    const SearchSummary summary = FindAll(text, Matcher(QStringLiteral("needle")));
    ASSERT_EQ(summary.Hits.size(), 2u);

    const SearchHit& near = summary.Hits[0];
    EXPECT_EQ(near.Line, 4);
    EXPECT_EQ(near.Preview, QString(10, u' ') + QStringLiteral("needle"));

    // The match is at column 100 of a 406-character line. The preview is cut to 180 characters and
    // starts 40 before the match, at 100 - 40 = 60.
    const SearchHit& far = summary.Hits[1];
    EXPECT_EQ(far.Line, 5);
    EXPECT_EQ(far.Offset, int(text.indexOf(longLine)) + 100);
    EXPECT_EQ(far.Preview.size(), 180);
    EXPECT_EQ(far.Preview, longLine.mid(60, 180));

    const SearchSummary xx = FindAll(QStringLiteral("a\nb\nxx"), Matcher(QStringLiteral("xx")));
    ASSERT_EQ(xx.Hits.size(), 1u);
    EXPECT_EQ(xx.Hits[0], (SearchHit{4, 2, 3, QStringLiteral("xx")}));
}

TEST(TextSearchFind, MatchOnALineBreakBelongsToTheLineItEnds)
{
    const SearchSummary summary = FindAll(QStringLiteral("ab\ncd\n"), Matcher(QStringLiteral("\\n"), true));
    ASSERT_EQ(summary.Hits.size(), 2u);
    EXPECT_EQ(summary.Hits[0].Line, 1);
    EXPECT_EQ(summary.Hits[0].Preview, QStringLiteral("ab"));
    EXPECT_EQ(summary.Hits[1].Line, 2);
}

TEST(TextSearchFind, MinimapOffsetsAreExactUpToTheirLimitThenThinned)
{
    const QString exactText = Lines(2048, QStringLiteral("ab"));
    const SearchSummary exact = FindAll(exactText, Matcher(QStringLiteral("ab")), 0, 0, LineCount(exactText));
    ASSERT_EQ(exact.MinimapOffsets.size(), 2048u);
    EXPECT_EQ(exact.MinimapOffsets[5], 15);

    // One match past 2048 switches to a thinned list. Its exact size is left open, but it has to
    // stay in order, keep the first match and hold more than 900 entries, while Count stays exact.
    const QString thinText = Lines(2049, QStringLiteral("ab"));
    const SearchSummary thin = FindAll(thinText, Matcher(QStringLiteral("ab")), 0, 0, LineCount(thinText));
    EXPECT_EQ(thin.Count, 2049);
    EXPECT_LT(thin.MinimapOffsets.size(), 2048u);
    EXPECT_GT(thin.MinimapOffsets.size(), 900u);
    EXPECT_TRUE(std::is_sorted(thin.MinimapOffsets.begin(), thin.MinimapOffsets.end()));
    EXPECT_EQ(thin.MinimapOffsets.front(), 0);

    // Empty matches are counted but never marked; no line count, no markers.
    const SearchSummary empty = FindAll(QStringLiteral("ab\ncd"), Matcher(QStringLiteral("x*"), true), 0, 0, 2);
    // Five characters give an empty match at each offset from 0 to 5, the end of the text
    // included.
    EXPECT_EQ(empty.Count, 6);
    EXPECT_TRUE(empty.MinimapOffsets.empty());
    EXPECT_TRUE(FindAll(exactText, Matcher(QStringLiteral("ab")), 0, 0, 0).MinimapOffsets.empty());
}

TEST(TextSearchFind, OrdinalAndExpressionSearchAgreeOnLinesAndPreviews)
{
    // Ordinal search counts lines while it scans; expression search counts them afterwards.
    // A loaded machine under the sanitizers must not time one of them out.
    ScopedBudget budget;
    QString text;
    // A fixed seed and wrapping unsigned arithmetic give the same text on each run: about 2%
    // breaks, 38% "a", 38% "b" and the rest spaces.
    std::uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        const std::uint32_t r = (x >> 16) % 100;
        text += r < 2 ? u'\n' : r < 40 ? u'a' : r < 78 ? u'b' : u' ';
    }
    struct Case { QString plain; QString expression; };
    const Case cases[] = {{"ab", "ab"}, {"a\nb", "a\\nb"}, {"b\n", "b\\n"}, {"\na", "\\na"}, {"bbbbba", "bbbbba"}};
    for (const Case& c : cases) {
        const SearchSummary ordinal = FindAll(text, Matcher(c.plain), 5000, 0, LineCount(text));
        const SearchSummary expression = FindAll(text, Matcher(c.expression, true), 5000, 0, LineCount(text));
        // Two empty summaries would agree too, so the pattern must occur.
        EXPECT_GT(ordinal.Count, 0) << c.expression.toStdString();
        EXPECT_EQ(ordinal, expression) << c.expression.toStdString();
    }
}

TEST(TextSearchFind, CancelledTokenStopsBeforeSearching)
{
    std::stop_source source;
    source.request_stop();
    try {
        TextOperations::Find(QStringLiteral("abc"), Matcher(QStringLiteral("b")), 10, source.get_token(), 0, 0);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
    }
}

TEST(TextSearchFind, RunawayExpressionEndsWithinTheBudget)
{
    // Each attempt on the long run of letters backtracks exponentially; the first line's match
    // comes before it.
    const QString text = QStringLiteral("ab!\n") + QString(1 << 19, u'a') + QStringLiteral("?!");
    // The long run ends in "?", so no attempt inside it can reach the "!" it needs, and the
    // letters can be split into ones and twos in exponentially many ways before it gives up.
    const TextMatcher matcher = Matcher(QStringLiteral("(?:\\w|\\w\\w)+!"), true);

    // Uncut, the search would not end for longer than any run of the tests.
    const SearchSummary summary = TextOperations::Find(text, matcher, 10, {}, 0, 0);
    EXPECT_TRUE(summary.TimedOut);
    EXPECT_EQ(summary.Count, 1);
    ASSERT_EQ(summary.Hits.size(), 1u);
    EXPECT_EQ(summary.Hits[0].Offset, 0);

    try {
        // Offset 3 is past "ab!", so only the hopeless run lies ahead, and with no match to return
        // the time-out comes as an error.
        TextOperations::FindNext(text, matcher, 3, false);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::TimeOut);
    }
}

TEST(TextSearchFind, AttemptTooDeepForCompiledCodeRunsInTheInterpreter)
{
    const ScopedBudget unhurried;
    // Every repetition of the group is a backtracking point: more than the compiled code's
    // stack holds, but the match itself is quick.
    const QString text = QStringLiteral("x") + QStringLiteral("ab").repeated(1 << 19) + QStringLiteral("c");
    const TextMatcher matcher = Matcher(QStringLiteral("(ab|ba)+?c"), true);
    const SearchSummary summary = TextOperations::Find(text, matcher, 10, {}, 0, 0);
    EXPECT_FALSE(summary.TimedOut);
    ASSERT_EQ(summary.Hits.size(), 1u);
    EXPECT_EQ(summary.Hits[0].Offset, 1);
    // 2^19 pairs are 2^20 characters, and the "c" adds one; the "x" stays outside the match.
    EXPECT_EQ(summary.Hits[0].Length, (1 << 20) + 1);
}

TEST(TextSearchFind, CheckBudgetThrowsOnceTheBudgetIsSpent)
{
    EXPECT_NO_THROW(TextOperations::CheckBudget(TextOperations::StartTimestamp()));
    // Moving the start far back makes the budget count as spent, so the test need not wait.
    const std::int64_t longAgo = TextOperations::StartTimestamp() - 1'000'000'000;
    try {
        TextOperations::CheckBudget(longAgo);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::TimeOut);
        EXPECT_EQ(error.Message(), QStringLiteral("Лимит времени операции истёк."));
    }
}

TEST(TextSearchFindNext, WrapsAroundInBothDirections)
{
    struct Case { QString text; QString pattern; bool isRegex; int offset; bool backward; std::optional<TextMatch> expected; };
    // Forward takes the first match starting at or after the offset, backward the last one
    // starting before it, and both wrap. In "abab" backward from 3 gives {2, 2}, though that match
    // ends at 4, and from 0 it gives the same one by wrapping. In "aaaa" an "aa" also starts at 1,
    // but backward from 2 gives {0, 2}, since forward search reports only 0 and 2.
    const std::vector<Case> cases = {
        {"ab ab", "ab", false, 1, false, TextMatch{3, 2}},
        {"ab ab", "ab", false, 4, false, TextMatch{0, 2}},
        {"ab ab", "ab", false, -5, false, TextMatch{0, 2}},
        {"ab ab", "ab", false, 99, false, TextMatch{0, 2}},
        {"ab ab", "zz", false, 0, false, std::nullopt},
        // Backward ordinal, first character not repeated: the last occurrence before the offset.
        {"abab", "ab", false, 2, true, TextMatch{0, 2}},
        {"abab", "ab", false, 3, true, TextMatch{2, 2}},
        {"abab", "ab", false, 0, true, TextMatch{2, 2}},
        {"abab", "zz", false, 2, true, std::nullopt},
        // Backward with a self-overlapping pattern keeps to the matches forward search reports.
        {"aaaa", "aa", false, 2, true, TextMatch{0, 2}},
        {"aaaa", "aa", false, 3, true, TextMatch{2, 2}},
        {"aaaa", "aa", false, 0, true, TextMatch{2, 2}},
        // Expressions.
        {"a1 b22 c333", "\\d+", true, 4, false, TextMatch{4, 2}},
        {"a1 b22 c333", "\\d+", true, 4, true, TextMatch{1, 1}},
        {"a1 b22 c333", "\\d+", true, 0, true, TextMatch{8, 3}},
        {"a1 b22 c333", "\\d+", true, 99, true, TextMatch{8, 3}},
        {"abc", "\\d", true, 1, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = TextOperations::FindNext(c.text, Matcher(c.pattern, c.isRegex), c.offset, c.backward);
        EXPECT_EQ(found, c.expected) << c.pattern.toStdString() << " in " << c.text.toStdString() << " from "
                                     << c.offset << (c.backward ? " backward" : " forward");
    }
}
