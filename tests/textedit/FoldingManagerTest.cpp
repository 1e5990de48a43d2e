// The folding manager's sections: the merge rule of UpdateFoldings, sections following
// edits with their folded state, the overlap queries and refused input.
#include "textedit/FoldingManager.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <memory>

namespace Velkaris::TextEdit {
namespace {

// Exercises FoldingManager on a bare TextDocument, with no text view involved. The tests create
// sections through CreateFolding or UpdateFoldings, then flatten them with Folds into plain Fold
// values, so that a single comparison covers offsets, folded state, title and order. Most tests
// use the fixture, which gtest builds anew for each of them; the table-driven one reuses its
// manager between cases and so clears it first. The last test owns its document separately because
// it must destroy it while the manager lives on.
struct Fold
{
    int Start;
    int End;
    bool Folded;
    QString Title;
    friend bool operator==(const Fold&, const Fold&) = default;
    // gtest finds this by argument-dependent lookup when a comparison fails, so a mismatch reads
    // like [10,20 folded a] instead of raw bytes.
    friend void PrintTo(const Fold& f, std::ostream* os)
    {
        *os << "[" << f.Start << "," << f.End << (f.Folded ? " folded " : " open ") << f.Title.toStdString() << "]";
    }
};

std::vector<Fold> Folds(const FoldingManager& manager)
{
    std::vector<Fold> folds;
    for (const auto& section : manager.AllFoldings())
        folds.push_back({section->StartOffset(), section->EndOffset(), section->IsFolded(), section->Title()});
    return folds;
}

class FoldingManagerTest : public ::testing::Test
{
protected:
    // Valid offsets run from 0 to 200, which the out-of-range tests rely on. The document is
    // declared before the manager so that it is destroyed after it.
    TextDocument document{QString(200, QChar(u'x'))};
    FoldingManager manager{document};
};

TEST_F(FoldingManagerTest, UpdateFoldingsMergeRule)
{
    struct Case
    {
        const char* name;
        std::vector<Fold> before; // Folded marks which to fold first
        std::vector<NewFolding> update;
        // -1 means no error, so no old section is spared. Otherwise a section's start decides:
        // with 35, the one from 30 to 40 goes although it reaches past 35.
        int firstErrorOffset;
        std::vector<Fold> after;
    };
    // Every update list is sorted by start, as UpdateFoldings demands, even the one with skipped
    // entries (5, 10, 30).
    const Case cases[] = {
        {"new foldings are created unfolded", {}, {{0, 10, "{…}"}, {5, 8, "[…]"}}, -1,
            {{0, 10, false, "{…}"}, {5, 8, false, "[…]"}}},
        {"same start keeps the folded state, takes the new end and name", {{10, 20, true, "{…}"}}, {{10, 30, "[…]"}}, -1,
            {{10, 30, true, "[…]"}}},
        {"a section without a new folding at its start is removed", {{10, 20, true, "a"}, {40, 50, false, "b"}},
            {{40, 60, "c"}}, -1, {{40, 60, false, "c"}}},
        {"different start: removed and replaced by a new unfolded one", {{10, 20, true, "a"}}, {{11, 20, "a"}}, -1,
            {{11, 20, false, "a"}}},
        {"sections at or after the first error stay", {{10, 20, false, "a"}, {50, 60, true, "b"}, {70, 80, false, "c"}},
            {{0, 5, "z"}}, 50, {{0, 5, false, "z"}, {50, 60, true, "b"}, {70, 80, false, "c"}}},
        {"sections before the first error still go", {{10, 20, true, "a"}, {30, 40, false, "b"}}, {}, 35,
            {}},
        {"empty and reversed new foldings are skipped", {{10, 20, true, "a"}}, {{5, 5, "e"}, {10, 20, "a"}, {30, 25, "r"}},
            -1, {{10, 20, true, "a"}}},
        {"nothing new removes everything", {{10, 20, true, "a"}, {30, 40, false, "b"}}, {}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.Clear();
        for (const Fold& fold : c.before) {
            auto section = manager.CreateFolding(fold.Start, fold.End);
            section->SetTitle(fold.Title);
            section->SetIsFolded(fold.Folded);
        }
        manager.UpdateFoldings(c.update, c.firstErrorOffset);
        EXPECT_EQ(Folds(manager), c.after);
    }
}

TEST_F(FoldingManagerTest, BadUpdatesChangeNothing)
{
    manager.CreateFolding(10, 20)->SetIsFolded(true);
    const auto before = Folds(manager);
    // The starts go from 30 back to 10. Had the first entry been applied before the refusal, a
    // section at 30 would show up in the comparison below.
    EXPECT_THROW(manager.UpdateFoldings({{30, 40, "b"}, {10, 20, "a"}}, -1), std::invalid_argument);
    // The first entry is valid and only the second ends past 200, so this also catches an update
    // that is applied halfway: the existing section would have gained the title.
    EXPECT_THROW(manager.UpdateFoldings({{10, 20, "a"}, {190, 201, "b"}}, -1), std::out_of_range);
    EXPECT_EQ(Folds(manager), before);
    // An empty range is refused here, whereas UpdateFoldings skips it silently.
    EXPECT_THROW(manager.CreateFolding(5, 5), std::invalid_argument);
    EXPECT_THROW(manager.CreateFolding(150, 250), std::out_of_range);
}

TEST_F(FoldingManagerTest, FoldedSectionsFollowEditsAndKeepTheirState)
{
    document.Replace(0, document.TextLength(), QStringLiteral("a = {\n  b: 1,\n  c: [\n    2\n  ]\n}\n"));
    // Searches the current text on each call, so the result is right after an insertion too, while
    // outer and inner keep the old offsets.
    const auto at = [&](QChar c, bool last = false) { return static_cast<int>(last ? document.Text().lastIndexOf(c) : document.Text().indexOf(c)); };
    const int outer = at(u'{');
    const int inner = at(u'[');
    manager.UpdateFoldings({{outer, at(u'}', true) + 1, "{…}"}, {inner, at(u']') + 1, "[…]"}}, -1);
    manager.GetFoldingsStartingIn(inner, inner).front()->SetIsFolded(true);

    document.Insert(0, QStringLiteral("// head\n"));           // above: both move
    // The inner section starts as 19 to 30, moves by 8 to 27 to 38, and then grows by 3 to end at
    // 41.
    document.Insert(at(u'2'), QStringLiteral("1, ")); // inside the folded one: it grows
    const QString text = document.Text();
    const auto folds = Folds(manager);
    ASSERT_EQ(folds.size(), 2u);
    EXPECT_EQ(folds[0], (Fold{static_cast<int>(text.indexOf(u'{')), static_cast<int>(text.lastIndexOf(u'}')) + 1, false, "{…}"}));
    EXPECT_EQ(folds[1], (Fold{static_cast<int>(text.indexOf(u'[')), static_cast<int>(text.indexOf(u']')) + 1, true, "[…]"}));

    // A recomputation after the edit keeps the folded state of the moved section.
    manager.UpdateFoldings({{folds[0].Start, folds[0].End, "{…}"}, {folds[1].Start, folds[1].End, "[…]"}}, -1);
    EXPECT_TRUE(manager.GetFoldingsStartingIn(folds[1].Start, folds[1].Start).front()->IsFolded());
    EXPECT_EQ(manager.GetFoldingsStartingIn(folds[1].Start, folds[1].Start).front()->TextContent(), QStringLiteral("[\n    1, 2\n  ]"));
}

TEST_F(FoldingManagerTest, OverlapQueriesAndOrder)
{
    const auto a = manager.CreateFolding(50, 60);
    const auto b = manager.CreateFolding(10, 100);
    const auto c = manager.CreateFolding(10, 30);
    const auto all = manager.AllFoldings();
    ASSERT_EQ(all.size(), 3u);
    // Created first but listed last, since 50 lies behind 10. The other two share a start, and
    // their relative order is left open.
    EXPECT_EQ(all[2], a); // ordered by start
    EXPECT_EQ(manager.GetFoldingsStartingIn(10, 10).size(), 2u);
    EXPECT_EQ(manager.GetFoldingsContaining(30).size(), 2u); // b, and c at its end
    EXPECT_EQ(manager.GetFoldingsContaining(55).size(), 2u);
    EXPECT_EQ(manager.GetFoldingsContaining(5).size(), 0u);
    // Only the start counts: b qualifies although it ends at 100, and a, starting at 50, falls
    // just outside.
    EXPECT_EQ(manager.GetFoldingsStartingIn(0, 49).size(), 2u);
}

TEST_F(FoldingManagerTest, ChangesAreAnnounced)
{
    int changes = 0;
    // The connection has to stay in a variable, because destroying it ends the subscription.
    const auto connection1 = manager.FoldingsChanged().Add([&] { ++changes; });
    const auto section = manager.CreateFolding(0, 10);
    section->SetIsFolded(true);
    section->SetIsFolded(true); // no change
    manager.UpdateFoldings({{0, 10, ""}}, -1); // nothing differs
    manager.UpdateFoldings({{0, 12, ""}}, -1);
    // One each for the creation, the first folding and the end moving from 10 to 12.
    EXPECT_EQ(changes, 3);
}

TEST(FoldingManagerDocumentTest, OutlivesItsDocument)
{
    auto document = std::make_unique<TextDocument>(QStringLiteral("abc\ndef"));
    FoldingManager manager(*document);
    const auto section = manager.CreateFolding(1, 5);
    document.reset();
    EXPECT_EQ(manager.Document(), nullptr);
    EXPECT_EQ(section->TextContent(), QString());
    // With the document gone there is no text length to check against; the call still has to
    // return normally.
    manager.UpdateFoldings({{0, 2, "x"}}, -1);
    EXPECT_EQ(manager.Count(), 1);
}

} // namespace
} // namespace Velkaris::TextEdit
