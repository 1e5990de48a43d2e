#pragma once

// Colours JSON in an editor: keys, strings, numbers, literals, punctuation and comments in
// the theme's colours, line by line as the view builds its lines. It also answers what the
// other JSON add-ons ask: the next significant character after an offset, and whether an
// offset lies in code (outside strings and comments).
//
// Only lines of at most MaxColouredLineLength characters are coloured, and a line longer
// than LongLineLength is left plain once it holds more than MaxLongLineTokens tokens, so a
// minified file costs no more than a screen of short lines.
//
// In comment mode a highlighter over the control's "JSON comments" definition follows the
// block comments from line to line (it adds no colours of its own).

#include "editor/engine/JsonSyntax.h"
#include "textedit/HighlightingColorizer.h"
#include "textedit/document/Event.h"

#include <QMetaObject>
#include <QString>

#include <optional>
#include <vector>

namespace Velkaris::TextEdit {
class TextDocument;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

class JsonColorizer final : public TextEdit::HighlightingColorizer
{
public:
    static constexpr int MaxColouredLineLength = 4096;
    static constexpr int LongLineLength = 512;
    static constexpr int MaxLongLineTokens = 512;

    JsonColorizer();
    ~JsonColorizer() override;

    bool Enabled() const noexcept { return m_enabled; }
    // Switches colouring and comment mode; false when both were already so. The view is
    // redrawn with the new mode.
    bool SetMode(TextEdit::TextView& view, bool enabled, bool commentMode);

    // Whether JSON colouring applies: by the path's name, or, for an untitled document,
    // when its first significant character opens an object or an array.
    static bool Applies(const std::optional<QString>& path, const TextEdit::TextDocument& document);

    // Whether the line starts inside a block comment (comment mode only).
    bool StartsInBlockComment(const TextEdit::DocumentLine& line);
    // Whether the offset lies outside strings and comments.
    bool IsCodeAt(const TextEdit::TextDocument& document, int offset);

    // The first character from `offset` up to `limit` (or the end) that is not white space,
    // a byte-order mark or (when skipping them) a comment; a comment that reaches the end
    // of that stretch counts as a "/". None when only trivia is there.
    static std::optional<QChar> NextNonTrivia(const TextEdit::TextDocument& document, int offset, bool skipComments,
                                              std::optional<int> limit = std::nullopt);

    // The "JSON comments" definition (loaded once, from any thread).
    static std::shared_ptr<const TextEdit::HighlightingDefinition> CommentsDefinition();

    void OnAddToTextView(TextEdit::TextView& view) override;
    void OnRemoveFromTextView(TextEdit::TextView& view) override;

protected:
    std::shared_ptr<TextEdit::IHighlighter> CreateHighlighter(TextEdit::TextView& view, TextEdit::TextDocument& document) override;
    void ColorizeLine(const TextEdit::DocumentLine& line) override;

private:
    QBrush BrushFor(JsonTokenKind kind) const;

    bool m_enabled = false;
    bool m_commentMode = false;
    std::shared_ptr<TextEdit::IHighlighter> m_commentHighlighter;
    std::vector<JsonToken> m_tokens; // reused by every line
    TextEdit::TextView* m_themedView = nullptr;
    QMetaObject::Connection m_themeChanged;
};

} // namespace Velkaris::Demo::Editor
