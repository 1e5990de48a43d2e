#include "textedit/HeightTree.h"

#include <algorithm>
#include <stdexcept>

namespace Velkaris::TextEdit {

namespace {

void CheckLine(int lineNumber, int count)
{
    if (lineNumber < 1 || lineNumber > count)
        throw std::out_of_range("HeightTree: line number out of range");
}

} // namespace

void HeightTree::Reset(int lineCount, double defaultHeight)
{
    m_defaultHeight = defaultHeight;
    m_heights.assign(static_cast<std::size_t>(std::max(0, lineCount)), defaultHeight);
    m_collapsed.assign(m_heights.size(), 0);
    Rebuild();
}

double HeightTree::VisualHeight(std::size_t index) const
{
    return m_collapsed[index] ? 0.0 : m_heights[index];
}

void HeightTree::Rebuild()
{
    const std::size_t n = m_heights.size();
    m_tree.assign(n + 1, 0.0);
    for (std::size_t i = 1; i <= n; ++i) {
        m_tree[i] += VisualHeight(i - 1);
        const std::size_t parent = i + (i & (~i + 1));
        if (parent <= n)
            m_tree[parent] += m_tree[i];
    }
}

void HeightTree::Add(std::size_t index, double delta)
{
    if (delta == 0)
        return;
    for (std::size_t i = index + 1; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] += delta;
}

double HeightTree::GetHeight(int lineNumber) const
{
    CheckLine(lineNumber, LineCount());
    return m_heights[static_cast<std::size_t>(lineNumber - 1)];
}

void HeightTree::SetHeight(int lineNumber, double height)
{
    CheckLine(lineNumber, LineCount());
    const auto index = static_cast<std::size_t>(lineNumber - 1);
    const double before = VisualHeight(index);
    m_heights[index] = height;
    Add(index, VisualHeight(index) - before);
}

bool HeightTree::GetIsCollapsed(int lineNumber) const
{
    CheckLine(lineNumber, LineCount());
    return m_collapsed[static_cast<std::size_t>(lineNumber - 1)] != 0;
}

void HeightTree::AddCollapsedSection(int firstLine, int lastLine)
{
    CheckLine(firstLine, LineCount());
    CheckLine(lastLine, LineCount());
    for (int line = firstLine; line <= lastLine; ++line) {
        const auto index = static_cast<std::size_t>(line - 1);
        const double before = VisualHeight(index);
        ++m_collapsed[index];
        Add(index, VisualHeight(index) - before);
    }
}

void HeightTree::RemoveCollapsedSection(int firstLine, int lastLine)
{
    CheckLine(firstLine, LineCount());
    CheckLine(lastLine, LineCount());
    for (int line = firstLine; line <= lastLine; ++line) {
        const auto index = static_cast<std::size_t>(line - 1);
        if (m_collapsed[index] == 0)
            continue;
        const double before = VisualHeight(index);
        --m_collapsed[index];
        Add(index, VisualHeight(index) - before);
    }
}

// Folding: one difference array over the lines, then one rebuild of the sums.
void HeightTree::SetCollapsedSections(const std::vector<std::pair<int, int>>& sections)
{
    const int count = LineCount();
    std::vector<int> delta(static_cast<std::size_t>(count) + 1, 0);
    for (const auto& [first, last] : sections) {
        const int from = std::max(first, 1);
        const int to = std::min(last, count);
        if (from > to)
            continue;
        ++delta[static_cast<std::size_t>(from - 1)];
        --delta[static_cast<std::size_t>(to)];
    }
    int depth = 0;
    for (std::size_t i = 0; i < m_collapsed.size(); ++i) {
        depth += delta[i];
        m_collapsed[i] = static_cast<std::uint16_t>(std::clamp(depth, 0, 0xFFFF));
    }
    Rebuild();
}

double HeightTree::GetVisualTop(int lineNumber) const
{
    if (lineNumber < 1 || lineNumber > LineCount() + 1)
        throw std::out_of_range("HeightTree: line number out of range");
    double sum = 0;
    for (std::size_t i = static_cast<std::size_t>(lineNumber - 1); i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return sum;
}

double HeightTree::TotalHeight() const
{
    return GetVisualTop(LineCount() + 1);
}

int HeightTree::GetLineByVisualTop(double y) const
{
    const std::size_t n = m_heights.size();
    if (n == 0)
        return 1;
    // Largest prefix whose sum stays <= y: the lines it covers end at or above y.
    std::size_t pos = 0;
    double remaining = std::max(0.0, y);
    std::size_t step = 1;
    while (step * 2 <= n)
        step *= 2;
    for (; step > 0; step /= 2) {
        if (pos + step <= n && m_tree[pos + step] <= remaining) {
            pos += step;
            remaining -= m_tree[pos];
        }
    }
    // pos lines lie wholly above y; skip collapsed (zero-height) lines after them.
    std::size_t index = pos;
    while (index < n && VisualHeight(index) == 0)
        ++index;
    if (index >= n) {
        // Beyond the end: the last line that has a height.
        index = n - 1;
        while (index > 0 && VisualHeight(index) == 0)
            --index;
    }
    return static_cast<int>(index + 1);
}

void HeightTree::ReplaceLines(int firstLine, int removed, int inserted)
{
    if (firstLine < 1 || removed < 0 || inserted < 0 || firstLine - 1 + removed > LineCount())
        throw std::out_of_range("HeightTree: line range out of range");
    const auto begin = static_cast<std::ptrdiff_t>(firstLine - 1);
    if (removed == inserted) {
        for (int i = 0; i < removed; ++i)
            SetHeight(firstLine + i, m_defaultHeight);
        return;
    }
    // Lines inserted inside a collapsed section stay collapsed.
    const std::uint16_t collapsed =
        (begin > 0 && static_cast<std::size_t>(begin + removed) < m_collapsed.size())
            ? std::min(m_collapsed[static_cast<std::size_t>(begin - 1)], m_collapsed[static_cast<std::size_t>(begin + removed)])
            : std::uint16_t{0};
    m_heights.erase(m_heights.begin() + begin, m_heights.begin() + begin + removed);
    m_collapsed.erase(m_collapsed.begin() + begin, m_collapsed.begin() + begin + removed);
    m_heights.insert(m_heights.begin() + begin, static_cast<std::size_t>(inserted), m_defaultHeight);
    m_collapsed.insert(m_collapsed.begin() + begin, static_cast<std::size_t>(inserted), collapsed);
    Rebuild();
}

} // namespace Velkaris::TextEdit
