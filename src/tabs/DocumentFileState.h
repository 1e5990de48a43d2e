#pragma once

#include "editor/engine/EditorFileFormat.h"
#include "textedit/document/Event.h"
#include "textedit/document/TextVersion.h"

#include <memory>
#include <optional>

namespace Velkaris::TextEdit {
class TextDocument;
}

namespace Velkaris::Demo {

// What every tab showing one document shares about its file: the current format, the text
// version that equals the file as last read or saved, and the events that tell the tabs'
// wirings when either changes. Lives as long as the document (kept in its attachments).
class DocumentFileState
{
public:
    // The document's state, created with the format on first use.
    static std::shared_ptr<DocumentFileState> For(TextEdit::TextDocument& document,
                                                  const Editor::EditorFileFormat& format);

    const Editor::EditorFileFormat& Format() const { return m_format; }
    void SetFormat(const Editor::EditorFileFormat& format);
    // Whether the text equals the saved one; none before the first mark.
    std::optional<bool> SavedState() const;
    bool HasSavedPoint() const { return !m_saved.IsNull(); }
    // The text as it is now is the file's content.
    void MarkSaved();
    // The text at this version is the file's content (a save of a snapshot taken before
    // the write: what was typed meanwhile stays unsaved).
    void MarkSaved(const TextEdit::TextVersion& version);
    // Raised after the format changed, and after the saved state may have flipped.
    TextEdit::Event<const Editor::EditorFileFormat&>& Changed() { return m_changed; }
    TextEdit::Event<>& SavedStateChanged() { return m_savedStateChanged; }

    explicit DocumentFileState(TextEdit::TextDocument& document, const Editor::EditorFileFormat& format);

private:
    TextEdit::TextDocument& m_document;
    Editor::EditorFileFormat m_format;
    TextEdit::TextVersion m_saved;
    std::optional<bool> m_lastState;
    TextEdit::EventConnection m_textChanged;
    TextEdit::Event<const Editor::EditorFileFormat&> m_changed;
    TextEdit::Event<> m_savedStateChanged;
};

} // namespace Velkaris::Demo
