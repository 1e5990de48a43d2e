#pragma once

#include "editor/engine/DocumentFormatHistory.h"
#include "editor/engine/EditorFileFormat.h"
#include "textedit/document/Event.h"

#include <memory>
#include <optional>

namespace Velkaris::TextEdit {
class TextDocument;
}

namespace Velkaris::Demo {

// What every tab showing one document shares about its file: the document's format history
// (`Editor::DocumentFormatHistory`: the current format kept in step with edits, and the
// save point that decides saved or unsaved), seen through the few calls the tabs make.
// Lives as long as the document (the history is kept in its attachments).
class DocumentFileState
{
public:
    // The document's state, created with the format on first use.
    static std::shared_ptr<DocumentFileState> For(TextEdit::TextDocument& document,
                                                  const Editor::EditorFileFormat& format);

    const Editor::EditorFileFormat& Format() const { return m_history->Format(); }
    // Changes the format without an undo step.
    void SetFormat(const Editor::EditorFileFormat& format) { m_history->Set(format); }
    // Whether the text and format equal the saved ones; none before the first mark.
    std::optional<bool> SavedState() const { return m_history->IsSaved(); }
    bool HasSavedPoint() const { return m_history->IsSaved().has_value(); }
    // The text and format as they are now are the file's content.
    void MarkSaved() { m_history->MarkSaved(m_history->Format()); }
    // The written text with that format is the file's content (a save of a snapshot taken
    // before the write: what was typed meanwhile stays unsaved).
    void MarkSaved(const TextEdit::TextRope& written, const Editor::EditorFileFormat& format, bool matchesNow)
    {
        m_history->MarkSaved(written, format, matchesNow);
    }
    // Raised after the format changed, and when the saved state flipped.
    TextEdit::Event<const Editor::EditorFileFormat&>& Changed() { return m_history->Changed(); }
    TextEdit::Event<>& SavedStateChanged() { return m_history->SavedStateChanged(); }
    const std::shared_ptr<Editor::DocumentFormatHistory>& History() const { return m_history; }

    explicit DocumentFileState(std::shared_ptr<Editor::DocumentFormatHistory> history) : m_history(std::move(history)) {}

private:
    std::shared_ptr<Editor::DocumentFormatHistory> m_history;
};

} // namespace Velkaris::Demo
