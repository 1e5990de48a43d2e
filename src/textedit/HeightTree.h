#pragma once

// Heights of the document's lines, for the vertical scroll model.
//
// Every line has a height: one default line height until the view lays the line out
// (then the height of all its rows), and 0 while it lies inside a collapsed (folded)
// section. Tops and the line at a given y are prefix-sum look-ups over a Fenwick tree, so
// both are O(log n) even for millions of lines. Lines are numbered from 1.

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
    int LineCount() const noexcept { return static_cast<int>(m_heights.size()); }
    double DefaultHeight() const noexcept { return m_defaultHeight; }

    // The line's own height (kept also while collapsed).
    double GetHeight(int lineNumber) const;
    void SetHeight(int lineNumber, double height);
    // Whether the line is hidden inside a collapsed section (its visual height is 0).
    // Sections may nest: a line stays collapsed until every section holding it opens.
    bool GetIsCollapsed(int lineNumber) const;
    void AddCollapsedSection(int firstLine, int lastLine);
    void RemoveCollapsedSection(int firstLine, int lastLine);
    // Folding: replaces every collapsed section at once, in one pass over the lines (what
    // the folding manager does after an edit or a fold toggles). Lines are clamped.
    void SetCollapsedSections(const std::vector<std::pair<int, int>>& sections);

    // Sum of the visual heights of the lines above `lineNumber` (LineCount() + 1: total).
    double GetVisualTop(int lineNumber) const;
    double TotalHeight() const;
    // The line whose visual extent holds `y` (collapsed lines are skipped); y below 0
    // gives the first line, y at or beyond the total gives the last visible line.
    int GetLineByVisualTop(double y) const;

    // Follows a change of the document's line count: the lines firstLine..firstLine +
    // removed - 1 were replaced by `inserted` lines of the default height.
    void ReplaceLines(int firstLine, int removed, int inserted);

private:
    double VisualHeight(std::size_t index) const;
    void Add(std::size_t index, double delta);
    void Rebuild();

    std::vector<double> m_heights;
    std::vector<std::uint16_t> m_collapsed;
    std::vector<double> m_tree; // Fenwick tree of visual heights, 1-based
    double m_defaultHeight = 1;
};

} // namespace Velkaris::TextEdit
