#pragma once

// Colours the lines of an editor by their log level: the line's text in the level's colour
// and a faint band across the whole width behind it. It is both a line transformer and a
// background renderer of the editor's text view; it does nothing until enabled (document
// tabs enable it for ".log" paths, the filtered projection always).

#include "logs/engine/LogLevels.h"
#include "textedit/TextView.h"

#include <memory>
#include <optional>

namespace Velkaris::TextEdit {
class DocumentLine;
class TextDocument;
class TextEditor;
}

namespace Velkaris::Demo::Logs {

class LogLevelColorizer final : public TextEdit::DocumentColorizingTransformer, public TextEdit::IBackgroundRenderer
{
public:
    static constexpr double BandOpacity = 0.16;
    // A line is judged by its beginning: a megabyte-long line costs no more than a short one.
    static constexpr int ClassifiedChars = 1024;

    // Adds a colouriser to the editor's text view (once; later calls return the same one).
    static std::shared_ptr<LogLevelColorizer> Attach(TextEdit::TextEditor& editor);
    static std::shared_ptr<LogLevelColorizer> For(const TextEdit::TextEditor& editor);
    static void Detach(TextEdit::TextEditor& editor);
    // Enables the editor's colouriser exactly for a ".log" path and redraws when that changed.
    static void FollowPath(TextEdit::TextEditor& editor, const std::optional<QString>& path);

    bool Enabled() const noexcept { return m_enabled; }
    // The owner redraws the text view afterwards.
    void SetEnabled(bool enabled) noexcept { m_enabled = enabled; }

    static LogLevel Classify(const TextEdit::TextDocument& document, const TextEdit::DocumentLine& line);

    TextEdit::KnownLayer Layer() const override;
    void Draw(TextEdit::TextView& view, QPainter& painter) override;

    // The bands of the last paint (tests).
    struct Painted
    {
        QRectF Band;
        LogLevel Level = LogLevel::Other;
    };
    const std::vector<Painted>& LastPainted() const noexcept { return m_painted; }

protected:
    void ColorizeLine(const TextEdit::DocumentLine& line) override;

private:
    bool m_enabled = false;
    std::vector<Painted> m_painted;
};

} // namespace Velkaris::Demo::Logs
