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

std::size_t LowBit(std::size_t i)
{
    return i & (~i + 1);
}

template <typename T>
void FenwickAdd(std::vector<T>& tree, std::size_t index, T delta)
{
    for (std::size_t i = index + 1; i < tree.size(); i += LowBit(i))
        tree[i] += delta;
}

template <typename T>
T FenwickPrefix(const std::vector<T>& tree, std::size_t count)
{
    T sum{};
    for (std::size_t i = count; i > 0; i -= LowBit(i))
        sum += tree[i];
    return sum;
}

template <typename T>
void FenwickBuild(std::vector<T>& tree, std::size_t n, const auto& value)
{
    tree.assign(n + 1, T{});
    for (std::size_t i = 1; i <= n; ++i) {
        tree[i] += value(i - 1);
        const std::size_t parent = i + LowBit(i);
        if (parent <= n)
            tree[parent] += tree[i];
    }
}

// The largest count of leading items whose sum stays <= limit (strictly < when `strict`),
// and what is left of the limit after them.
template <typename T>
std::size_t FenwickSearch(const std::vector<T>& tree, T& limit, bool strict)
{
    const std::size_t n = tree.size() - 1;
    std::size_t pos = 0;
    std::size_t step = 1;
    while (step * 2 <= n)
        step *= 2;
    for (; step > 0; step /= 2) {
        if (pos + step <= n && (strict ? tree[pos + step] < limit : tree[pos + step] <= limit)) {
            pos += step;
            limit -= tree[pos];
        }
    }
    return pos;
}

} // namespace

void HeightTree::Block::Sum()
{
    VisualSum = 0;
    for (std::size_t i = 0; i < Heights.size(); ++i)
        VisualSum += VisualHeight(i);
}

void HeightTree::Reset(int lineCount, double defaultHeight)
{
    m_defaultHeight = defaultHeight;
    m_lineCount = std::max(0, lineCount);
    m_blocks.clear();
    const int half = kMaxBlock / 2;
    for (int start = 0; start < m_lineCount; start += half) {
        const auto size = static_cast<std::size_t>(std::min(half, m_lineCount - start));
        Block block;
        block.Heights.assign(size, defaultHeight);
        block.Collapsed.assign(size, 0);
        block.Sum();
        m_blocks.push_back(std::move(block));
    }
    RebuildTrees();
}

void HeightTree::RebuildTrees()
{
    FenwickBuild(m_heightTree, m_blocks.size(), [&](std::size_t i) { return m_blocks[i].VisualSum; });
    FenwickBuild(m_countTree, m_blocks.size(), [&](std::size_t i) { return static_cast<int>(m_blocks[i].Heights.size()); });
}

HeightTree::Location HeightTree::Locate(int lineNumber) const
{
    // Blocks wholly before the line: their counts sum to less than lineNumber.
    int limit = lineNumber;
    const std::size_t block = FenwickSearch(m_countTree, limit, true);
    return {block, static_cast<std::size_t>(limit - 1)};
}

void HeightTree::SetVisual(const Location& at, double height, std::uint16_t collapsed)
{
    Block& block = m_blocks[at.Block];
    const double before = block.VisualHeight(at.Index);
    block.Heights[at.Index] = height;
    block.Collapsed[at.Index] = collapsed;
    const double delta = block.VisualHeight(at.Index) - before;
    if (delta != 0) {
        block.VisualSum += delta;
        FenwickAdd(m_heightTree, at.Block, delta);
    }
}

double HeightTree::GetHeight(int lineNumber) const
{
    CheckLine(lineNumber, m_lineCount);
    const Location at = Locate(lineNumber);
    return m_blocks[at.Block].Heights[at.Index];
}

void HeightTree::SetHeight(int lineNumber, double height)
{
    CheckLine(lineNumber, m_lineCount);
    const Location at = Locate(lineNumber);
    SetVisual(at, height, m_blocks[at.Block].Collapsed[at.Index]);
}

bool HeightTree::GetIsCollapsed(int lineNumber) const
{
    CheckLine(lineNumber, m_lineCount);
    const Location at = Locate(lineNumber);
    return m_blocks[at.Block].Collapsed[at.Index] != 0;
}

void HeightTree::AddCollapsedSection(int firstLine, int lastLine)
{
    CheckLine(firstLine, m_lineCount);
    CheckLine(lastLine, m_lineCount);
    for (int line = firstLine; line <= lastLine; ++line) {
        const Location at = Locate(line);
        const Block& block = m_blocks[at.Block];
        SetVisual(at, block.Heights[at.Index], static_cast<std::uint16_t>(block.Collapsed[at.Index] + 1));
    }
}

void HeightTree::RemoveCollapsedSection(int firstLine, int lastLine)
{
    CheckLine(firstLine, m_lineCount);
    CheckLine(lastLine, m_lineCount);
    for (int line = firstLine; line <= lastLine; ++line) {
        const Location at = Locate(line);
        const Block& block = m_blocks[at.Block];
        if (block.Collapsed[at.Index] != 0)
            SetVisual(at, block.Heights[at.Index], static_cast<std::uint16_t>(block.Collapsed[at.Index] - 1));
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
    std::size_t line = 0;
    for (Block& block : m_blocks) {
        for (auto& collapsed : block.Collapsed) {
            depth += delta[line++];
            collapsed = static_cast<std::uint16_t>(std::clamp(depth, 0, 0xFFFF));
        }
        block.Sum();
    }
    RebuildTrees();
}

double HeightTree::GetVisualTop(int lineNumber) const
{
    if (lineNumber < 1 || lineNumber > m_lineCount + 1)
        throw std::out_of_range("HeightTree: line number out of range");
    if (lineNumber == m_lineCount + 1)
        return TotalHeight();
    const Location at = Locate(lineNumber);
    double sum = FenwickPrefix(m_heightTree, at.Block);
    const Block& block = m_blocks[at.Block];
    for (std::size_t i = 0; i < at.Index; ++i)
        sum += block.VisualHeight(i);
    return sum;
}

double HeightTree::TotalHeight() const
{
    return FenwickPrefix(m_heightTree, m_blocks.size());
}

int HeightTree::GetLineByVisualTop(double y) const
{
    if (m_lineCount == 0)
        return 1;
    double remaining = std::max(0.0, y);
    // Blocks that end at or above y.
    std::size_t block = FenwickSearch(m_heightTree, remaining, false);
    int line = FenwickPrefix(m_countTree, block); // lines wholly above y so far
    // Inside the block: skip lines ending at or above y, and zero-height lines.
    for (; block < m_blocks.size(); ++block) {
        const Block& current = m_blocks[block];
        for (std::size_t i = 0; i < current.Heights.size(); ++i) {
            const double height = current.VisualHeight(i);
            if (height > 0 && remaining < height)
                return line + static_cast<int>(i) + 1;
            remaining -= height;
        }
        line += static_cast<int>(current.Heights.size());
        remaining = std::max(0.0, remaining);
    }
    // Beyond the end: the last line that has a height.
    for (int number = m_lineCount; number > 1; --number) {
        const Location at = Locate(number);
        if (m_blocks[at.Block].VisualHeight(at.Index) > 0)
            return number;
    }
    return 1;
}

void HeightTree::ReplaceLines(int firstLine, int removed, int inserted)
{
    if (firstLine < 1 || removed < 0 || inserted < 0 || firstLine - 1 + removed > m_lineCount
        || (removed == 0 && firstLine > m_lineCount + 1))
        throw std::out_of_range("HeightTree: line range out of range");
    if (removed == inserted) {
        for (int i = 0; i < removed; ++i)
            SetHeight(firstLine + i, m_defaultHeight);
        return;
    }
    // Lines inserted inside a collapsed section stay collapsed.
    std::uint16_t collapsed = 0;
    if (firstLine > 1 && firstLine + removed <= m_lineCount) {
        const Location before = Locate(firstLine - 1);
        const Location after = Locate(firstLine + removed);
        collapsed = std::min(m_blocks[before.Block].Collapsed[before.Index], m_blocks[after.Block].Collapsed[after.Index]);
    }
    if (m_blocks.empty())
        m_blocks.emplace_back();
    // Where the change starts (the end of the last block when appending).
    Location at = firstLine <= m_lineCount ? Locate(firstLine) : Location{m_blocks.size() - 1, m_blocks.back().Heights.size()};

    // Remove, block by block from the start.
    int left = removed;
    std::size_t block = at.Block;
    std::size_t index = at.Index;
    while (left > 0) {
        Block& current = m_blocks[block];
        const int take = std::min(left, static_cast<int>(current.Heights.size() - index));
        current.Heights.erase(current.Heights.begin() + static_cast<std::ptrdiff_t>(index),
            current.Heights.begin() + static_cast<std::ptrdiff_t>(index) + take);
        current.Collapsed.erase(current.Collapsed.begin() + static_cast<std::ptrdiff_t>(index),
            current.Collapsed.begin() + static_cast<std::ptrdiff_t>(index) + take);
        current.Sum();
        left -= take;
        ++block;
        index = 0;
    }

    // Insert into the start block, then split it while it is too large.
    Block& target = m_blocks[at.Block];
    const auto position = static_cast<std::ptrdiff_t>(std::min(at.Index, target.Heights.size()));
    target.Heights.insert(target.Heights.begin() + position, static_cast<std::size_t>(inserted), m_defaultHeight);
    target.Collapsed.insert(target.Collapsed.begin() + position, static_cast<std::size_t>(inserted), collapsed);
    if (target.Heights.size() > static_cast<std::size_t>(kMaxBlock)) {
        std::vector<Block> pieces;
        const std::size_t size = target.Heights.size();
        const std::size_t half = kMaxBlock / 2;
        for (std::size_t start = 0; start < size; start += half) {
            const std::size_t end = std::min(size, start + half);
            Block piece;
            piece.Heights.assign(target.Heights.begin() + static_cast<std::ptrdiff_t>(start), target.Heights.begin() + static_cast<std::ptrdiff_t>(end));
            piece.Collapsed.assign(target.Collapsed.begin() + static_cast<std::ptrdiff_t>(start), target.Collapsed.begin() + static_cast<std::ptrdiff_t>(end));
            piece.Sum();
            pieces.push_back(std::move(piece));
        }
        const auto where = m_blocks.begin() + static_cast<std::ptrdiff_t>(at.Block);
        m_blocks.erase(where);
        m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(at.Block), std::make_move_iterator(pieces.begin()),
            std::make_move_iterator(pieces.end()));
    } else {
        target.Sum();
    }
    std::erase_if(m_blocks, [](const Block& b) { return b.Heights.empty(); });
    m_lineCount += inserted - removed;
    RebuildTrees();
}

} // namespace Velkaris::TextEdit
