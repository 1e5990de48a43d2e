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
    tree.AddCollapsedSection(2, 4);
    tree.AddCollapsedSection(3, 3); // nested
    EXPECT_DOUBLE_EQ(tree.TotalHeight(), 30);
    EXPECT_DOUBLE_EQ(tree.GetVisualTop(5), 10);
    EXPECT_EQ(tree.GetLineByVisualTop(10), 5);
    tree.RemoveCollapsedSection(2, 4);
    EXPECT_TRUE(tree.GetIsCollapsed(3)); // still inside the nested section
    EXPECT_DOUBLE_EQ(tree.TotalHeight(), 50);
    tree.RemoveCollapsedSection(3, 3);
    EXPECT_DOUBLE_EQ(tree.TotalHeight(), 60);
    // The collapsed tail: a y beyond the end gives the last line with a height.
    tree.AddCollapsedSection(5, 6);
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

} // namespace
} // namespace Velkaris::TextEdit
