/*
 * Keeps offset ranges in step with a document's edits. A collection registers itself in the
 * document's list, holds shared segments sorted by start, and marks each with an owner pointer.
 * Binary searches rely on that order, so a start changes only by taking the segment out and
 * reinserting it, or in the one pass that maps the segments through a change. The owner pointer is
 * cleared when a segment leaves for good, which lets it join another collection.
 */
#include "textedit/document/TextSegment.h"

#include "textedit/document/DocumentChange.h"
#include "textedit/document/TextDocument.h"

#include <stdexcept>

namespace Velkaris::TextEdit {

// ---- TextSegment ----

TextSegment::TextSegment(int startOffset, int length)
{
    if (startOffset < 0 || length < 0)
        throw std::out_of_range("TextSegment: negative offset or length");
    m_start = startOffset;
    m_length = length;
}

TextSegment& TextSegment::operator=(const TextSegment& other)
{
    if (this == &other)
        return *this;
    // An owned segment moves through its collection, because writing m_start directly could break
    // the order LowerBound searches by. Only offsets are taken over; the owner stays as it was.
    if (m_owner)
        m_owner->Reposition(*this, other.m_start, other.m_length);
    else {
        m_start = other.m_start;
        m_length = other.m_length;
    }
    return *this;
}

TextSegment::~TextSegment() = default;

void TextSegment::SetEndOffset(int offset)
{
    // The start stays fixed, so the collection's order is unaffected. With start 5, offset 8 gives
    // length 3 and offset 5 an empty segment.
    if (offset < m_start)
        throw std::out_of_range("TextSegment: end before start");
    m_length = offset - m_start;
}

// ---- TextSegmentCollectionBase ----

TextSegmentCollectionBase::TextSegmentCollectionBase(TextDocument& document) { Connect(document); }

TextSegmentCollectionBase::~TextSegmentCollectionBase()
{
    Disconnect();
    // Callers share the segments and may keep them longer than the collection, so no back pointer
    // may remain.
    for (auto& segment : m_items)
        segment->m_owner = nullptr;
}

void TextSegmentCollectionBase::Connect(TextDocument& document)
{
    document.VerifyAccess();
    // Leaving first also means that reconnecting to the same document does not register this
    // twice.
    Disconnect();
    document.m_segmentCollections.push_back(this);
    m_document = &document;
}

void TextSegmentCollectionBase::Disconnect()
{
    if (!m_document)
        return;
    auto& list = m_document->m_segmentCollections;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    m_document = nullptr;
}

// Takes a long long so that callers can ask for start + 1 without overflow at the largest int.
std::size_t TextSegmentCollectionBase::LowerBound(long long offset) const
{
    const auto it = std::lower_bound(m_items.begin(), m_items.end(), offset,
                                     [](const std::shared_ptr<TextSegment>& segment, long long value) {
                                         return segment->m_start < value;
                                     });
    return static_cast<std::size_t>(it - m_items.begin());
}

std::size_t TextSegmentCollectionBase::IndexOf(const TextSegment& segment) const
{
    // Equal starts sit side by side: the binary search finds the first of them, and the address
    // picks the right one.
    for (std::size_t i = LowerBound(segment.m_start); i < m_items.size() && m_items[i]->m_start == segment.m_start; ++i) {
        if (m_items[i].get() == &segment)
            return i;
    }
    return m_items.size();
}

void TextSegmentCollectionBase::AddSegment(std::shared_ptr<TextSegment> segment)
{
    if (!segment)
        throw std::invalid_argument("TextSegmentCollection: null segment");
    if (segment->m_owner)
        throw std::invalid_argument("TextSegmentCollection: the segment already belongs to a collection");
    if (m_document && segment->EndOffset() > m_document->TextLength())
        throw std::out_of_range("TextSegmentCollection: segment outside the document");
    // After existing segments with the same start: insertion order is kept among equals.
    const std::size_t index = LowerBound(static_cast<long long>(segment->m_start) + 1);
    segment->m_owner = this;
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(index), std::move(segment));
}

bool TextSegmentCollectionBase::RemoveSegment(const TextSegment& segment)
{
    if (segment.m_owner != this)
        return false;
    const std::size_t index = IndexOf(segment);
    if (index == m_items.size())
        return false;
    m_items[index]->m_owner = nullptr;
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

void TextSegmentCollectionBase::ClearSegments()
{
    for (auto& segment : m_items)
        segment->m_owner = nullptr;
    m_items.clear();
}

void TextSegmentCollectionBase::Reposition(TextSegment& segment, int start, int length)
{
    const std::size_t index = IndexOf(segment);
    // The collection may be the only owner, so this reference keeps the segment alive while it is
    // out of the vector.
    std::shared_ptr<TextSegment> held = m_items[index];
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    segment.m_start = start;
    segment.m_length = length;
    // Searched after the erase, so the index fits the shortened vector. With starts 2, 5, 9,
    // moving 2 to 5 leaves 5, 9 and inserts at index 1, behind the equal start.
    const std::size_t target = LowerBound(static_cast<long long>(start) + 1);
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(target), std::move(held));
}

void TextSegmentCollectionBase::OnDocumentChanged(const DocumentChangeEventArgs& args)
{
    const TextChange change = args.Change();
    // Segments ending before the change keep their offsets; the mapping is monotone, so
    // the order by start survives without sorting.
    for (auto& segment : m_items) {
        const int start = segment->m_start;
        const int end = start + segment->m_length;
        if (end < change.Offset)
            continue;
        const int newStart = change.GetNewOffset(start, AnchorMovementType::AfterInsertion);
        const int newEnd = change.GetNewOffset(end, AnchorMovementType::BeforeInsertion);
        segment->m_start = newStart;
        // An empty segment at 4 with three characters inserted there maps to start 7 and end 4;
        // the clamp makes it empty at 7.
        segment->m_length = std::max(newStart, newEnd) - newStart;
    }
}

} // namespace Velkaris::TextEdit
