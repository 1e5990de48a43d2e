/*
 * Checks how search options turn into matches, given as offset and length pairs in UTF-16 units.
 * Case-sensitive plain text takes an ordinal scan, and the other combinations go through a
 * compiled expression that copies of a matcher share. The cases build a matcher, drain its
 * enumerator into a list and compare the whole list, so an extra match fails as surely as a
 * missing one. Bad patterns must raise an argument error while the matcher is being built.
 */
#include "editor/engine/TextMatcher.h"
#include "common/ErrorTesting.h"
#include "editor/engine/TextSearch.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Velkaris::Demo::Editor;
using Velkaris::Demo::Platform::Error;
using Velkaris::Demo::Platform::ErrorKind;

using Velkaris::Testing::ErrorRaisedBy;
namespace {

// The three flags go in the order of SearchOptions' fields; swapping two still compiles and
// quietly tests another mode.
SearchOptions Options(const QString& pattern, bool isRegex, bool matchCase, bool wholeWord)
{
    return SearchOptions{pattern, isRegex, matchCase, wholeWord};
}

// Collects the matches from start to the end of the text. Current is read only after MoveNext has
// returned true, and text has to outlive the enumerator, which works on a view of it.
std::vector<TextMatch> AllMatches(const TextMatcher& matcher, const QString& text, int start = 0)
{
    std::vector<TextMatch> found;
    auto matches = matcher.EnumerateMatches(Utf16View(text), start);
    while (matches.MoveNext())
        found.push_back(matches.Current());
    return found;
}

} // namespace

TEST(TextMatcher, EmptyPatternIsRefusedBeforeAnySearch)
{
    // An empty expression would match at each position, so regex mode must refuse it just like
    // plain text, with the same message from both entry points.
    for (const bool isRegex : {false, true}) {
        const SearchOptions options = Options({}, isRegex, true, false);
        const Error fromMatcher = ErrorRaisedBy([&] { TextMatcher matcher(options, true); });
        EXPECT_EQ(fromMatcher.Kind(), ErrorKind::Argument);
        EXPECT_EQ(fromMatcher.Message(), QStringLiteral("Введите текст для поиска."));
        const Error fromBuild = ErrorRaisedBy([&] { TextOperations::BuildRegex(options, true); });
        EXPECT_EQ(fromBuild.Kind(), ErrorKind::Argument);
        EXPECT_EQ(fromBuild.Message(), QStringLiteral("Введите текст для поиска."));
    }
}

TEST(TextMatcher, OnlyCaseSensitivePlainTextIsOrdinal)
{
    struct Case { bool isRegex, matchCase, wholeWord, ordinal; };
    // The pattern has no special characters, so the flags alone decide: regex mode, case folding
    // and whole words each rule out the ordinal scan on their own.
    const Case cases[] = {
        {false, true, false, true},
        {false, false, false, false},
        {false, true, true, false},
        {true, true, false, false},
    };
    for (const Case& c : cases) {
        const TextMatcher matcher(Options(QStringLiteral("abc"), c.isRegex, c.matchCase, c.wholeWord), true);
        EXPECT_EQ(matcher.IsOrdinal(), c.ordinal) << c.isRegex << c.matchCase << c.wholeWord;
        EXPECT_EQ(bool(matcher.Expression()), !c.ordinal);
    }
}

TEST(TextMatcher, GivenExpressionIsUsedOnlyWhenOptionsNeedOne)
{
    const SearchOptions plain = Options(QStringLiteral("b"), false, true, false);
    // The given expression looks for "a" while the options ask for "b", so the match shows which
    // of the two was used: {0, 1} is the "a" of "ab", where "b" would give {1, 1}.
    const Regex other = TextOperations::BuildRegex(Options(QStringLiteral("a"), true, true, false), true);
    EXPECT_TRUE(TextMatcher(plain, other, true).IsOrdinal());
    const TextMatcher withOther(Options(QStringLiteral("b"), true, true, false), other, true);
    EXPECT_EQ(AllMatches(withOther, QStringLiteral("ab")), (std::vector<TextMatch>{{0, 1}}));
}

TEST(TextMatcher, FindsWhatEachOptionAsksFor)
{
    struct Case { QString pattern; bool isRegex, matchCase, wholeWord; QString text; std::vector<TextMatch> expected; };
    // Offsets count UTF-16 units: in "кот котик Кот" the last word starts at 3 + 1 + 5 + 1 = 10,
    // and the emoji takes two units, so its empty matches are at 0 and 2.
    const std::vector<Case> cases = {
        // Ordinal matches never overlap.
        {"aa", false, true, false, "aaaa", {{0, 2}, {2, 2}}},
        // Whole words: not next to letters, digits, connectors or combining marks.
        {"cat", false, false, true, "a cat.", {{2, 3}}},
        {"cat", false, false, true, "cats", {}},
        {"cat", false, false, true, "_cat", {}},
        {"cat", false, false, true, "cat9", {}},
        {"cat", false, false, true, "cat\u0301", {}},
        {"cat", false, false, true, "\u00e9cat", {}},
        {"cat", false, false, true, "(cat)-cat", {{1, 3}, {6, 3}}},
        {"cat", false, false, true, "cat\u0663 cat\u203F", {}},
        {"кот", false, false, true, "кот котик Кот", {{0, 3}, {10, 3}}},
        // Case folding beyond ASCII.
        {"привет", false, false, false, "ПРИВЕТ, Привет, привет", {{0, 6}, {8, 6}, {16, 6}}},
        {"ёж", false, false, false, "ЁЖ", {{0, 2}}},
        {"привет", true, true, false, "ПРИВЕТ привет", {{7, 6}}},
        // Plain text is literal even with expression characters in it.
        {"a.b(", false, false, false, "axb( a.b(", {{5, 4}}},
        {"$1\\", false, false, false, "x$1\\", {{1, 3}}},
        // Unicode classes and .NET-style \u escapes in expressions.
        {"\\w+", true, true, false, "слово word", {{0, 5}, {6, 4}}},
        {"\\u0416", true, true, false, "аЖ", {{1, 1}}},
        // Multi-line anchors at every LF.
        {"^b$", true, true, false, "a\nb\nc", {{2, 1}}},
        // Empty matches: the next attempt starts one character on, never inside a pair.
        {"x*", true, true, false, "ab", {{0, 0}, {1, 0}, {2, 0}}},
        {"a*", true, true, false, "baa", {{0, 0}, {1, 2}, {3, 0}}},
        {"x*", true, true, false, "\U0001F600", {{0, 0}, {2, 0}}},
        // An unpaired surrogate in the text does not stop the search.
        {"b", true, false, false, QString("a") + QChar(char16_t(0xD800)) + "b", {{2, 1}}},
    };
    for (const Case& c : cases) {
        const TextMatcher matcher(Options(c.pattern, c.isRegex, c.matchCase, c.wholeWord), true);
        EXPECT_EQ(AllMatches(matcher, c.text), c.expected) << c.pattern.toStdString() << " in " << c.text.toStdString();
    }
}

TEST(TextMatcher, LookBehindSeesTextBeforeTheStart)
{
    // The search starts at 1, but the "a" at 0 still counts as context. Handing over only the text
    // from the start on would lose the match at 1.
    const TextMatcher matcher(Options(QStringLiteral("(?<=a)b"), true, true, false), true);
    EXPECT_EQ(AllMatches(matcher, QStringLiteral("abab"), 1), (std::vector<TextMatch>{{1, 1}, {3, 1}}));
    const TextMatcher whole(Options(QStringLiteral("cat"), false, true, true), true);
    EXPECT_TRUE(AllMatches(whole, QStringLiteral("xcat"), 1).empty());
}

TEST(TextMatcher, SingleLineModeAnchorsAtTextEdgesOnly)
{
    // With false as the last argument ^ does not match after the line break, so the "b" at offset
    // 2 is not found.
    const TextMatcher matcher(Options(QStringLiteral("^b"), true, true, false), false);
    EXPECT_TRUE(AllMatches(matcher, QStringLiteral("a\nb")).empty());
}

TEST(TextMatcher, InvalidExpressionNamesThePosition)
{
    struct Case { QString pattern; bool wholeWord; QString position; };
    // The position is counted in the pattern as typed: "a)" gives 2 with whole words on or off.
    const Case cases[] = {
        {"abc(", false, "позиция 4"},
        {"a)", false, "позиция 2"},
        {"a)", true, "позиция 2"},
        {"[z-a]", false, "позиция 4"},
    };
    for (const Case& c : cases) {
        const Error error = ErrorRaisedBy([&] { TextMatcher(Options(c.pattern, true, true, c.wholeWord), true); });
        EXPECT_EQ(error.Kind(), ErrorKind::Argument);
        EXPECT_TRUE(error.Message().startsWith(QStringLiteral("Ошибка в регулярном выражении")));
        EXPECT_TRUE(error.Message().contains(c.position)) << error.Message().toStdString();
    }
}

TEST(TextMatcher, CopiesShareOneCompiledExpression)
{
    const TextMatcher matcher(Options(QStringLiteral("b+"), true, true, false), true);
    const TextMatcher copy = matcher;
    EXPECT_EQ(AllMatches(copy, QStringLiteral("abba")), (std::vector<TextMatch>{{1, 2}}));
    // Comparing addresses, not contents, shows that the copy did not compile its own.
    EXPECT_EQ(&copy.Expression().Code(), &matcher.Expression().Code());
}
