/*
 * Pins down the text operations that work on whole lines: shuffling, removing duplicates and
 * comparing two lists. Shuffled text is random, so its tests cut input and output into pairs of
 * text and break with SplitLines and check what must stay the same. The other tests run tables of
 * input and expected result. The operations take a stop token as their last argument: {} lets them
 * run through, while the token from Cancelled makes them raise ErrorKind::Cancelled, which
 * ErrorRaisedBy hands back for the check.
 */
#include "JsonTestSupport.h" // QString printing
#include "common/ErrorTesting.h"

#include "editor/engine/TextOperationsJson.h"
#include "editor/engine/TextOperationsLines.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <map>

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Editor;
using Platform::Error;
using Platform::ErrorKind;

using Velkaris::Testing::ErrorRaisedBy;
namespace {

constexpr auto Lf = LineEndingKind::Lf;
constexpr auto CrLf = LineEndingKind::CrLf;
constexpr auto Cr = LineEndingKind::Cr;

struct Line
{
    QString text;
    QString lineBreak;
};

// ReadLine returns the length of line and break together, so what lies past line.size() is the
// break: "a\r\nb" gives {"a", "\r\n"} and {"b", ""}. A final break adds no empty line, and an
// empty text gives an empty vector. The parts joined in order are the text again.
std::vector<Line> SplitLines(const QString& text)
{
    std::vector<Line> lines;
    QStringView rest(text);
    while (!rest.isEmpty()) {
        QStringView line;
        const qsizetype consumed = TextOperations::ReadLine(rest, line);
        lines.push_back(Line{line.toString(), rest.sliced(line.size(), consumed - line.size()).toString()});
        rest = rest.sliced(consumed);
    }
    return lines;
}

// The stop is requested before a token is handed out, so no test depends on timing: an operation
// finds the request the first time it looks at its token.
std::stop_token Cancelled()
{
    static std::stop_source source = [] {
        std::stop_source s;
        s.request_stop();
        return s;
    }();
    return source.get_token();
}

} // namespace

TEST(LineTools, ShuffleKeepsBreaksAndEmptyLinesInPlace)
{
    // Mixed breaks make a moved empty line show: placed after "two\r", an empty line ending in
    // "\n" would turn two breaks into one "\r\n".
    const QString texts[] = {
        QStringLiteral("one\r\ntwo\rthree\n\nfour\n"),
        QStringLiteral("\n\nalpha\nbeta\r\n\r\ngamma"),
        QStringLiteral("same\nsame\nother"),
    };
    for (const QString& text : texts) {
        const std::vector<Line> before = SplitLines(text);
        std::vector<QString> filledBefore;
        for (const Line& line : before) {
            if (!line.text.isEmpty())
                filledBefore.push_back(line.text);
        }
        std::sort(filledBefore.begin(), filledBefore.end());
        // A single shuffle proves little, since a wrong order might turn up just now and then.
        for (int round = 0; round < 200; ++round) {
            const std::optional<QString> shuffled = TextOperations::TryShuffleLines(text, {});
            ASSERT_TRUE(shuffled);
            // Exchanging the two equal lines of "same\nsame\nother" would give the input again, so
            // the result has to differ as text, not merely in the positions drawn.
            EXPECT_NE(*shuffled, text);
            EXPECT_EQ(shuffled->size(), text.size());
            const std::vector<Line> after = SplitLines(*shuffled);
            // Fatal, because the loop below indexes before with the positions of after.
            ASSERT_EQ(after.size(), before.size());
            std::vector<QString> filledAfter;
            for (std::size_t i = 0; i < after.size(); ++i) {
                EXPECT_EQ(after[i].lineBreak, before[i].lineBreak);
                EXPECT_EQ(after[i].text.isEmpty(), before[i].text.isEmpty());
                if (!after[i].text.isEmpty())
                    filledAfter.push_back(after[i].text);
            }
            // Sorted on both sides, the lists compare as multisets: a lost, invented or doubled
            // line shows, while its new place doesn't matter.
            std::sort(filledAfter.begin(), filledAfter.end());
            EXPECT_EQ(filledAfter, filledBefore);
        }
    }
    // Two filled lines have just one other order, so here the random result can be written down.
    EXPECT_EQ(TextOperations::TryShuffleLines(QStringLiteral("a\n\nb"), {}), QStringLiteral("b\n\na"));
}

TEST(LineTools, ShuffleNeedsTwoDifferentNonEmptyLines)
{
    // None of these has a second order to offer. "x\nx\r\nx\rx" holds four equal texts, and its
    // different breaks don't count because they stay where they are.
    for (const char* text : {"", "\n\n", "only\n\n", "x\nx\r\nx\rx", "\n\ny\n\ny\n"})
        EXPECT_FALSE(TextOperations::TryShuffleLines(QString::fromUtf8(text), {})) << text;
    // This text could be shuffled, so the error comes from the token and not from a lack of lines.
    EXPECT_EQ(ErrorRaisedBy([] { TextOperations::TryShuffleLines(QStringLiteral("a\nb"), Cancelled()); }).Kind(),
              ErrorKind::Cancelled);
}

TEST(LineTools, ShuffleIsUniformAndSafeFromSeveralThreads)
{
    // Five orders differ from "a b c"; each should come up about as often, from any thread.
    const QString text = QStringLiteral("a\nb\nc");
    constexpr int kRounds = 1'500;
    // Each run fills a map of its own, so no lock is needed for counting. The optional can be
    // dereferenced because three different lines have another order.
    const auto count = [&] {
        std::map<QString, int> seen;
        for (int i = 0; i < kRounds; ++i)
            ++seen[*TextOperations::TryShuffleLines(text, {})];
        return seen;
    };
    auto first = QtConcurrent::run(count);
    auto second = QtConcurrent::run(count);
    // result() waits for its run, so both are over before the maps are merged and before text,
    // captured by reference, goes out of scope.
    std::map<QString, int> total = first.result();
    for (const auto& [order, times] : second.result())
        total[order] += times;
    // The unchanged order would show up as a sixth key.
    ASSERT_EQ(total.size(), 5u);
    // The limits lie about nine standard deviations from 600, so a fair shuffle practically never
    // fails here, while a clear bias does.
    for (const auto& [order, times] : total) {
        // Expected 600 each, standard deviation about 22.
        EXPECT_GT(times, 400) << order.toStdString();
        EXPECT_LT(times, 800) << order.toStdString();
    }
}

TEST(LineTools, RemoveDuplicateLines)
{
    struct Case
    {
        const char* what;
        QString text;
        // No value means that nothing was removed, which is not the same as an empty text.
        std::optional<QString> expected;
        // Tells the operation that a LF comes right after this text in the document. A kept CR at
        // the end would fuse with it, so "a\ra\r" then becomes "a\r\n".
        bool followedByLf = false;
    };
    // In "x\ra\ra\n\n" the third line goes, which puts "a\r" right before the "\n" of the empty
    // line. Read as one CR LF, the two would swallow that line, so the kept break is completed to
    // "\r\n".
    const Case cases[] = {
        {"final break kept", QStringLiteral("a\nb\na\n"), QStringLiteral("a\nb\n")},
        {"unterminated duplicate drops the break before it", QStringLiteral("a\nb\na"), QStringLiteral("a\nb")},
        {"unterminated first occurrence stays", QStringLiteral("a\na\nb"), QStringLiteral("a\nb")},
        {"no duplicates", QStringLiteral("a\nb\nc\n"), std::nullopt},
        {"empty text", QString(), std::nullopt},
        {"second empty line removed", QStringLiteral("\n\nx"), QStringLiteral("\nx")},
        {"each line keeps its own break", QStringLiteral("a\r\nb\ra\nc\r"), QStringLiteral("a\r\nb\rc\r")},
        {"case matters", QStringLiteral("A\na\nA"), QStringLiteral("A\na")},
        {"a kept lone CR never fuses with a following LF", QStringLiteral("x\ra\ra\n\n"), QStringLiteral("x\ra\r\n\n")},
        {"a lone CR before the document's LF", QStringLiteral("a\ra\r"), QStringLiteral("a\r\n"), true},
        {"a lone CR at the document's end", QStringLiteral("a\ra\r"), QStringLiteral("a\r"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With nullptr for the list the breaks are taken from the text itself, and no list comes
        // back either.
        const DeduplicatedLines result =
            TextOperations::TryRemoveDuplicateLines(c.text, nullptr, 0, c.followedByLf, {});
        EXPECT_EQ(result.Text, c.expected);
        EXPECT_FALSE(result.MixedEndings);
    }
}

// The texts here have "\n" throughout, and the list holds the kind of each break by its number, so
// a removed line must take its entry with it.
TEST(LineTools, RemoveDuplicateLinesKeepsPerLineEndings)
{
    struct Case
    {
        const char* what;
        QString text;
        LineEndingMap document;
        // Where the first break of the text stands in the document's list, counted from 0.
        int firstLine;
        QString expectedText;
        LineEndingMap expectedList;
    };
    // A document of 15 breaks: the selection covers lines 10 to 13 (four breaks).
    LineEndingMap document(15, Lf);
    for (std::size_t i = 0; i < document.size(); i += 3)
        document[i] = CrLf;
    document[11] = Cr;
    LineEndingMap selectionResult(document.begin(), document.begin() + 10);
    selectionResult.insert(selectionResult.end(), {document[10], document[11], document[13]});
    selectionResult.insert(selectionResult.end(), document.begin() + 14, document.end());
    const Case cases[] = {
        {"whole document", QStringLiteral("x\ny\nx\nz"), {CrLf, Lf, CrLf}, 0, QStringLiteral("x\ny\nz"), {CrLf, Lf}},
        {"final break of a duplicate", QStringLiteral("x\ny\nx\n"), {Cr, Lf, CrLf}, 0, QStringLiteral("x\ny\n"), {Cr, Lf}},
        {"selection from line 10", QStringLiteral("p\nq\np\nr\n"), document, 10, QStringLiteral("p\nq\nr\n"),
         selectionResult},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeduplicatedLines result = TextOperations::TryRemoveDuplicateLines(c.text, &c.document, c.firstLine, false, {});
        EXPECT_EQ(result.Text, c.expectedText);
        ASSERT_TRUE(result.MixedEndings);
        EXPECT_EQ(*result.MixedEndings, c.expectedList);
    }
    const LineEndingMap list{Lf, Lf};
    // Nothing is removed, so neither a text nor a copy of the list comes back.
    EXPECT_EQ(TextOperations::TryRemoveDuplicateLines(QStringLiteral("a\nb\n"), &list, 0, false, {}), DeduplicatedLines{});
    // A list shorter than the document's breaks is refused, not read past its end.
    const LineEndingMap shortList{Lf};
    EXPECT_EQ(ErrorRaisedBy([&] {
                  TextOperations::TryRemoveDuplicateLines(QStringLiteral("a\nb\na\nc\n"), &shortList, 0, false, {});
              }).Kind(),
              ErrorKind::ArgumentOutOfRange);
    EXPECT_EQ(ErrorRaisedBy([&] {
                  TextOperations::TryRemoveDuplicateLines(QStringLiteral("a\na"), nullptr, 0, false, Cancelled());
              }).Kind(),
              ErrorKind::Cancelled);
}

TEST(LineTools, CompareLists)
{
    struct Case
    {
        QString left;
        QString right;
        ListComparison expected;
    };
    // The results hold distinct lines in the order first seen, joined with "\n" whatever the
    // input's breaks: "x\r\ny\rz" without "z" gives "x\ny". An empty side has no lines at all;
    // were it one empty line, "\n\nq" would leave "q" and not "\nq".
    const Case cases[] = {
        {QStringLiteral("a\nb\nb\nc"), QStringLiteral("c\nd"), {QStringLiteral("c"), QStringLiteral("a\nb"), QStringLiteral("d")}},
        {QStringLiteral("A\na\n"), QStringLiteral("a"), {QStringLiteral("a"), QStringLiteral("A"), QString()}},
        {QStringLiteral("x\r\ny\rz"), QStringLiteral("z\n"), {QStringLiteral("z"), QStringLiteral("x\ny"), QString()}},
        {QStringLiteral("\n\nq"), QString(), {QString(), QStringLiteral("\nq"), QString()}},
        {QString(), QStringLiteral("r\nr\ns"), {QString(), QString(), QStringLiteral("r\ns")}},
    };
    for (const Case& c : cases) {
        const ListComparison result = TextOperations::CompareLists(c.left, c.right, {});
        EXPECT_EQ(result.Common, c.expected.Common) << c.left.toStdString();
        EXPECT_EQ(result.LeftOnly, c.expected.LeftOnly) << c.left.toStdString();
        EXPECT_EQ(result.RightOnly, c.expected.RightOnly) << c.left.toStdString();
    }
    // The second "b" is dropped and the last "\n" ends an empty line, which counts as a line of
    // its own.
    const DistinctLineList distinct = TextOperations::DistinctLines(QStringLiteral("b\na\r\nb\n\n"), {});
    EXPECT_EQ(distinct.Lines, QStringList({QStringLiteral("b"), QStringLiteral("a"), QString()}));
    EXPECT_EQ(distinct.Set, QSet<QString>({QStringLiteral("a"), QStringLiteral("b"), QString()}));
    // The token is obeyed even when both lists are empty.
    EXPECT_EQ(ErrorRaisedBy([] { TextOperations::CompareLists(QString(), QString(), Cancelled()); }).Kind(),
              ErrorKind::Cancelled);
}
