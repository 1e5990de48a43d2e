/*
 * Checks VersionDiff::Compare, which turns a current text and a snapshot into a list of context,
 * added, removed and info lines held to 2000 entries. Short inputs are compared entry by entry
 * with lists made by the small builders at the top. Outputs too long or too random to write down
 * go to ExpectRebuildsBoth, which reconstructs both texts from them, so a wrong line, number or
 * order shows up as a mismatch. The current text is the first argument throughout; swapping the
 * two would turn added lines into removed ones.
 */
#include "documents/VersionDiff.h"
#include "platform/Errors.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <random>

using namespace Velkaris::Demo;
using Kind = VersionDiffKind;

namespace {

// No break follows the last line, so the text splits back into exactly count lines and a caller
// can append "\nnew" to get line count + 1.
QString Numbered(int count, const QString& prefix = QStringLiteral("line "))
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << prefix + QString::number(i);
    return lines.join(u'\n');
}

VersionDiffLine L(Kind kind, const QString& text, std::optional<int> number = std::nullopt)
{
    return VersionDiffLine{kind, text, number ? std::optional<std::int32_t>(*number) : std::nullopt};
}

// Fits only where line n of the current text is still "line n", since one number gives both the
// text and the position.
VersionDiffLine Ctx(int n) { return L(Kind::Context, QStringLiteral("line ") + QString::number(n), n); }

QString Fold(int hidden)
{
    // The number is written without group separators, so this matches folds below 1000 only; the
    // case with 1234 hidden lines spells out its text.
    return QStringLiteral("… ") + QString::number(hidden) + QStringLiteral(" неизменённых строк скрыто …");
}

// Rebuilds both texts from the output, taking lines hidden by a fold from the current text
// (they are common to both), and checks every line number on the way.
void ExpectRebuildsBoth(const std::vector<VersionDiffLine>& out, const QString& current, const QString& snapshot)
{
    // Splitting keeps empty parts: "a\nb\n" gives three lines, the last one empty, which is also
    // how the diff counts a trailing LF.
    const QStringList cur = current.split(u'\n');
    const QStringList snap = snapshot.split(u'\n');
    QStringList rebuiltCurrent;
    QStringList rebuiltSnapshot;
    // The 1-based number of the first current line not yet accounted for.
    qsizetype nextCurrent = 1;
    auto takeCommonUpTo = [&](qsizetype lineNumber) {
        for (; nextCurrent < lineNumber; ++nextCurrent) {
            rebuiltCurrent << cur[nextCurrent - 1];
            rebuiltSnapshot << cur[nextCurrent - 1];
        }
    };
    for (const VersionDiffLine& line : out) {
        switch (line.Kind) {
        case Kind::Context:
            // Checked before the number is dereferenced. An ASSERT here leaves only this helper;
            // the calling test goes on.
            ASSERT_TRUE(line.LineNumber);
            takeCommonUpTo(*line.LineNumber);
            ASSERT_EQ(line.Text, cur[*line.LineNumber - 1]);
            rebuiltCurrent << line.Text;
            rebuiltSnapshot << line.Text;
            ++nextCurrent;
            break;
        case Kind::Added:
            // No catching up here: a fold must be followed by a context line, so an added line has
            // to continue exactly where the last one ended.
            ASSERT_EQ(line.LineNumber, std::optional<std::int32_t>(std::int32_t(nextCurrent)));
            rebuiltCurrent << line.Text;
            ++nextCurrent;
            break;
        case Kind::Removed:
            // Appended first, so that the size of the list is the 1-based snapshot number this
            // line must carry.
            rebuiltSnapshot << line.Text;
            ASSERT_EQ(line.LineNumber, std::optional<std::int32_t>(std::int32_t(rebuiltSnapshot.size())));
            break;
        case Kind::Info:
            // Only the fold notice passes. Outputs with the "no differences", one-block or cut-off
            // notice cannot be given to this helper.
            ASSERT_FALSE(line.LineNumber);
            ASSERT_TRUE(line.Text.contains(QStringLiteral("неизменённых строк скрыто"))) << line.Text.toStdString();
            break;
        }
    }
    // One past the end, because the bound is exclusive; it takes in whatever a closing fold would
    // hide.
    takeCommonUpTo(cur.size() + 1);
    EXPECT_EQ(rebuiltCurrent, cur);
    EXPECT_EQ(rebuiltSnapshot, snap);
}

} // namespace

TEST(VersionDiff, ExamplesGiveExactOutput)
{
    const QString twenty = Numbered(20);
    QString twentyChanged = twenty;
    twentyChanged.replace(QStringLiteral("line 10\n"), QStringLiteral("line ten\n"));
    // The pair straddles the length limit: 512 characters stay whole, while 513 become 511 and an
    // ellipsis, again 512 in all.
    const QString long512(512, u'x');
    const QString long513(513, u'y');

    const struct {
        const char* name;
        QString current;
        QString snapshot;
        std::vector<VersionDiffLine> expected;
    } cases[] = {
        {"identical", QStringLiteral("a\nb"), QStringLiteral("a\nb"), {L(Kind::Info, QStringLiteral("Отличий нет."))}},
        {"both empty", QStringLiteral(""), QStringLiteral(""), {L(Kind::Info, QStringLiteral("Отличий нет."))}},
        {"trailing LF added", QStringLiteral("a\nb\n"), QStringLiteral("a\nb"),
         {L(Kind::Context, QStringLiteral("a"), 1), L(Kind::Context, QStringLiteral("b"), 2), L(Kind::Added, QString(), 3)}},
        {"trailing LF removed", QStringLiteral("a\nb"), QStringLiteral("a\nb\n"),
         {L(Kind::Context, QStringLiteral("a"), 1), L(Kind::Context, QStringLiteral("b"), 2), L(Kind::Removed, QString(), 3)}},
        {"line 10 of 20 changed", twentyChanged, twenty,
         {Ctx(1), Ctx(2), Ctx(3), L(Kind::Info, Fold(3)), Ctx(7), Ctx(8), Ctx(9),
          L(Kind::Added, QStringLiteral("line ten"), 10), L(Kind::Removed, QStringLiteral("line 10"), 10),
          Ctx(11), Ctx(12), Ctx(13), L(Kind::Info, Fold(4)), Ctx(18), Ctx(19), Ctx(20)}},
        {"run of 6 shown whole", Numbered(6) + QStringLiteral("\nnew"), Numbered(6) + QStringLiteral("\nold"),
         {Ctx(1), Ctx(2), Ctx(3), Ctx(4), Ctx(5), Ctx(6), L(Kind::Added, QStringLiteral("new"), 7), L(Kind::Removed, QStringLiteral("old"), 7)}},
        {"run of 7 folded", Numbered(7) + QStringLiteral("\nnew"), Numbered(7) + QStringLiteral("\nold"),
         {Ctx(1), Ctx(2), Ctx(3), L(Kind::Info, Fold(1)), Ctx(5), Ctx(6), Ctx(7),
          L(Kind::Added, QStringLiteral("new"), 8), L(Kind::Removed, QStringLiteral("old"), 8)}},
        {"512 whole, 513 cut", long512 + u'\n' + long513, QStringLiteral("a"),
         {L(Kind::Added, long512, 1), L(Kind::Added, QString(511, u'y') + QChar(0x2026), 2), L(Kind::Removed, QStringLiteral("a"), 1)}},
        {"removed lines keep snapshot numbers", QStringLiteral("x\nb"), QStringLiteral("p\nq\nr\nb"),
         {L(Kind::Added, QStringLiteral("x"), 1), L(Kind::Removed, QStringLiteral("p"), 1), L(Kind::Removed, QStringLiteral("q"), 2),
          L(Kind::Removed, QStringLiteral("r"), 3), L(Kind::Context, QStringLiteral("b"), 2)}},
        {"hidden count grouped like every other count", Numbered(1240) + QStringLiteral("\nnew"), Numbered(1240) + QStringLiteral("\nold"),
         {Ctx(1), Ctx(2), Ctx(3), L(Kind::Info, QStringLiteral("… 1.234 неизменённых строк скрыто …")), Ctx(1238), Ctx(1239), Ctx(1240),
          L(Kind::Added, QStringLiteral("new"), 1241), L(Kind::Removed, QStringLiteral("old"), 1241)}},
        {"CR belongs to the line", QStringLiteral("a\r"), QStringLiteral("a"),
         {L(Kind::Added, QStringLiteral("a\r"), 1), L(Kind::Removed, QStringLiteral("a"), 1)}},
    };
    for (const auto& c : cases) {
        const auto out = VersionDiff::Compare(c.current, c.snapshot);
        // Must stop the test on a mismatch, as the loop below indexes the expected list by the
        // size of the output.
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], c.expected[i]) << c.name << " line " << i << ": " << out[i].ToString().toStdString();
    }
}

TEST(VersionDiff, LargeMiddleWithFewEditsUsesEditSearchAndFolds)
{
    // 2000 lines differing in the first and last only: 2000 x 2000 middle, 4 edits.
    const QString snapshot = Numbered(2000);
    QStringList lines = snapshot.split(u'\n');
    // Changing both ends leaves no common first or last line, so the unchanged lines all lie
    // between two edits.
    lines.first() = QStringLiteral("first changed");
    lines.last() = QStringLiteral("last changed");
    const QString current = lines.join(u'\n');
    const auto out = VersionDiff::Compare(current, snapshot);
    int added = 0, removed = 0, folds = 0;
    for (const auto& line : out) {
        added += line.Kind == Kind::Added;
        removed += line.Kind == Kind::Removed;
        folds += line.Kind == Kind::Info;
    }
    EXPECT_EQ(added, 2);
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(folds, 1);
    EXPECT_EQ(out.size(), 11u);
    ExpectRebuildsBoth(out, current, snapshot);
}

TEST(VersionDiff, UnboundedMiddlesFallBackToOneBlock)
{
    const QString fallback = QStringLiteral("Превышен лимит построчного сравнения. Изменения показаны одним блоком.");
    const struct { const char* name; QString current; QString snapshot; } cases[] = {
        // Equal counts, but every line differs: more than 256 edits.
        {"too many edits", Numbered(1300, QStringLiteral("c")), Numbered(1300, QStringLiteral("s"))},
        // Counts differ by 257 and the product exceeds the table limit.
        {"counts differ by 257", Numbered(1500, QStringLiteral("c")), Numbered(1243, QStringLiteral("s"))},
    };
    for (const auto& c : cases) {
        const auto out = VersionDiff::Compare(c.current, c.snapshot);
        ASSERT_FALSE(out.empty()) << c.name;
        EXPECT_EQ(out[0], L(Kind::Info, fallback)) << c.name;
        // In the single block the removed lines come first, the reverse of the order within an
        // ordinary change.
        EXPECT_EQ(out[1], L(Kind::Removed, QStringLiteral("s1"), 1)) << c.name;
        // Both cases overflow the cap: the notice and all lines would make 1 + 1300 + 1300 = 2601
        // and 1 + 1500 + 1243 = 2744 entries.
        EXPECT_EQ(out.size(), 2000u) << c.name;
        EXPECT_EQ(out.back(), L(Kind::Info, QStringLiteral("Показана только начальная часть сравнения."))) << c.name;
    }
}

TEST(VersionDiff, OutputIsCappedAt2000Lines)
{
    // 5000 added lines: 1999 kept, then the notice.
    auto out = VersionDiff::Compare(Numbered(5000), QStringLiteral("zzz"));
    ASSERT_EQ(out.size(), 2000u);
    // Index 1998 is the 1999th entry, the last one before the closing notice.
    EXPECT_EQ(out[1998].Kind, Kind::Added);
    EXPECT_EQ(out.back(), L(Kind::Info, QStringLiteral("Показана только начальная часть сравнения.")));

    // Exactly 2000 lines: no notice (1999 added lines + 1 removed).
    out = VersionDiff::Compare(Numbered(1999), QStringLiteral("zzz"));
    ASSERT_EQ(out.size(), 2000u);
    // A full list ends with real content; the notice takes the last place only when something had
    // to be left out.
    EXPECT_EQ(out.back(), L(Kind::Removed, QStringLiteral("zzz"), 1));
}

TEST(VersionDiff, MissingTextsAreArgumentErrors)
{
    using Velkaris::Demo::Platform::Error;
    // Holds a value, an empty string, and so counts as present; only an optional without a value
    // is a missing text.
    const std::optional<QString> empty = QString();
    // One text is missing at a time, so the parameter named in the error can be checked without
    // ambiguity.
    for (const auto& [current, snapshot, param] : {std::tuple{std::optional<QString>(), empty, "currentText"},
                                                   std::tuple{empty, std::optional<QString>(), "snapshotText"}}) {
        try {
            VersionDiff::Compare(current, snapshot);
            // Reached only if nothing was thrown. FAIL returns from the test instead of throwing,
            // so the handler below does not see it.
            FAIL() << param;
        } catch (const Error& error) {
            EXPECT_EQ(error.ParamName(), QString::fromLatin1(param));
        }
    }
}

TEST(VersionDiff, RandomEditsRebuildBothTexts)
{
    // The fixed seed and the plain modulo make each round repeatable on every platform; the
    // standard distributions may differ between libraries.
    std::mt19937 random(20261213);
    // So few distinct lines make repeats frequent and several alignments equally good. The rebuild
    // check accepts any of them that is consistent.
    const QStringList alphabet{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QString()};
    for (int round = 0; round < 300; ++round) {
        // Small texts take the exact table; every 10th round is large enough for the edit search.
        const bool large = round % 10 == 0;
        const int count = large ? 1400 : int(random() % 40);
        QStringList snapshot;
        for (int i = 0; i < count; ++i)
            snapshot << (large ? QStringLiteral("l") + QString::number(i) : alphabet[int(random() % alphabet.size())]);
        QStringList current = snapshot;
        // Twenty edits with the head and tail lines make at most 42 added and removed lines, a
        // replacement counting as two, which is far below the 256 that lead to the one-block
        // notice.
        const int edits = large ? 20 : int(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // An empty list takes index 0, which avoids a modulo by zero and is still a valid
            // place to insert.
            const int at = current.isEmpty() ? 0 : int(random() % current.size());
            switch (random() % 3) {
            case 0: current.insert(at, alphabet[int(random() % alphabet.size())]); break;
            case 1: if (!current.isEmpty()) current.removeAt(at); break;
            default: if (!current.isEmpty()) current[at] = QStringLiteral("x") + QString::number(e); break;
            }
        }
        if (large) { // make the middle span the text
            current.prepend(QStringLiteral("head"));
            current.append(QStringLiteral("tail"));
        }
        const QString cur = current.join(u'\n');
        const QString snap = snapshot.join(u'\n');
        const auto out = VersionDiff::Compare(cur, snap);
        // Equal texts, as after zero edits, give only the "no differences" notice, which the
        // rebuild check would reject.
        if (cur == snap)
            continue;
        ASSERT_LE(out.size(), 2000u);
        // Adds the round to failures raised inside the helper, which cannot tell which round it is
        // checking.
        SCOPED_TRACE(round);
        ExpectRebuildsBoth(out, cur, snap);
    }
}
