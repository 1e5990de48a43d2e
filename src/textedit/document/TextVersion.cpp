/*
 * Orders two checkpoints of one document by their node numbers, giving -1, 0 or 1; versions of
 * different documents throw.
 */
#include "textedit/document/TextVersion.h"

#include <stdexcept>

namespace Velkaris::TextEdit {

int TextVersion::CompareAge(const TextVersion& other) const
{
    if (!BelongsToSameDocumentAs(other))
        throw std::invalid_argument("TextVersion: versions of different documents");
    if (m_node->number == other.m_node->number)
        return 0;
    return m_node->number < other.m_node->number ? -1 : 1;
}

} // namespace Velkaris::TextEdit
