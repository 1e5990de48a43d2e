/*
 * Checks a height tree that turns line numbers into vertical positions and back while lines are
 * wrapped, folded or replaced. Each test calls Reset first, which sets the line count and one
 * default height, then edits heights, folds or line ranges before it reads positions. The small
 * tests compare with sums worked out by hand, while the random test repeats its edits on a plain
 * vector and compares the two at intervals. Line numbers passed to the tree start at 1.
 */
#include "textedit/HeightTree.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Velkaris::TextEdit {
namespace {

TEST(TextViewHeightTreeTest, TopsAndLinesByTopAgree)
{
    HeightTree tree;
    tree.Reset(10, 16);
    tree.SetHeight(3, 48); // a line wrapped into three rows
    tree.SetHeight(7, 32);
    struct Case
    {
        int line;
        double top;
    };
    const Case cases[] = {{1, 0}, {2, 16}, {3, 32}, {4, 80}, {7, 128}, {8, 160}, {10, 192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_DOUBLE_EQ(tree.GetVisualTop(c.line), c.top);
        EXPECT_EQ(tree.GetLineByVisualTop(c.top), c.line);
        EXPECT_EQ(tree.GetLineByVisualTop(c.top + tree.GetHeight(c.line) - 0.5), c.line);
    }
    EXPECT_DOUBLE_EQ(tree.TotalHeight(), 208);
    EXPECT_EQ(tree.GetLineByVisualTop(-5), 1);
    EXPECT_EQ(tree.GetLineByVisualTop(1e9), 10);
}

TEST(TextViewHeightTreeTest, CollapsedLinesHaveNoHeightAndAreSkipped)
{
    HeightTree tree;
    tree.Reset(6, 10);
    tree.SetCollapsedSections({{2, 4}, {3, 3}}); // nested
    EXPECT_DOUBLE_EQ(tree.TotalHeight(), 30);
    EXPECT_DOUBLE_EQ(tree.GetVisualTop(5), 10);
    EXPECT_EQ(tree.GetLineByVisualTop(10), 5);
    tree.SetCollapsedSections({{3, 3}});
    EXPECT_TRUE(tree.GetIsCollapsed(3));
    EXPECT_FALSE(tree.GetIsCollapsed(2));
    EXPECT_DOUBLE_EQ(tree.TotalHeight(), 50);
    tree.SetCollapsedSections({});
    EXPECT_DOUBLE_EQ(tree.TotalHeight(), 60);
    // The collapsed tail: a y beyond the end gives the last line with a height.
    tree.SetCollapsedSections({{5, 6}});
    EXPECT_EQ(tree.GetLineByVisualTop(1000), 4);
}

TEST(TextViewHeightTreeTest, ReplacingLinesKeepsMeasuredHeightsAround)
{
    HeightTree tree;
    tree.Reset(5, 10);
    tree.SetHeight(1, 30);
    tree.SetHeight(5, 20);
    tree.ReplaceLines(2, 2, 4); // two lines became four
    ASSERT_EQ(tree.LineCount(), 7);
    EXPECT_DOUBLE_EQ(tree.GetHeight(1), 30);
    EXPECT_DOUBLE_EQ(tree.GetHeight(7), 20);
    EXPECT_DOUBLE_EQ(tree.TotalHeight(), 30 + 5 * 10 + 20);
    tree.ReplaceLines(1, 7, 1);
    EXPECT_EQ(tree.LineCount(), 1);
    EXPECT_DOUBLE_EQ(tree.TotalHeight(), 10);
    EXPECT_THROW(tree.ReplaceLines(1, 2, 1), std::out_of_range);
    EXPECT_THROW(tree.SetHeight(2, 1), std::out_of_range);
}

// Random edits against a plain list of heights, across block splits and removals.
TEST(TextViewHeightTreeTest, RandomEditsMatchAPlainList)
{
    struct Line
    {
        // Kept while the line is folded, so that unfolding brings the measured height back.
        double height;
        // Number of sections over the line; nested or overlapping ones add up, and any value above
        // 0 hides it.
        int collapsed;
    };
    // Enough lines that many blocks are never measured or folded and stay uniform.
    std::vector<Line> model(30000, Line{10, 0});
    HeightTree tree;
    tree.Reset(30000, 10);
    std::uint32_t seed = 12345;
    auto next = [&](int bound) {
        // The unsigned product wraps at 32 bits by design. The fixed seed repeats the same edits
        // in each run, and the shift drops the low bits, which vary least in such a generator.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(bound));
    };
    auto visual = [](const Line& line) { return line.collapsed ? 0.0 : line.height; };
    for (int step = 0; step < 400; ++step) {
        const int count = static_cast<int>(model.size());
        switch (next(3)) {
        case 0: {
            const int line = 1 + next(count);
            const double height = 10.0 * (1 + next(5));
            tree.SetHeight(line, height);
            model[static_cast<std::size_t>(line - 1)].height = height;
            break;
        }
        case 1: {
            const int first = 1 + next(count);
            const int removed = std::min(next(1500), count - first + 1);
            const int inserted = next(1500);
            // An edit that would leave no line at all is skipped, because next(count) needs a
            // count of at least 1.
            if (count - removed + inserted < 1)
                break;
            tree.ReplaceLines(first, removed, inserted);
            // New lines take the smaller fold count of the lines just before and after the removed
            // range, so counts 2 and 1 give 1. At either end of the text they start unfolded. This
            // must be read before the erase moves the indices.
            int collapsed = 0;
            if (first > 1 && first + removed <= count)
                collapsed = std::min(model[static_cast<std::size_t>(first - 2)].collapsed, model[static_cast<std::size_t>(first + removed - 1)].collapsed);
            model.erase(model.begin() + first - 1, model.begin() + first - 1 + removed);
            model.insert(model.begin() + first - 1, static_cast<std::size_t>(inserted), Line{10, collapsed});
            break;
        }
        default: {
            // Folding replaces every section at once.
            std::vector<std::pair<int, int>> sections;
            for (int n = next(4); n > 0; --n) {
                const int first = 1 + next(count);
                // The section may end past the last line; the model cuts it off there, and the
                // tree has to cope with the same input.
                sections.emplace_back(first, first + next(300));
            }
            tree.SetCollapsedSections(sections);
            for (Line& line : model)
                line.collapsed = 0;
            for (const auto& [first, last] : sections)
                for (int i = first; i <= std::min(last, count); ++i)
                    ++model[static_cast<std::size_t>(i - 1)].collapsed;
            break;
        }
        }
        ASSERT_EQ(tree.LineCount(), static_cast<int>(model.size())) << step;
        if (step % 20 != 0)
            continue;
        int lastVisible = 1;
        for (std::size_t i = 0; i < model.size(); ++i)
            if (visual(model[i]) > 0)
                lastVisible = static_cast<int>(i) + 1;
        ASSERT_EQ(tree.GetLineByVisualTop(tree.TotalHeight() + 5), lastVisible) << step << ": beyond the end";
        std::vector<double> tops(model.size() + 1, 0.0);
        for (std::size_t j = 0; j < model.size(); ++j)
            tops[j + 1] = tops[j] + visual(model[j]);
        // Checks about 2000 lines at most per round: 30000 lines give a step of 1 + 15 = 16.
        for (std::size_t i = 0; i < model.size(); i += 1 + model.size() / 2000) {
            const double top = tops[i];
            const int line = static_cast<int>(i) + 1;
            ASSERT_DOUBLE_EQ(tree.GetVisualTop(line), top) << step << " line " << line;
            ASSERT_EQ(tree.GetIsCollapsed(line), model[i].collapsed != 0);
            // A folded line shares its top with the next visible one, so looking up its y could
            // not give it back.
            if (visual(model[i]) > 0) {
                ASSERT_EQ(tree.GetLineByVisualTop(top + visual(model[i]) / 2), line) << step;
                ASSERT_EQ(tree.GetLineByVisualTop(top), line) << step << ": a line's own top";
            }
        }
    }
}

} // namespace
} // namespace Velkaris::TextEdit
