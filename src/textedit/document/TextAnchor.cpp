/*
 * Turns an anchor's offset into a line and column on demand, and moves or deletes the anchor as
 * its document changes.
 */
#include "textedit/document/TextAnchor.h"

#include "textedit/document/TextDocument.h"

#include <stdexcept>

namespace Velkaris::TextEdit {

int TextAnchor::Line() const
{
    if (!m_document)
        throw std::logic_error("TextAnchor: the document is gone");
    return m_document->GetLineByOffset(m_offset).LineNumber();
}

int TextAnchor::Column() const
{
    if (!m_document)
        throw std::logic_error("TextAnchor: the document is gone");
    return m_offset - m_document->GetLineByOffset(m_offset).Offset() + 1;
}

void TextAnchor::Follow(const TextChange& change) noexcept
{
    if (m_deleted)
        return;
    // Removing 5 units at 10 deletes anchors at 11 to 14; those at 10 and 15 touch surviving text
    // and go on to GetNewOffset.
    if (m_offset > change.Offset && m_offset < change.Offset + change.RemovalLength) {
        m_deleted = true;
        return;
    }
    m_offset = change.GetNewOffset(m_offset);
}

void TextAnchor::Orphan() noexcept
{
    // Line and Column test this pointer and throw from now on.
    m_document = nullptr;
    m_deleted = true;
}

} // namespace Velkaris::TextEdit
