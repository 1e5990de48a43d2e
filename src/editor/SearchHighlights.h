#pragma once

// Paints the matches of the current search on the visible lines of an editor, under the
// selection, and marks the text area while its selection is exactly the current match.
//
// Painting must never hold up a frame: only visible lines of at most MaxLineLength
// characters are matched, at most MaxMatches matches are examined, matching stops once
// FrameBudget has passed, and each expression match attempt gets AttemptBudget (a few
// milliseconds) instead of a search's whole budget; an attempt that runs out ends the
// frame's matching and what was found so far is painted.

#include "editor/engine/TextMatcher.h"
#include "textedit/TextView.h"
#include "textedit/document/Event.h"

#include <QPointer>
#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace Velkaris::TextEdit {
class TextArea;
class TextEditor;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

class SearchHighlights final : public TextEdit::IBackgroundRenderer
{
public:
    static constexpr int MaxLineLength = 16'384;
    static constexpr int MaxMatches = 5'000;
    static constexpr std::chrono::milliseconds FrameBudget{25};
    static constexpr std::chrono::milliseconds AttemptBudget{2};
    // The style class the text area carries while its selection is the current match.
    static const QString CurrentClass;

    // What the last Draw did.
    struct Frame
    {
        int Counted = 0;                 // matches examined, empty ones included
        int Lines = 0;                   // lines the expression ran over
        std::vector<TextMatch> Painted;  // document offsets of the painted matches
        bool Stopped = false;            // the count, the time or an attempt's budget ended it
    };

    explicit SearchHighlights(TextEdit::TextEditor& editor);
    ~SearchHighlights() override;

    TextEdit::KnownLayer Layer() const override { return TextEdit::KnownLayer::Selection; }
    void Draw(TextEdit::TextView& view, QPainter& painter) override;

    // The expression of the current search (built by BuildRegex with multi-line on); null: no
    // match highlighting.
    const Regex& Expression() const noexcept { return m_expression; }
    void SetExpression(Regex expression) { m_expression = std::move(expression); }
    void SetCurrentOnly(bool on) noexcept { m_currentOnly = on; }
    std::optional<TextMatch> CurrentMatch() const noexcept { return m_current; }
    void SetCurrentMatch(std::optional<TextMatch> match) noexcept { m_current = match; }

    // Adds the current-match class to the text area when its selection is exactly the
    // current match (of positive length), removes it otherwise.
    void UpdateCurrentSelection();

    const Frame& LastFrame() const noexcept { return m_frame; }
    // Milliseconds of a monotonic clock; tests give their own.
    void SetClock(std::function<double()> clock) { m_clock = std::move(clock); }

private:
    // For each visual line: its first document line, then each further document line in
    // which one of its elements starts (lines joined by folded text), each once, in order.
    static std::vector<TextEdit::DocumentLine> VisibleDocumentLines(TextEdit::TextView& view,
                                                                    TextEdit::TextDocument& document);
    void Collect(TextEdit::TextView& view, TextEdit::TextDocument& document);

    QPointer<TextEdit::TextEditor> m_editor;
    Regex m_expression;
    bool m_currentOnly = false;
    std::optional<TextMatch> m_current;
    Frame m_frame;
    std::vector<QRectF> m_rects; // reused from frame to frame
    std::vector<QRectF> m_inner; // the same, as fill rectangles
    std::function<double()> m_clock;
    TextEdit::EventConnection m_selectionChanged;
};

} // namespace Velkaris::Demo::Editor
