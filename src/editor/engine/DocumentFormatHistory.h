#pragma once

// One companion per editor document that keeps its file format (encoding, line-ending kind
// and, for mixed files, one ending per line break) in step with the text, makes format
// changes undoable together with the text, and says whether the document still equals what
// was last saved.
//
// For the document tabs:
// - `For(document, format)` when an editor is attached (the first call's format wins);
// - `MarkSaved(format)` after reading the file and after every save (or the three-argument
//   form when the save wrote a snapshot taken earlier and the text may have moved on);
// - `Replace` for a programmatic change of text and format at once (one undo step);
// - `Changed` carries the new format; `SavedStateChanged` fires when `IsSaved` flips.

#include "editor/engine/DocumentSavePoint.h"
#include "editor/engine/EditorFileFormat.h"
#include "textedit/document/Event.h"

#include <QString>

#include <memory>
#include <optional>

namespace Velkaris::TextEdit {
class TextDocument;
class TextRope;
struct DocumentChangeEventArgs;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

class DocumentFormatHistory : public std::enable_shared_from_this<DocumentFormatHistory>
{
public:
    // The history of `document`, created with `format` on first use and kept in the
    // document's attachments, so it lives exactly as long as the document.
    static std::shared_ptr<DocumentFormatHistory> For(TextEdit::TextDocument& document, const EditorFileFormat& format);
    // The history if one exists.
    static std::shared_ptr<DocumentFormatHistory> Find(TextEdit::TextDocument& document);

    DocumentFormatHistory(TextEdit::TextDocument& document, const EditorFileFormat& format);
    DocumentFormatHistory(const DocumentFormatHistory&) = delete;
    DocumentFormatHistory& operator=(const DocumentFormatHistory&) = delete;

    const EditorFileFormat& Format() const noexcept { return m_format; }
    TextEdit::Event<const EditorFileFormat&>& Changed() { return m_changed; }
    TextEdit::Event<>& SavedStateChanged() { return m_savedStateChanged; }
    // The saved state last reported: none before the first MarkSaved.
    std::optional<bool> IsSaved() const { return m_reported; }

    // Replaces a range and sets the format as one document update and one undo step.
    void Replace(int offset, int length, const QString& text, const EditorFileFormat& format);
    // The same with the new text already made into a rope (a large text is best made into
    // one on the pool: indexing its lines takes the UI thread tens of milliseconds).
    void Replace(int offset, int length, const TextEdit::TextRope& text, const EditorFileFormat& format);
    // The whole current text with `format` is what the file now holds.
    void MarkSaved(const EditorFileFormat& format);
    // `text` with `format` is what the file now holds; `matchesNow` says whether the
    // document still equals `text`.
    void MarkSaved(TextEdit::TextRope text, const EditorFileFormat& format, bool matchesNow);
    // Changes the format as an undo step of its own (or of the enclosing update).
    void SetUndoable(const EditorFileFormat& format);
    // Changes the format without an undo entry.
    void Set(const EditorFileFormat& format);

private:
    class FormatChange;
    class EndingsChange;

    void BeforeTextChange(const TextEdit::DocumentChangeEventArgs& change);
    void AfterTextChange();
    void UpdateSavedState();
    // Takes `removed` entries out at `position` and puts `inserted` there.
    void EditEndings(std::size_t position, std::size_t removed, const LineEndingMap& inserted);

    TextEdit::TextDocument& m_document;
    EditorFileFormat m_format;
    std::optional<DocumentSavePoint> m_savePoint;
    bool m_replacing = false;
    struct Pending
    {
        int FirstLine = 0;
        int BreakCount = 0;
        int LineCountBefore = 0;
    };
    std::optional<Pending> m_pending;
    std::optional<bool> m_reported;
    TextEdit::Event<const EditorFileFormat&> m_changed;
    TextEdit::Event<> m_savedStateChanged;
    TextEdit::EventConnections m_subscriptions;
    TextEdit::EventConnection m_updateFinished;
};

} // namespace Velkaris::Demo::Editor
