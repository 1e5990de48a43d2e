/*
 * Keeps a text as an immutable AVL tree whose leaves are slices of shared chunks, with a null root
 * for the empty text. An edit builds new nodes along one path and shares the rest: short edits
 * copy a single leaf, others go through Split and Join, which restore the balance. Each node
 * carries the length and LF count of its subtree, so offsets and line numbers are found by one
 * descent and then a binary search in a chunk's LF index. The builder only collects leaves and
 * makes the tree in one go at the end.
 */
#include "textedit/document/TextRope.h"

#include "textedit/document/RopeNode.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Velkaris::TextEdit {

using Detail::kCopyLimit;
using Detail::kLeafSlice;
using Detail::kMergeLimit;
using Detail::kShortText;
using Detail::kSliver;
using Detail::BreakAfterCr;
using Detail::BreakKey;
using Detail::EncodeBreak;
using Detail::NodePtr;
using Detail::RopeNode;
using Detail::TextChunk;

namespace {

constexpr char16_t kLineFeed = u'\n';

void ThrowOutOfRange(const char* what)
{
    throw std::out_of_range(std::string("TextRope: ") + what + " outside the text");
}

// Compares with total - length because offset + length could overflow. In a text of 10 units,
// offset 8 with length 3 fails as 8 > 7, while offset 10 with length 0 passes: an empty range at
// the end is valid.
void CheckRange(int offset, int length, int total)
{
    if (offset < 0 || length < 0 || offset > total - length)
        ThrowOutOfRange("range");
}

// The end of the text is a valid offset, being where text is appended.
void CheckOffset(int offset, int total)
{
    if (offset < 0 || offset > total)
        ThrowOutOfRange("offset");
}

// Appends an entry for every LF in data[0, length) to `breaks` (see EncodeBreak).
void IndexLineFeeds(const QChar* data, int length, std::vector<std::uint16_t>& breaks)
{
    const auto* units = reinterpret_cast<const char16_t*>(data);
    int i = 0;
#if defined(__SSE2__)
    // Tests eight units at a time. The loads are unaligned because a chunk may begin anywhere in
    // its buffer.
    const __m128i lf = _mm_set1_epi16(static_cast<short>(kLineFeed));
    for (; i + 8 <= length; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, lf)));
        while (mask != 0) {
            // The mask has two bits for each 16-bit unit. An LF in unit 3 of the block sets bits 6
            // and 7: the lowest is 6, 6 / 2 gives unit 3, and 3u << 6 clears both before the next
            // search.
            const int bit = __builtin_ctz(mask);
            const int at = i + bit / 2;
            // An LF in the chunk's first unit gets no flag, even if the text before the chunk ends
            // in CR. LineAt allows for this.
            breaks.push_back(EncodeBreak(at, at > 0 && units[at - 1] == u'\r'));
            mask &= ~(3u << bit);
        }
    }
#endif
    // Takes the last units, fewer than eight, or the whole text when there is no SSE2.
    for (; i < length; ++i) {
        if (units[i] == kLineFeed)
            breaks.push_back(EncodeBreak(i, i > 0 && units[i - 1] == u'\r'));
    }
}

// The caller guarantees that the range lies inside `storage` and that its length fits the 15-bit
// positions of the index.
std::shared_ptr<const TextChunk> MakeChunk(const QString& storage, qsizetype begin, int length)
{
    auto chunk = std::make_shared<TextChunk>();
    chunk->storage = storage;
    // Points into the chunk's own QString, which shares the caller's buffer and keeps it alive.
    // constData is needed because data() would detach and copy the whole buffer.
    chunk->data = chunk->storage.constData() + begin;
    chunk->length = length;
    IndexLineFeeds(chunk->data, length, chunk->breaks);
    return chunk;
}

// Counts by two binary searches. Start 4 and length 3 give the keys 8 and 14: an LF at 6 after a
// CR is entry 13 and counts, while an LF at 7 is 14 or 15 and does not.
int BreaksIn(const TextChunk& chunk, int start, int length)
{
    const auto begin = std::lower_bound(chunk.breaks.begin(), chunk.breaks.end(), BreakKey(start));
    const auto end = std::lower_bound(begin, chunk.breaks.end(), BreakKey(start + length));
    return static_cast<int>(end - begin);
}

int Height(const NodePtr& node) noexcept { return node ? node->height : -1; }

NodePtr MakeLeaf(std::shared_ptr<const TextChunk> chunk, int start, int length)
{
    auto leaf = std::make_shared<RopeNode>();
    // Counted before the chunk pointer is moved away below. A leaf over its whole chunk needs no
    // search.
    leaf->breaks = (start == 0 && length == chunk->length) ? static_cast<int>(chunk->breaks.size())
                                                           : BreaksIn(*chunk, start, length);
    leaf->chunk = std::move(chunk);
    leaf->start = start;
    leaf->length = length;
    return leaf;
}

NodePtr LeafOfString(const QString& text)
{
    return MakeLeaf(MakeChunk(text, 0, static_cast<int>(text.size())), 0, static_cast<int>(text.size()));
}

// Both children must be non-null, with heights at most one apart; nothing is checked or rebalanced
// here. The sums are taken before the pointers are moved.
NodePtr MakeNode(NodePtr left, NodePtr right)
{
    auto node = std::make_shared<RopeNode>();
    node->length = left->length + right->length;
    node->breaks = left->breaks + right->breaks;
    node->height = std::max(left->height, right->height) + 1;
    node->leftLength = left->length;
    node->leftBreaks = left->breaks;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
}

QStringView LeafView(const RopeNode& leaf)
{
    return QStringView(leaf.chunk->data + leaf.start, leaf.length);
}

// Joins two subtrees whose heights differ by at most two (AVL rotation).
NodePtr Balance(const NodePtr& l, const NodePtr& r)
{
    // Neither side is null, so a side that is two higher has height 2 or more and is an inner
    // node. When its inner child is the taller one, that child has height 1 or more and can be
    // taken apart as well.
    const int hl = Height(l);
    const int hr = Height(r);
    if (hl > hr + 1) {
        // Single rotation. With l at 3, r at 1 and both children of l at 2, the new right node has
        // height 3 beside l->left at 2, which is within the rule.
        if (Height(l->left) >= Height(l->right))
            return MakeNode(l->left, MakeNode(l->right, r));
        // Double rotation, for when the inner child is the taller: a single one would leave it,
        // one level deeper, two levels above l->left.
        return MakeNode(MakeNode(l->left, l->right->left), MakeNode(l->right->right, r));
    }
    if (hr > hl + 1) {
        if (Height(r->right) >= Height(r->left))
            return MakeNode(MakeNode(l, r->left), r->right);
        return MakeNode(MakeNode(l, r->left->left), MakeNode(r->left->right, r->right));
    }
    return MakeNode(l, r);
}

// Concatenation in O(|height(a) - height(b)|).
NodePtr Join(const NodePtr& a, const NodePtr& b)
{
    // Null stands for an empty text, so the results of Split can be passed on unchecked.
    if (!a)
        return b;
    if (!b)
        return a;
    // Two short leaves, or a sliver beside a leaf that can still be copied, become one.
    if (a->IsLeaf() && b->IsLeaf()
        && (a->length + b->length <= kMergeLimit
            || (std::min(a->length, b->length) < kSliver && a->length + b->length <= kCopyLimit))) {
        // Leaves of 1000 and 900 units are merged, as are 100 and 5000 (a sliver), but 300 and
        // 4000 stay apart. The merged text is indexed anew, so a CR ending `a` and an LF starting
        // `b` are now seen as a pair.
        QString merged;
        merged.reserve(a->length + b->length);
        merged.append(LeafView(*a)).append(LeafView(*b));
        return LeafOfString(merged);
    }
    // Goes down the facing edge of the taller tree until the heights are within one, joins there,
    // and rebalances on the way back up. Each step adds at most one level, which is why Balance
    // never meets a difference above two.
    if (a->height > b->height + 1)
        return Balance(a->left, Join(a->right, b));
    if (b->height > a->height + 1)
        return Balance(Join(a, b->left), b->right);
    return MakeNode(a, b);
}

// Returns the text before `at` and the text from `at` on, either one null when empty. The original
// tree is untouched and both results are balanced, since the parts are put together by Join.
std::pair<NodePtr, NodePtr> Split(const NodePtr& node, int at)
{
    if (!node)
        return {};
    if (at <= 0)
        return {nullptr, node};
    if (at >= node->length)
        return {node, nullptr};
    // Both halves are slices of the same chunk, so no text is copied. The cut may fall between a
    // CR and its LF.
    if (node->IsLeaf())
        return {MakeLeaf(node->chunk, node->start, at), MakeLeaf(node->chunk, node->start + at, node->length - at)};
    const int leftLength = node->left->length;
    if (at == leftLength)
        return {node->left, node->right};
    // With 10 units on the left and 20 on the right, a cut at 4 splits the left child into 4 and
    // 6, and the 6 are joined to the right child to give 26. A cut at 14 splits the right child at
    // 4.
    if (at < leftLength) {
        auto [a, b] = Split(node->left, at);
        return {std::move(a), Join(b, node->right)};
    }
    auto [a, b] = Split(node->right, at - leftLength);
    return {Join(node->left, a), std::move(b)};
}

// A copy of the leaf with `removed` units at `offset` replaced by `inserted`. The new
// chunk's LF index is derived from the leaf's own, so only the inserted text is scanned.
NodePtr EditedLeafCopy(const RopeNode& leaf, int offset, int removed, QStringView inserted)
{
    const QStringView view = LeafView(leaf);
    const int length = leaf.length - removed + static_cast<int>(inserted.size());
    QString text(length, Qt::Uninitialized);
    QChar* target = text.data();
    // Copies `count` units and moves the target on, so the three calls below lay the parts end to
    // end.
    auto copy = [&target](const QChar* source, qsizetype count) {
        if (count > 0) // an empty view may have no data at all
            std::memcpy(static_cast<void*>(target), source, static_cast<std::size_t>(count) * sizeof(QChar));
        target += count;
    };
    copy(view.data(), offset);
    copy(inserted.data(), inserted.size());
    copy(view.data() + offset + removed, leaf.length - offset - removed);

    auto chunk = std::make_shared<TextChunk>();
    chunk->storage = text;
    chunk->data = chunk->storage.constData();
    chunk->length = length;
    const auto& old = leaf.chunk->breaks;
    // The chunk may be larger than the leaf; only the entries between these two bounds belong to
    // it.
    auto it = std::lower_bound(old.begin(), old.end(), BreakKey(leaf.start));
    const auto end = std::lower_bound(it, old.end(), BreakKey(leaf.start + leaf.length));
    auto& breaks = chunk->breaks;
    breaks.reserve(static_cast<std::size_t>(leaf.breaks) + 4);
    // LFs before the edit only lose the leaf's start, as the new chunk begins at 0. The false
    // flags here and below are placeholders until the last loop.
    for (; it != end && Detail::BreakPosition(*it) < leaf.start + offset; ++it)
        breaks.push_back(EncodeBreak(Detail::BreakPosition(*it) - leaf.start, false));
    const std::size_t firstInserted = breaks.size();
    IndexLineFeeds(inserted.data(), static_cast<int>(inserted.size()), breaks);
    // IndexLineFeeds counted from the start of the inserted text, so its entries are moved to
    // where that text now lies.
    for (std::size_t i = firstInserted; i < breaks.size(); ++i)
        breaks[i] = EncodeBreak(Detail::BreakPosition(breaks[i]) + offset, false);
    // With a leaf starting at 100, 2 units removed and 5 inserted, the shift is 5 - 2 - 100 = -97:
    // an LF at chunk position 120, behind the edit, moves to 23. LFs inside the removed range are
    // dropped by the test below. The three runs are added in text order, which keeps the index
    // sorted.
    const int shift = static_cast<int>(inserted.size()) - removed - leaf.start;
    for (; it != end; ++it) {
        if (Detail::BreakPosition(*it) >= leaf.start + offset + removed)
            breaks.push_back(EncodeBreak(Detail::BreakPosition(*it) + shift, false));
    }
    // The CR flags, read from the new text while it is still in the cache.
    const QChar* units = chunk->data;
    // The edit can part a CR from its LF or bring the two together, so no old flag is carried
    // over.
    for (auto& entry : breaks) {
        const int at = Detail::BreakPosition(entry);
        entry = EncodeBreak(at, at > 0 && units[at - 1] == u'\r');
    }
    return MakeLeaf(std::move(chunk), 0, length);
}

// Inserts by copying into the small leaf that holds (or ends at) the offset; null when
// that leaf would grow beyond kCopyLimit. Heights do not change, so no rebalancing.
NodePtr InsertIntoSmallLeaf(const NodePtr& node, int offset, QStringView text)
{
    if (node->IsLeaf()) {
        // A null result is not an error: it passes up to Inserted, which then splits the tree
        // instead.
        if (node->length + text.size() > kCopyLimit)
            return nullptr;
        return EditedLeafCopy(*node, offset, 0, text);
    }
    const int leftLength = node->left->length;
    // An offset between two children fits both: the end of the left one is tried first, then the
    // start of the right one. If the left leaf holds 8000 units, 500 more exceed 8192 and the
    // right leaf gets its chance at offset 0.
    if (offset <= leftLength) {
        if (NodePtr left = InsertIntoSmallLeaf(node->left, offset, text))
            return MakeNode(std::move(left), node->right);
        // Strictly inside the left child no other leaf can take the text.
        if (offset < leftLength)
            return nullptr;
    }
    if (NodePtr right = InsertIntoSmallLeaf(node->right, offset - leftLength, text))
        return MakeNode(node->left, std::move(right));
    return nullptr;
}

// Removes a range lying inside one small leaf by copying that leaf; null otherwise.
NodePtr RemoveFromSmallLeaf(const NodePtr& node, int offset, int length)
{
    if (node->IsLeaf()) {
        // Removing the whole leaf would leave an empty one, which the tree does not allow, so that
        // case is left to Split.
        if (node->length > kCopyLimit || length >= node->length)
            return nullptr;
        return EditedLeafCopy(*node, offset, length, QStringView());
    }
    const int leftLength = node->left->length;
    // A range crossing the border between the children matches neither test: with 10 units on the
    // left, 5 units at offset 8 give null.
    if (offset + length <= leftLength) {
        if (NodePtr left = RemoveFromSmallLeaf(node->left, offset, length))
            return MakeNode(std::move(left), node->right);
        return nullptr;
    }
    if (offset >= leftLength) {
        if (NodePtr right = RemoveFromSmallLeaf(node->right, offset - leftLength, length))
            return MakeNode(node->left, std::move(right));
    }
    return nullptr;
}

// Builds a tree over leaves[begin, end). Halving the count keeps sibling heights within one
// without rotations: five leaves become 2 and 3, with heights 1 and 2.
NodePtr BuildBalanced(const std::vector<NodePtr>& leaves, std::size_t begin, std::size_t end)
{
    if (begin == end)
        return nullptr;
    if (end - begin == 1)
        return leaves[begin];
    const std::size_t middle = begin + (end - begin) / 2;
    return MakeNode(BuildBalanced(leaves, begin, middle), BuildBalanced(leaves, middle, end));
}

// Cuts the range into pieces of at most kLeafSlice, each a chunk of its own on the same buffer:
// 10,000 units give 4096, 4096 and 1808. An empty range adds nothing, so no leaf is ever empty.
void AppendSharedLeaves(std::vector<NodePtr>& leaves, const QString& storage, qsizetype begin, qsizetype length)
{
    while (length > 0) {
        const int piece = static_cast<int>(std::min<qsizetype>(length, kLeafSlice));
        leaves.push_back(MakeLeaf(MakeChunk(storage, begin, piece), 0, piece));
        begin += piece;
        length -= piece;
    }
}

// Recurses into left children and loops into right ones. With 10 units on the left, 5 units at
// offset 8 copy 2 from there, and the right child continues with offset 0 and length 3. The caller
// has checked the range.
void CopyRange(const RopeNode* node, int offset, int length, QChar* target)
{
    while (length > 0) {
        if (node->IsLeaf()) {
            std::memcpy(static_cast<void*>(target), node->chunk->data + node->start + offset,
                        static_cast<std::size_t>(length) * sizeof(QChar));
            return;
        }
        const int leftLength = node->left->length;
        if (offset < leftLength) {
            const int count = std::min(length, leftLength - offset);
            CopyRange(node->left.get(), offset, count, target);
            target += count;
            length -= count;
            offset = 0;
        } else {
            offset -= leftLength;
        }
        node = node->right.get();
    }
}

// The same walk as CopyRange, but it hands out views into the chunks, in text order and without
// copying. They are valid only while something holds those chunks. False from the visitor ends the
// walk and is returned.
bool VisitRange(const RopeNode* node, int offset, int length, const std::function<bool(QStringView)>& visit)
{
    while (length > 0) {
        if (node->IsLeaf())
            return visit(QStringView(node->chunk->data + node->start + offset, length));
        const int leftLength = node->left->length;
        if (offset < leftLength) {
            const int count = std::min(length, leftLength - offset);
            if (!VisitRange(node->left.get(), offset, count, visit))
                return false;
            length -= count;
            offset = 0;
        } else {
            offset -= leftLength;
        }
        node = node->right.get();
    }
    return true;
}

// Position of the k-th LF (1-based k <= breaks).
int PositionOfBreak(const RopeNode* node, int k)
{
    int position = 0;
    while (!node->IsLeaf()) {
        if (k <= node->leftBreaks) {
            node = node->left.get();
        } else {
            // Going right skips the left child's LFs and units: with 3 LFs and 100 units on the
            // left, the fifth LF is the second one on the right, counted from position 100.
            k -= node->leftBreaks;
            position += node->leftLength;
            node = node->right.get();
        }
    }
    const auto& breaks = node->chunk->breaks;
    // The chunk's index may hold LFs before this slice, so counting begins at the slice's first.
    // If the slice starts at 40 and the LF is at chunk position 60, the result is 100 + 60 - 40 =
    // 120.
    const auto first = std::lower_bound(breaks.begin(), breaks.end(), BreakKey(node->start));
    return position + Detail::BreakPosition(*(first + (k - 1))) - node->start;
}

// The offset must be below the text's length; it is not checked here.
QChar CharAt(const RopeNode* node, int offset)
{
    while (!node->IsLeaf()) {
        if (offset < node->leftLength) {
            node = node->left.get();
        } else {
            offset -= node->leftLength;
            node = node->right.get();
        }
    }
    return node->chunk->data[node->start + offset];
}

const RopeNode* LeftmostLeaf(const RopeNode* node)
{
    while (!node->IsLeaf())
        node = node->left.get();
    return node;
}

// Walks the tree and checks the balance, the cached sums and the leaf ranges, stopping at the
// first mismatch. Leaves are checked against their chunk's LF index, not against the text itself.
bool CheckNode(const RopeNode* node)
{
    if (node->IsLeaf()) {
        return node->height == 0 && node->length > 0 && node->start >= 0
            && node->start + node->length <= node->chunk->length
            && node->breaks == BreaksIn(*node->chunk, node->start, node->length);
    }
    if (!node->left || !node->right)
        return false;
    if (std::abs(node->left->height - node->right->height) > 1)
        return false;
    return node->height == std::max(node->left->height, node->right->height) + 1
        && node->leftLength == node->left->length && node->leftBreaks == node->left->breaks
        && node->length == node->left->length + node->right->length
        && node->breaks == node->left->breaks + node->right->breaks && CheckNode(node->left.get())
        && CheckNode(node->right.get());
}

} // namespace

// ---- TextRope ----

TextRope::TextRope(const QString& text)
{
    // The leaves share the buffer of `text`, so only the LF scan takes time in proportion to its
    // length. An empty text yields no leaves and a null root.
    if (text.size() > INT_MAX)
        throw std::length_error("TextRope: text longer than INT_MAX units");
    std::vector<NodePtr> leaves;
    leaves.reserve(static_cast<std::size_t>(text.size() / kLeafSlice + 1));
    AppendSharedLeaves(leaves, text, 0, text.size());
    m_root = BuildBalanced(leaves, 0, leaves.size());
}

int TextRope::TextLength() const noexcept { return m_root ? m_root->length : 0; }

// Only LFs end a line, so n of them make n + 1 lines. A text ending in LF has an empty last line,
// and the empty text has one line.
int TextRope::LineCount() const noexcept { return m_root ? m_root->breaks + 1 : 1; }

bool TextRope::CheckInvariants() const { return !m_root || CheckNode(m_root.get()); }

QChar TextRope::GetCharAt(int offset) const
{
    // The end is not a valid offset here, unlike for insertions. This also turns away the empty
    // rope, whose root is null.
    if (offset < 0 || offset >= TextLength())
        ThrowOutOfRange("offset");
    return CharAt(m_root.get(), offset);
}

QString TextRope::Text() const
{
    if (!m_root)
        return {};
    // An untouched string (or its slices, in order): hand out the original buffer.
    const QString& storage = LeftmostLeaf(m_root.get())->chunk->storage;
    // Equal lengths alone prove little, as an edited text can match by chance. Every piece must
    // also start exactly where the previous one ended in this buffer; the first that does not ends
    // the check, and the text is copied.
    if (storage.size() == m_root->length) {
        const QChar* expected = storage.constData();
        const bool contiguous = VisitRange(m_root.get(), 0, m_root->length, [&expected](QStringView piece) {
            if (piece.data() != expected)
                return false;
            expected += piece.size();
            return true;
        });
        if (contiguous)
            return storage;
    }
    return GetText(0, m_root->length);
}

QString TextRope::GetText(int offset, int length) const
{
    CheckRange(offset, length, TextLength());
    if (length == 0)
        return {};
    QString text(length, Qt::Uninitialized);
    CopyRange(m_root.get(), offset, length, text.data());
    return text;
}

void TextRope::CopyTo(int offset, int length, QChar* target) const
{
    CheckRange(offset, length, TextLength());
    if (length > 0)
        CopyRange(m_root.get(), offset, length, target);
}

bool TextRope::ForEachPiece(int offset, int length, const std::function<bool(QStringView)>& visit) const
{
    CheckRange(offset, length, TextLength());
    return length == 0 || VisitRange(m_root.get(), offset, length, visit);
}

// The result shares the chunks of this rope, so even a short range keeps their whole buffers
// alive.
TextRope TextRope::GetRange(int offset, int length) const
{
    CheckRange(offset, length, TextLength());
    if (length == 0)
        return {};
    if (offset == 0 && length == TextLength())
        return *this;
    auto [head, rest] = Split(m_root, offset);
    // `rest` begins at the offset, so its first `length` units are the range.
    return TextRope(Split(rest, length).first);
}

// Splits at the offset and joins the three parts. Any of them may be null when the insertion is at
// an end of the text or the rope is empty.
TextRope TextRope::Inserted(int offset, const TextRope& text) const
{
    CheckOffset(offset, TextLength());
    if (text.TextLength() > INT_MAX - TextLength())
        throw std::length_error("TextRope: text would exceed INT_MAX units");
    if (text.IsEmpty())
        return *this;
    auto [head, tail] = Split(m_root, offset);
    return TextRope(Join(Join(head, text.m_root), tail));
}

TextRope TextRope::Inserted(int offset, QStringView text) const
{
    CheckOffset(offset, TextLength());
    if (text.isEmpty())
        return *this;
    // A short text first tries to go into an existing leaf, which keeps typing from adding nodes.
    if (m_root && text.size() <= kShortText) {
        if (NodePtr root = InsertIntoSmallLeaf(m_root, offset, text))
            return TextRope(std::move(root));
    }
    // The view does not own its text, so it is copied before the rope takes it.
    return Inserted(offset, TextRope(text.toString()));
}

TextRope TextRope::Removed(int offset, int length) const
{
    CheckRange(offset, length, TextLength());
    if (length == 0)
        return *this;
    // The length is above 0 and the range was checked, so the root cannot be null here.
    if (NodePtr root = RemoveFromSmallLeaf(m_root, offset, length))
        return TextRope(std::move(root));
    // Cuts away the text before the range, then the range itself. Join may merge the leaves that
    // meet where it was.
    auto [head, rest] = Split(m_root, offset);
    return TextRope(Join(head, Split(rest, length).second));
}

// The offset stays valid after the removal, since it is at most the length of what remains.
TextRope TextRope::Replaced(int offset, int length, const TextRope& text) const
{
    return Removed(offset, length).Inserted(offset, text);
}

TextRope TextRope::Concat(const TextRope& left, const TextRope& right)
{
    if (right.TextLength() > INT_MAX - left.TextLength())
        throw std::length_error("TextRope: text would exceed INT_MAX units");
    return TextRope(Join(left.m_root, right.m_root));
}

// A leaf found by a descent, with where it sits in the whole text.
struct Detail::LeafHit
{
    // A raw pointer: the hit is usable only while the rope that was searched keeps its root.
    const RopeNode* leaf = nullptr;
    int position = 0;     // text offset of the leaf's first unit
    int breaksBefore = 0; // LFs before the leaf
    int firstBreak = 0;   // index of the leaf's first LF in its chunk's break list

    std::uint16_t Entry(int i) const { return leaf->chunk->breaks[static_cast<std::size_t>(firstBreak + i)]; }
    // Text offset of the leaf's i-th LF (0-based within the leaf).
    int BreakPosition(int i) const { return position + Detail::BreakPosition(Entry(i)) - leaf->start; }
};

namespace {

using Detail::LeafHit;

// Finds where the leaf's own LFs begin in the index of its chunk, which may start earlier than the
// leaf.
LeafHit Finish(LeafHit hit)
{
    const auto& breaks = hit.leaf->chunk->breaks;
    hit.firstBreak =
        static_cast<int>(std::lower_bound(breaks.begin(), breaks.end(), BreakKey(hit.leaf->start)) - breaks.begin());
    return hit;
}

// The leaf holding the offset; the text's end lands in the last leaf.
LeafHit FindLeafByOffset(const RopeNode* node, int offset)
{
    LeafHit hit;
    while (!node->IsLeaf()) {
        // An offset on the border goes right, to the leaf whose first unit it is. `position` is
        // the text offset where the current subtree starts.
        if (offset - hit.position < node->leftLength) {
            node = node->left.get();
        } else {
            hit.position += node->leftLength;
            hit.breaksBefore += node->leftBreaks;
            node = node->right.get();
        }
    }
    hit.leaf = node;
    return Finish(hit);
}

// The leaf holding the k-th LF (1-based).
LeafHit FindLeafByBreak(const RopeNode* node, int k)
{
    LeafHit hit;
    while (!node->IsLeaf()) {
        // Here equality goes left: if the left child has 3 LFs, the third is its last.
        if (k - hit.breaksBefore <= node->leftBreaks) {
            node = node->left.get();
        } else {
            hit.position += node->leftLength;
            hit.breaksBefore += node->leftBreaks;
            node = node->right.get();
        }
    }
    hit.leaf = node;
    return Finish(hit);
}

} // namespace

// Builds the line from its start and the leaf `hit`, in which the line's own LF, when it
// has one, is the leaf's `next`-th LF or lies beyond the leaf.
DocumentLine TextRope::LineAt(int number, int start, const LeafHit& hit, int next) const
{
    const RopeNode* root = m_root.get();
    // The last line has no LF: it runs to the end of the text and its delimiter is 0, even if it
    // ends in a lone CR.
    if (number == root->breaks + 1)
        return DocumentLine(*this, number, start, root->length - start, 0);
    int lineFeed = 0;
    int afterCr = -1; // unknown
    if (next < hit.leaf->breaks) {
        lineFeed = hit.BreakPosition(next);
        // The flag speaks of the unit before the LF in the chunk, which is this line's
        // only when the LF is not the leaf's first unit.
        if (lineFeed > hit.position)
            afterCr = BreakAfterCr(hit.Entry(next)) ? 1 : 0;
    } else {
        // The line runs on past this leaf. Line n ends at the n-th LF of the text, so that one is
        // looked up from the root.
        lineFeed = PositionOfBreak(root, number);
    }
    int delimiter = 1;
    // An LF right at the line's start has no unit of this line before it. The test also keeps the
    // lookup below from reading before the text.
    if (lineFeed > start) {
        // Reached when the LF starts its leaf or lies in a later one; the unit before it may then
        // be in another chunk.
        if (afterCr < 0)
            afterCr = CharAt(root, lineFeed - 1) == u'\r' ? 1 : 0;
        delimiter += afterCr;
    }
    return DocumentLine(*this, number, start, lineFeed - start + 1, delimiter);
}

DocumentLine TextRope::GetLineByNumber(int number) const
{
    const int lineCount = LineCount();
    if (number < 1 || number > lineCount)
        throw std::out_of_range("TextRope: line number outside the text");
    if (!m_root)
        return DocumentLine(*this, 1, 0, 0, 0);
    if (number == 1) {
        const LeafHit hit = FindLeafByOffset(m_root.get(), 0);
        return LineAt(1, 0, hit, 0);
    }
    // The LF ending the previous line; this line's LF is usually the next one in that leaf.
    const LeafHit hit = FindLeafByBreak(m_root.get(), number - 1);
    const int index = number - 1 - hit.breaksBefore - 1;
    return LineAt(number, hit.BreakPosition(index) + 1, hit, index + 1);
}

DocumentLine TextRope::GetLineByOffset(int offset) const
{
    CheckOffset(offset, TextLength());
    if (!m_root)
        return DocumentLine(*this, 1, 0, 0, 0);
    const LeafHit hit = FindLeafByOffset(m_root.get(), offset);
    const auto& breaks = hit.leaf->chunk->breaks;
    const auto first = breaks.begin() + hit.firstBreak;
    // LFs of this leaf before the offset.
    const int before = static_cast<int>(
        std::lower_bound(first, first + hit.leaf->breaks, BreakKey(hit.leaf->start + (offset - hit.position))) - first);
    const int number = hit.breaksBefore + before + 1;
    int start = 0;
    // The previous LF is either in this leaf or, when none lies before the offset here, in an
    // earlier one found from the root. Without either, the line starts the text at 0.
    if (before > 0)
        start = hit.BreakPosition(before - 1) + 1;
    else if (number > 1)
        start = PositionOfBreak(m_root.get(), number - 1) + 1;
    return LineAt(number, start, hit, before);
}

TextReader TextRope::CreateReader() const { return TextReader(*this, 0, TextLength()); }

TextReader TextRope::CreateReader(int offset, int length) const
{
    CheckRange(offset, length, TextLength());
    return TextReader(*this, offset, offset + length);
}

bool TextRope::ContentEquals(const TextRope& other) const
{
    if (IsSameAs(other))
        return true;
    if (TextLength() != other.TextLength())
        return false;
    // Equal texts may be cut into pieces differently, so each piece is compared with the same
    // range of the other rope. A piece of 4096 against leaves of 2000 and 3096 is checked as 2000
    // and then 2096 units.
    int position = 0;
    return ForEachPiece(0, TextLength(), [&](QStringView piece) {
        const int size = static_cast<int>(piece.size());
        QStringView rest = piece;
        const bool equal = other.ForEachPiece(position, size, [&rest](QStringView theirs) {
            if (theirs != rest.left(theirs.size()))
                return false;
            rest = rest.mid(theirs.size());
            return true;
        });
        position += size;
        // False stops the outer walk at the first difference.
        return equal;
    });
}

// ---- DocumentLine ----

std::optional<DocumentLine> DocumentLine::NextLine() const
{
    // Looks the line up in the rope held by this line, not in a document that may have moved on.
    // The last line, or a number below 1, has no next line.
    if (m_number < 1 || m_number >= m_text.LineCount())
        return std::nullopt;
    return m_text.GetLineByNumber(m_number + 1);
}

std::optional<DocumentLine> DocumentLine::PreviousLine() const
{
    if (m_number <= 1)
        return std::nullopt;
    return m_text.GetLineByNumber(m_number - 1);
}

// ---- TextReader ----

int TextReader::Read(QChar* buffer, int count)
{
    // A negative count reads nothing, and one beyond the end is cut to what remains, so 0 comes
    // back at the end.
    const int n = std::clamp(count, 0, Remaining());
    if (n > 0) {
        m_text.CopyTo(m_position, n, buffer);
        m_position += n;
    }
    return n;
}

// The unit is returned as 0 to 65535, so -1 can only mean the end. Units outside the basic plane
// come as two surrogates, one for each read.
int TextReader::Peek() const { return m_position < m_end ? m_text.GetCharAt(m_position).unicode() : -1; }

int TextReader::Read()
{
    // At the end the position stays put, so further reads keep returning -1.
    const int unit = Peek();
    if (unit >= 0)
        ++m_position;
    return unit;
}

QString TextReader::ReadToEnd()
{
    QString rest = m_text.GetText(m_position, Remaining());
    m_position = m_end;
    return rest;
}

// ---- TextRopeBuilder ----

struct TextRopeBuilder::Leaves
{
    std::vector<NodePtr> items;
};

TextRopeBuilder::TextRopeBuilder() : m_leaves(std::make_unique<Leaves>()) {}

// Defined here because destroying the unique_ptr needs the complete Leaves type.
TextRopeBuilder::~TextRopeBuilder() = default;

void TextRopeBuilder::Append(const QString& block)
{
    // Short blocks are gathered in the pending buffer, so that many small appends do not become
    // many tiny leaves.
    if (block.size() < kShortText) {
        Append(QStringView(block));
        return;
    }
    if (block.size() > INT_MAX - m_length)
        throw std::length_error("TextRopeBuilder: text would exceed INT_MAX units");
    // The gathered text came before this block, so it must become leaves first to keep the text in
    // order.
    FlushPending();
    AddShared(block, 0, block.size());
    m_length += static_cast<int>(block.size());
}

void TextRopeBuilder::Append(QStringView block)
{
    if (block.size() > INT_MAX - m_length)
        throw std::length_error("TextRopeBuilder: text would exceed INT_MAX units");
    m_length += static_cast<int>(block.size());
    while (!block.isEmpty()) {
        if (m_pending.isEmpty())
            m_pending.reserve(kLeafSlice);
        // Never 0, because a full buffer is flushed at once. With 4000 units pending, a view of
        // 200 fills the last 96, and the other 104 start a new buffer.
        const qsizetype room = kLeafSlice - m_pending.size();
        m_pending.append(block.left(room));
        block = block.mid(std::min(room, block.size()));
        if (m_pending.size() == kLeafSlice)
            FlushPending();
    }
}

void TextRopeBuilder::FlushPending()
{
    if (m_pending.isEmpty())
        return;
    // Leaves m_pending empty for the next text, while the new leaf shares the old buffer instead
    // of copying it.
    const QString pending = std::exchange(m_pending, QString());
    AddShared(pending, 0, pending.size());
}

void TextRopeBuilder::AddShared(const QString& storage, qsizetype begin, qsizetype length)
{
    AppendSharedLeaves(m_leaves->items, storage, begin, length);
}

// Empties the builder, so it can be used for another text; the nodes live on through the returned
// root. With nothing appended the result is the empty rope.
TextRope TextRopeBuilder::Build()
{
    FlushPending();
    NodePtr root = BuildBalanced(m_leaves->items, 0, m_leaves->items.size());
    m_leaves->items.clear();
    m_length = 0;
    return TextRope(std::move(root));
}

} // namespace Velkaris::TextEdit
