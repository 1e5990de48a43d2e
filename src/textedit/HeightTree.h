#pragma once

// Heights of the document's lines, for the vertical scroll model.
//
// Every line has a height: one default line height until the view lays the line out
// (then the height of all its rows), and 0 while it lies inside a collapsed (folded)
// section. Lines are numbered from 1.
//
// Lines are kept in blocks of at most kMaxBlock lines; two Fenwick trees over the blocks
// hold their line counts and visual heights. Tops and the line at a given y cost
// O(log blocks + block size); a height change O(log blocks); inserting or removing lines
// touches the blocks of the change and rebuilds the two trees (O(blocks)), so typing a line
// break in a document of millions of lines stays cheap.

#include <cstdint>
#include <utility>
#include <vector>

namespace Velkaris::TextEdit {

class HeightTree
{
public:
    HeightTree() = default;

    // Forgets every measured height: `lineCount` lines of `defaultHeight` each.
    void Reset(int lineCount, double defaultHeight);
    int LineCount() const noexcept { return m_lineCount; }
    double DefaultHeight() const noexcept { return m_defaultHeight; }

    // The line's own height (kept also while collapsed).
    double GetHeight(int lineNumber) const;
    void SetHeight(int lineNumber, double height);
    // Whether the line is hidden inside a collapsed section (its visual height is 0).
    // Sections may nest: a line stays collapsed until every section holding it opens.
    bool GetIsCollapsed(int lineNumber) const;
    // Replaces every collapsed section at once, in one pass over the lines (what the
    // folding manager does after an edit or a fold toggles). Lines are clamped.
    void SetCollapsedSections(const std::vector<std::pair<int, int>>& sections);

    // Sum of the visual heights of the lines above `lineNumber` (LineCount() + 1: total).
    double GetVisualTop(int lineNumber) const;
    double TotalHeight() const;
    // Whether every line has the default height and none is collapsed: then the line at a
    // visual top is a plain division, and views of one text agree on every position. May
    // answer no for a text whose lines were measured at exactly the default height.
    bool AllDefault() const;
    // The line whose visual extent holds `y` (collapsed lines are skipped); y below 0
    // gives the first line, y at or beyond the total gives the last visible line.
    int GetLineByVisualTop(double y) const;

    // Follows a change of the document's line count: the lines firstLine..firstLine +
    // removed - 1 were replaced by `inserted` lines of the default height.
    void ReplaceLines(int firstLine, int removed, int inserted);

    static constexpr int kMaxBlock = 1024;

private:
    // A run of lines. A block whose lines all have the default height and none is collapsed
    // keeps no per-line arrays, so a view over millions of lines costs a few bytes a block
    // until lines are measured or folded.
    struct Block
    {
        std::size_t Count = 0;
        double Default = 1;
        std::vector<double> Heights;          // empty while uniform, else Count entries
        std::vector<std::uint16_t> Collapsed; // the same
        double VisualSum = 0;

        bool Uniform() const { return Heights.empty(); }
        double Height(std::size_t i) const { return Heights.empty() ? Default : Heights[i]; }
        std::uint16_t CollapsedAt(std::size_t i) const { return Collapsed.empty() ? 0 : Collapsed[i]; }
        double VisualHeight(std::size_t i) const { return CollapsedAt(i) ? 0.0 : Height(i); }
        // The visual height of the first `count` lines.
        double VisualPrefix(std::size_t count) const;
        void Materialize();
        void Sum();
    };
    struct Location
    {
        std::size_t Block;
        std::size_t Index;
    };

    Location Locate(int lineNumber) const;
    void SetVisual(const Location& at, double height, std::uint16_t collapsed);
    void RebuildTrees();

    std::vector<Block> m_blocks;
    std::vector<double> m_heightTree; // Fenwick, 1-based, over block visual sums
    std::vector<int> m_countTree;     // Fenwick, 1-based, over block line counts
    int m_lineCount = 0;
    double m_defaultHeight = 1;
};

} // namespace Velkaris::TextEdit
