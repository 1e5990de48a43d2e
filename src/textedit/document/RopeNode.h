#pragma once

// Internal: the nodes of TextRope. Only TextRope.cpp and the rope's tests include this.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Velkaris::TextEdit::Detail {

// Longest piece a shared string or decoded block is cut into. Leaves this size keep the
// tree shallow (a 50 MiB text has about 13,000) while an edit can afford to copy one.
inline constexpr int kLeafSlice = 4096;
// An insertion or removal inside one leaf copies that leaf when the result stays within
// this length, instead of splitting it: random edits then never fragment the tree.
// Positions inside a chunk fit 16 bits.
inline constexpr int kCopyLimit = 8192;
// Two neighbouring leaves whose lengths add up to at most this are joined into one copy,
// and so is a sliver shorter than kSliver with its neighbour up to kCopyLimit.
inline constexpr int kMergeLimit = 2048;
inline constexpr int kSliver = 256;
// Texts up to this length are copied where that is cheaper than sharing: inserted texts,
// removed texts kept for undo (so that they pin no large chunk) and small appended blocks.
inline constexpr int kShortText = 1024;

static_assert(kLeafSlice <= kCopyLimit && kCopyLimit < 32768, "break entries hold a chunk position in 15 bits");

// One entry of a chunk's LF index: the LF's position in the chunk times two, plus one when
// the unit before it in the chunk is CR. Entries sort by position, and a line's delimiter
// length is known without touching the text.
inline constexpr std::uint16_t EncodeBreak(int position, bool afterCr) noexcept
{
    return static_cast<std::uint16_t>(position * 2 + (afterCr ? 1 : 0));
}
inline constexpr int BreakPosition(std::uint16_t entry) noexcept { return entry >> 1; }
inline constexpr bool BreakAfterCr(std::uint16_t entry) noexcept { return (entry & 1) != 0; }
// The key that sorts before every entry at `position` or later.
inline constexpr int BreakKey(int position) noexcept { return position * 2; }

// Immutable storage: a range of a shared QString buffer and the index of its LFs.
struct TextChunk
{
    QString storage;              // keeps the buffer alive; never modified
    const QChar* data = nullptr;  // first unit of this chunk inside storage
    int length = 0;               // at most kCopyLimit
    std::vector<std::uint16_t> breaks; // EncodeBreak entries, ascending
};

// A leaf is a slice [start, start + length) of one chunk; an inner node joins two
// subtrees (both non-null). Heights follow the AVL rule: siblings differ by at most one.
struct RopeNode
{
    std::shared_ptr<const RopeNode> left;
    std::shared_ptr<const RopeNode> right;
    std::shared_ptr<const TextChunk> chunk; // set on leaves only
    int start = 0;
    int length = 0;
    int breaks = 0; // LF count in this subtree
    int height = 0; // leaf 0
    // Copies of left->length and left->breaks on inner nodes: a descent decides its way
    // without touching the child it does not take.
    int leftLength = 0;
    int leftBreaks = 0;

    bool IsLeaf() const noexcept { return chunk != nullptr; }
};

using NodePtr = std::shared_ptr<const RopeNode>;

} // namespace Velkaris::TextEdit::Detail
