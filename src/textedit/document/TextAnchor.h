#pragma once

#include "textedit/document/DocumentChange.h"

namespace Velkaris::TextEdit {

class TextDocument;

// A position in a document that follows its edits: a caret, a bookmark, the fixed end of
// a selection. Created by TextDocument::CreateAnchor and shared with the caller; the
// document holds anchors weakly, so dropping the last reference ends the tracking.
//
// Through a change the offset moves by TextChange::GetNewOffset (text inserted at the
// anchor ends up before it). When the change removes the text on both sides of the anchor
// (its offset lies strictly inside the removed range) the anchor is deleted instead; a
// deleted anchor keeps its last offset and moves no more. The
// document updates its anchors after the text has changed and before its Changed event.
// Following a change costs one step per live anchor: meant for carets and bookmarks, not
// for thousands of ranges (use a TextSegmentCollection for those).
class TextAnchor
{
public:
    TextAnchor(const TextAnchor&) = delete;
    TextAnchor& operator=(const TextAnchor&) = delete;

    int Offset() const noexcept { return m_offset; }
    // 1-based line and column of the offset in the current text; throws std::logic_error
    // once the document is gone, like any document access from the wrong thread.
    int Line() const;
    int Column() const;

    // True after the anchor's surroundings were removed or its document was destroyed.
    bool IsDeleted() const noexcept { return m_deleted; }

private:
    friend class TextDocument;
    TextAnchor(TextDocument& document, int offset) : m_document(&document), m_offset(offset) {}
    // Moves the anchor through a change, or deletes it.
    void Follow(const TextChange& change) noexcept;
    void Orphan() noexcept;

    TextDocument* m_document;
    int m_offset;
    bool m_deleted = false;
};

} // namespace Velkaris::TextEdit
