#pragma once

#include "textedit/document/TextRope.h"

namespace Velkaris::TextEdit {

// How an offset moves when text is inserted exactly at it.
enum class AnchorMovementType {
    // The document's rule (see TextChange::GetNewOffset): after the inserted text for a
    // plain insertion, at the change offset for a replacement.
    Default,
    // Stays in front of text inserted at it.
    BeforeInsertion,
    // Moves behind text inserted at it.
    AfterInsertion,
};

// The shape of one change: `RemovalLength` units at `Offset` were replaced by
// `InsertionLength` units.
struct TextChange
{
    int Offset = 0;
    int RemovalLength = 0;
    int InsertionLength = 0;

    // Where an offset of the text before the change is after it. The one rule every
    // caret, selection, segment and version mapping of the editor follows:
    // - an offset before the change, or at the start of a non-empty removed range, stays;
    // - an offset strictly inside the removed range goes to the change offset
    //   (AfterInsertion: to the end of the inserted text);
    // - an offset at or after the end of a non-empty removed range moves by the length
    //   difference (it stays behind the replaced text);
    // - an offset exactly at a plain insertion point (nothing removed) moves behind the
    //   inserted text, unless the movement type is BeforeInsertion.
    int GetNewOffset(int offset, AnchorMovementType movement = AnchorMovementType::Default) const noexcept
    {
        const int removedEnd = Offset + RemovalLength;
        if (RemovalLength == 0 && offset == Offset)
            return movement == AnchorMovementType::BeforeInsertion ? Offset : Offset + InsertionLength;
        if (offset <= Offset)
            return offset;
        if (offset >= removedEnd)
            return offset - RemovalLength + InsertionLength;
        return movement == AnchorMovementType::AfterInsertion ? Offset + InsertionLength : Offset;
    }

    friend bool operator==(const TextChange&, const TextChange&) = default;
};

// What the document's Changing and Changed events receive. The texts are ropes sharing
// the document's storage, so even a change of the whole text copies nothing.
struct DocumentChangeEventArgs
{
    int Offset = 0;
    TextRope RemovedText;
    TextRope InsertedText;

    int RemovalLength() const noexcept { return RemovedText.TextLength(); }
    int InsertionLength() const noexcept { return InsertedText.TextLength(); }
    TextChange Change() const noexcept { return {Offset, RemovalLength(), InsertionLength()}; }
    int GetNewOffset(int offset, AnchorMovementType movement = AnchorMovementType::Default) const noexcept
    {
        return Change().GetNewOffset(offset, movement);
    }
};

} // namespace Velkaris::TextEdit
