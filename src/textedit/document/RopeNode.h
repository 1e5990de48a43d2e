#pragma once

// Internal: the nodes of TextRope. Only TextRope.cpp and the rope's tests include this.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Velkaris::TextEdit::Detail {

// Longest chunk: positions inside a chunk fit 16 bits.
inline constexpr int kChunkMax = 32768;
// Chunks up to this length are copied when a short text is inserted into them or a
// range is removed from them, and two neighbouring leaves this short are joined into one,
// so typing and deleting do not fragment the tree into one-character leaves.
inline constexpr int kSmallLeaf = 1024;

// Immutable storage: a range of a shared QString buffer and the positions of its LFs.
struct TextChunk
{
    QString storage;              // keeps the buffer alive; never modified
    const QChar* data = nullptr;  // first unit of this chunk inside storage
    int length = 0;
    std::vector<std::uint16_t> breaks; // ascending LF positions relative to data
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

    bool IsLeaf() const noexcept { return chunk != nullptr; }
};

using NodePtr = std::shared_ptr<const RopeNode>;

} // namespace Velkaris::TextEdit::Detail
