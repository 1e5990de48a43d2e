#pragma once

#include "editor/engine/EditorFileFormat.h"
#include "textedit/document/TextRope.h"

namespace Velkaris::TextEdit {
class TextDocument;
struct TextChange;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

// The text and format of a document as last saved, and the cheap answer to "does the
// document still equal them?". Edits only narrow the window that may differ (the unchanged
// prefix and suffix shrink as changes are announced), so the check after an edit compares
// that window alone, and not at all when the lengths differ.
class DocumentSavePoint
{
public:
    // `matchesNow`: whether the document equals `text` at this moment (a save that raced an
    // edit passes false, and the first check compares everything).
    DocumentSavePoint(TextEdit::TextRope text, EditorFileFormat format, bool matchesNow);

    // Before every change of the document: `currentLength` is its length before the change.
    void OnTextChanging(int currentLength, const TextEdit::TextChange& change);
    // Whether the document and `format` equal the saved text and format.
    bool Matches(const TextEdit::TextDocument& document, const EditorFileFormat& format);
    // Compares the window between the known-equal prefix and suffix (the lengths must be
    // equal); advances the prefix past what it found equal.
    bool MatchesChangedRange(const TextEdit::TextDocument& document);

    const TextEdit::TextRope& Text() const noexcept { return m_text; }
    const EditorFileFormat& Format() const noexcept { return m_format; }

private:
    bool FormatMatches(const EditorFileFormat& format) const;

    TextEdit::TextRope m_text;
    EditorFileFormat m_format;
    bool m_hasAsked = false;
    EditorFileFormat m_lastAsked;
    bool m_lastAnswer = false;
    int m_prefix = 0;
    int m_suffix = 0;
    bool m_checkNeeded = false;
    bool m_textResult = false;
};

} // namespace Velkaris::Demo::Editor
