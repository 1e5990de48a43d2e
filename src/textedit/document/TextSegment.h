#pragma once

// Ranges of a document that move with its edits (folded sections, tracked closing
// brackets, markers).
//
// How a segment [start, end) moves through a change (TextChange::GetNewOffset):
// - start maps with AfterInsertion, end with BeforeInsertion, and end never falls before
//   start; so text inserted exactly at either boundary stays outside the segment, text
//   inserted strictly inside it joins it, and a replacement of a range inside the segment
//   (its end included) stays inside;
// - a segment whose whole text is removed becomes empty where the change's inserted text
//   ends; it stays in its collection until removed;
// - an empty segment moves behind text inserted at its position.
// Segments are updated by the document after the text has changed and before its Changed
// event, so Changed handlers see segments already in their new places.
//
// A collection keeps its segments ordered by start offset. Following a change costs one
// pass over the segments (the mapping keeps their order); look-ups by start are binary
// searches, overlap queries scan the segments that start before the range's end. Meant for
// the thousands of segments of folding and bracket tracking, not for millions.

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

namespace Velkaris::TextEdit {

class TextDocument;
struct DocumentChangeEventArgs;
class TextSegmentCollectionBase;

class TextSegment
{
public:
    TextSegment() = default;
    TextSegment(int startOffset, int length);
    // Copies the offsets only: the copy belongs to no collection.
    TextSegment(const TextSegment& other) : m_start(other.m_start), m_length(other.m_length) {}
    TextSegment& operator=(const TextSegment& other);
    virtual ~TextSegment();

    int StartOffset() const noexcept { return m_start; }
    int Length() const noexcept { return m_length; }
    int EndOffset() const noexcept { return m_start + m_length; }
    // Keeps the segment's collection ordered. A negative offset throws std::out_of_range.
    void SetEndOffset(int offset);

private:
    friend class TextSegmentCollectionBase;
    int m_start = 0;
    int m_length = 0;
    TextSegmentCollectionBase* m_owner = nullptr;
};

// The part of TextSegmentCollection<T> that does not depend on T.
class TextSegmentCollectionBase
{
public:
    TextSegmentCollectionBase(const TextSegmentCollectionBase&) = delete;
    TextSegmentCollectionBase& operator=(const TextSegmentCollectionBase&) = delete;

    int Count() const noexcept { return static_cast<int>(m_items.size()); }
    bool IsEmpty() const noexcept { return m_items.empty(); }
    // Follows the document's changes until disconnected or the document is destroyed.
    // A collection follows at most one document; connecting replaces the previous one.
    void Connect(TextDocument& document);
    // Stops following the document; segments keep their current offsets.
    void Disconnect();
    bool IsConnected() const noexcept { return m_document != nullptr; }

protected:
    TextSegmentCollectionBase() = default;
    explicit TextSegmentCollectionBase(TextDocument& document);
    ~TextSegmentCollectionBase();

    // Throws std::invalid_argument for null or for a segment of another collection, and
    // std::out_of_range for a segment reaching beyond the connected document's text.
    void AddSegment(std::shared_ptr<TextSegment> segment);
    bool RemoveSegment(const TextSegment& segment);
    void ClearSegments();
    const std::vector<std::shared_ptr<TextSegment>>& Items() const noexcept { return m_items; }
    // Index of the first segment whose start is >= offset (Count() when none).
    std::size_t LowerBound(long long offset) const;

private:
    friend class TextSegment;
    friend class TextDocument;

    std::size_t IndexOf(const TextSegment& segment) const;
    void Reposition(TextSegment& segment, int start, int length);
    void OnDocumentChanged(const DocumentChangeEventArgs& change);
    void OnDocumentDestroyed() noexcept { m_document = nullptr; }

    std::vector<std::shared_ptr<TextSegment>> m_items; // ordered by start offset
    TextDocument* m_document = nullptr;
};

// Segments of type T (derived from TextSegment), shared with the caller.
template <typename T>
class TextSegmentCollection : public TextSegmentCollectionBase
{
    static_assert(std::is_base_of_v<TextSegment, T>, "T must derive from TextSegment");

public:
    TextSegmentCollection() = default;
    explicit TextSegmentCollection(TextDocument& document) : TextSegmentCollectionBase(document) {}

    void Add(std::shared_ptr<T> segment) { AddSegment(std::move(segment)); }
    bool Remove(const T& segment) { return RemoveSegment(segment); }
    void Clear() { ClearSegments(); }

    // All segments in start order.
    std::vector<std::shared_ptr<T>> Segments() const { return Collect(0, Items().size(), [](const TextSegment&) { return true; }); }
    // The first segment starting at or after the offset, or null.
    std::shared_ptr<T> FindFirstSegmentWithStartAfter(int offset) const
    {
        const std::size_t index = LowerBound(offset);
        return index < Items().size() ? std::static_pointer_cast<T>(Items()[index]) : nullptr;
    }
    std::vector<std::shared_ptr<T>> FindSegmentsStartingAt(int offset) const
    {
        return Collect(LowerBound(offset), LowerBound(offset + 1LL), [](const TextSegment&) { return true; });
    }
    // Segments with start <= offset <= end (an offset at either boundary counts).
    std::vector<std::shared_ptr<T>> FindSegmentsContaining(int offset) const
    {
        return FindOverlappingSegments(offset, 0);
    }
    // Segments with start <= offset + length and end >= offset (touching counts).
    std::vector<std::shared_ptr<T>> FindOverlappingSegments(int offset, int length) const
    {
        return Collect(0, LowerBound(static_cast<long long>(offset) + length + 1),
                       [offset](const TextSegment& segment) { return segment.EndOffset() >= offset; });
    }

private:
    template <typename Predicate>
    std::vector<std::shared_ptr<T>> Collect(std::size_t begin, std::size_t end, Predicate keep) const
    {
        std::vector<std::shared_ptr<T>> found;
        for (std::size_t i = begin; i < end; ++i) {
            if (keep(*Items()[i]))
                found.push_back(std::static_pointer_cast<T>(Items()[i]));
        }
        return found;
    }
};

} // namespace Velkaris::TextEdit
