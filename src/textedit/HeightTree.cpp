/*
 * Keeps line heights in blocks and finds positions by combining a Fenwick search over the blocks
 * with a short step inside one block. Both trees are derived from the blocks: changing one height
 * adjusts the height tree in place, while folding and line count changes alter the blocks first
 * and then rebuild both trees. Between such a change and RebuildTrees the trees are stale, so
 * nothing may be looked up through them. Public line numbers start at 1, block and line indexes
 * inside at 0.
 */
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

// Isolates the lowest set bit, the number of items a Fenwick node covers: 12 (binary 1100) gives
// 4. Zero gives 0 and would stall a loop that steps by it, so the loops here start at 1 or stop at
// 0.
std::size_t LowBit(std::size_t i)
{
    return i & (~i + 1);
}

// Takes a 0-based item index, while nodes count from 1 and tree[0] stays unused. For item 4 of 8
// it updates nodes 5, 6 and 8, the ones whose range includes that item.
template <typename T>
void FenwickAdd(std::vector<T>& tree, std::size_t index, T delta)
{
    for (std::size_t i = index + 1; i < tree.size(); i += LowBit(i))
        tree[i] += delta;
}

// Sums the first `count` items by stepping down through disjoint ranges: for 7 it reads nodes 7, 6
// and 4.
template <typename T>
T FenwickPrefix(const std::vector<T>& tree, std::size_t count)
{
    T sum{};
    for (std::size_t i = count; i > 0; i -= LowBit(i))
        sum += tree[i];
    return sum;
}

// Builds in linear time: each node hands its sum to its parent. Ascending order matters, because a
// node must have received all its children's sums before it passes its own on.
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
    // The tree must have been built, if only for zero items, or this subtraction wraps around.
    // Items must not be negative, as the descent relies on sums that never decrease.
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

double HeightTree::Block::VisualPrefix(std::size_t count) const
{
    if (Uniform())
        return static_cast<double>(count) * Default;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += VisualHeight(i);
    return sum;
}

// Gives the block per-line arrays so that single lines can differ. An empty block has nothing to
// fill and still counts as uniform.
void HeightTree::Block::Materialize()
{
    if (!Uniform() || Count == 0)
        return;
    Heights.assign(Count, Default);
    Collapsed.assign(Count, 0);
}

// Must follow each direct change of Count or the arrays; it does not touch the trees.
void HeightTree::Block::Sum()
{
    VisualSum = VisualPrefix(Count);
}

void HeightTree::Reset(int lineCount, double defaultHeight)
{
    m_defaultHeight = defaultHeight;
    m_lineCount = std::max(0, lineCount);
    m_blocks.clear();
    // Blocks start half full, so one can take another 512 lines before it has to split. 1200 lines
    // give blocks of 512, 512 and 176.
    const int half = kMaxBlock / 2;
    for (int start = 0; start < m_lineCount; start += half) {
        const auto size = static_cast<std::size_t>(std::min(half, m_lineCount - start));
        Block block;
        block.Count = size;
        block.Default = defaultHeight;
        block.Sum();
        m_blocks.push_back(std::move(block));
    }
    RebuildTrees();
}

void HeightTree::RebuildTrees()
{
    FenwickBuild(m_heightTree, m_blocks.size(), [&](std::size_t i) { return m_blocks[i].VisualSum; });
    FenwickBuild(m_countTree, m_blocks.size(), [&](std::size_t i) { return static_cast<int>(m_blocks[i].Count); });
}

bool HeightTree::AllDefault() const
{
    return std::all_of(m_blocks.begin(), m_blocks.end(),
                       [&](const Block& block) { return block.Uniform() && block.Default == m_defaultHeight; });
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
    // Setting the default height on an unfolded line of a uniform block changes nothing, so the
    // block stays without arrays.
    if (block.Uniform() && height == block.Default && collapsed == 0)
        return;
    block.Materialize();
    const double before = block.VisualHeight(at.Index);
    block.Heights[at.Index] = height;
    block.Collapsed[at.Index] = collapsed;
    // Compares visual heights, not stored ones: measuring a collapsed line stores its height but
    // gives a delta of 0, and the sums stay as they are.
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
    return m_blocks[at.Block].Height(at.Index);
}

void HeightTree::SetHeight(int lineNumber, double height)
{
    CheckLine(lineNumber, m_lineCount);
    const Location at = Locate(lineNumber);
    SetVisual(at, height, m_blocks[at.Block].CollapsedAt(at.Index));
}

bool HeightTree::GetIsCollapsed(int lineNumber) const
{
    CheckLine(lineNumber, m_lineCount);
    const Location at = Locate(lineNumber);
    return m_blocks[at.Block].CollapsedAt(at.Index) != 0;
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
        // A uniform block that no section reaches stays uniform.
        bool reached = depth != 0;
        for (std::size_t i = 0; i < block.Count && !reached; ++i)
            reached = delta[line + i] != 0;
        // A block that already has arrays is processed even when no section reaches it, because
        // its old collapse counts must be overwritten with zeros.
        if (!reached && block.Uniform()) {
            line += block.Count;
            continue;
        }
        block.Materialize();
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
    return FenwickPrefix(m_heightTree, at.Block) + m_blocks[at.Block].VisualPrefix(at.Index);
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
        // A default height of 0 takes the other branch, which avoids dividing by zero.
        if (current.Uniform() && current.Default > 0) {
            if (remaining < current.VisualSum) {
                // The line whose extent [i * height, (i + 1) * height) holds what is left.
                auto i = static_cast<std::size_t>(remaining / current.Default);
                // The division may round to a neighbouring line, so the two loops correct the
                // index against the same products VisualPrefix uses for tops. With height 20, a
                // remainder of 50 gives index 2, which covers [40, 60).
                i = std::min(i, current.Count - 1);
                while (i > 0 && remaining < static_cast<double>(i) * current.Default)
                    --i;
                while (i + 1 < current.Count && remaining >= static_cast<double>(i + 1) * current.Default)
                    ++i;
                return line + static_cast<int>(i) + 1;
            }
            remaining -= current.VisualSum;
        } else {
            for (std::size_t i = 0; i < current.Count; ++i) {
                const double height = current.VisualHeight(i);
                if (height > 0 && remaining < height)
                    return line + static_cast<int>(i) + 1;
                remaining -= height;
            }
        }
        line += static_cast<int>(current.Count);
        remaining = std::max(0.0, remaining);
    }
    // Beyond the end: the last line that has a height.
    int end = m_lineCount;
    // Walks backwards with `end` as the number of the block's last line, passing over collapsed
    // lines; if no line has a height, the result is 1.
    for (std::size_t b = m_blocks.size(); b-- > 0;) {
        const Block& current = m_blocks[b];
        const int first = end - static_cast<int>(current.Count) + 1;
        for (std::size_t i = current.Count; i-- > 0;) {
            if (current.VisualHeight(i) > 0)
                return std::max(1, first + static_cast<int>(i));
        }
        end = first - 1;
    }
    return 1;
}

void HeightTree::ReplaceLines(int firstLine, int removed, int inserted)
{
    if (firstLine < 1 || removed < 0 || inserted < 0 || firstLine - 1 + removed > m_lineCount
        || (removed == 0 && firstLine > m_lineCount + 1))
        throw std::out_of_range("HeightTree: line range out of range");
    // With an equal count the blocks keep their shape: the lines only return to the default
    // height, and their collapse counts remain.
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
        // The smaller of the two neighbours' depths is used: 2 above and 1 below gives 1. At
        // either end of the document it stays 0.
        collapsed = std::min(m_blocks[before.Block].CollapsedAt(before.Index), m_blocks[after.Block].CollapsedAt(after.Index));
    }
    if (m_blocks.empty()) {
        m_blocks.emplace_back();
        m_blocks.back().Default = m_defaultHeight;
    }
    // Where the change starts (the end of the last block when appending).
    Location at = firstLine <= m_lineCount ? Locate(firstLine) : Location{m_blocks.size() - 1, m_blocks.back().Count};

    // Remove, block by block from the start.
    int left = removed;
    std::size_t block = at.Block;
    std::size_t index = at.Index;
    while (left > 0) {
        Block& current = m_blocks[block];
        const int take = std::min(left, static_cast<int>(current.Count - index));
        if (!current.Uniform()) {
            const auto from = static_cast<std::ptrdiff_t>(index);
            current.Heights.erase(current.Heights.begin() + from, current.Heights.begin() + from + take);
            current.Collapsed.erase(current.Collapsed.begin() + from, current.Collapsed.begin() + from + take);
        }
        current.Count -= static_cast<std::size_t>(take);
        current.Sum();
        left -= take;
        ++block;
        index = 0;
    }

    // Insert into the start block, then split it while it is too large.
    Block& target = m_blocks[at.Block];
    const std::size_t position = std::min(at.Index, target.Count);
    if (collapsed != 0 || target.Default != m_defaultHeight)
        target.Materialize();
    // A uniform block needs no array work; raising Count is enough to add lines to it.
    if (!target.Uniform()) {
        const auto where = static_cast<std::ptrdiff_t>(position);
        target.Heights.insert(target.Heights.begin() + where, static_cast<std::size_t>(inserted), m_defaultHeight);
        target.Collapsed.insert(target.Collapsed.begin() + where, static_cast<std::size_t>(inserted), collapsed);
    }
    target.Count += static_cast<std::size_t>(inserted);
    if (target.Count > static_cast<std::size_t>(kMaxBlock)) {
        // The pieces are complete before the block is erased, since `target` refers into m_blocks
        // and is invalid afterwards. A block of 1100 lines becomes 512, 512 and 76.
        std::vector<Block> pieces;
        const std::size_t size = target.Count;
        const std::size_t half = kMaxBlock / 2;
        for (std::size_t start = 0; start < size; start += half) {
            const std::size_t end = std::min(size, start + half);
            Block piece;
            piece.Count = end - start;
            piece.Default = target.Default;
            if (!target.Uniform()) {
                const auto from = static_cast<std::ptrdiff_t>(start);
                const auto to = static_cast<std::ptrdiff_t>(end);
                piece.Heights.assign(target.Heights.begin() + from, target.Heights.begin() + to);
                piece.Collapsed.assign(target.Collapsed.begin() + from, target.Collapsed.begin() + to);
            }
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
    std::erase_if(m_blocks, [](const Block& b) { return b.Count == 0; });
    m_lineCount += inserted - removed;
    RebuildTrees();
}

} // namespace Velkaris::TextEdit
