/*
 * Keeps a document's file format and tells whether its text is at the saved version. Edits and
 * MarkSaved both recompute SavedState and raise the event only when the answer differs from the
 * last one, so listeners hear of flips, not of each edit.
 */
#include "tabs/DocumentFileState.h"

#include "textedit/document/TextDocument.h"

namespace Velkaris::Demo {

std::shared_ptr<DocumentFileState> DocumentFileState::For(TextEdit::TextDocument& document,
                                                          const Editor::EditorFileFormat& format)
{
    // The format passed in counts only when the state is created; an existing state keeps its own.
    return document.Attachments().GetOrAddService<DocumentFileState>(
        [&] { return std::make_shared<DocumentFileState>(document, format); });
}

DocumentFileState::DocumentFileState(TextEdit::TextDocument& document, const Editor::EditorFileFormat& format)
    : m_document(document), m_format(format)
{
    m_textChanged = document.TextChanged().Add([this] {
        const std::optional<bool> state = SavedState();
        if (state != m_lastState) {
            m_lastState = state;
            m_savedStateChanged.Raise();
        }
    });
}

void DocumentFileState::SetFormat(const Editor::EditorFileFormat& format)
{
    if (format == m_format)
        return;
    m_format = format;
    m_changed.Raise(m_format);
}

std::optional<bool> DocumentFileState::SavedState() const
{
    // Never marked is a third answer, distinct from false.
    if (m_saved.IsNull())
        return std::nullopt;
    return m_saved == m_document.Version();
}

void DocumentFileState::MarkSaved()
{
    MarkSaved(m_document.Version());
}

void DocumentFileState::MarkSaved(const TextEdit::TextVersion& version)
{
    // The version may be older than the document's current one; the state then comes out false,
    // and later typing stays unsaved.
    m_saved = version;
    const std::optional<bool> state = SavedState();
    if (state != m_lastState) {
        m_lastState = state;
        m_savedStateChanged.Raise();
    }
}

} // namespace Velkaris::Demo
