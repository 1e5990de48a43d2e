#pragma once

// The program's line-number margin: numbers grouped by three digits ("1.234.567"), starting
// at any first number (a page of a large log shows the file's own line numbers) or taken
// from a list of source line numbers (a filtered view shows each kept line's number in the
// file), and "?" where no number is known. Laid-out labels are cached (at most 256; the
// cache is dropped whenever the font or the brush changes).

#include "textedit/Margins.h"
#include "textedit/document/Event.h"

#include <QBrush>
#include <QFont>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Velkaris::TextEdit {
class FormattedText;
class TextEditor;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

class GroupedLineNumberMargin : public TextEdit::LineNumberMargin
{
public:
    static constexpr std::size_t MaxCachedLabels = 256;

    // Puts a grouped margin in place of the editor's line-number margin (same index, same
    // spacing and minimum widths, the editor's line-number brush). Null when the editor
    // shows no line numbers.
    static GroupedLineNumberMargin* ReplaceExisting(TextEdit::TextEditor& editor);

    explicit GroupedLineNumberMargin(QWidget* parent = nullptr);
    ~GroupedLineNumberMargin() override;

    // The number of the first editor line; none: no number is known ("?" everywhere).
    void SetFirstLineNumber(std::optional<std::int64_t> number);
    // When set, editor line n shows element n - 1; lines beyond the list show nothing.
    void SetSourceLineNumbers(std::shared_ptr<const std::vector<std::int32_t>> numbers);

    // The number shown for 1-based editor line `line` (0: not known).
    std::int64_t SourceNumber(int line) const;
    // The laid-out label of a number ("?" for 0).
    const TextEdit::FormattedText& GetLabel(std::int64_t number);
    void ClearLabels();
    std::size_t CachedLabelCount() const noexcept { return m_labels.size(); }
    // The minimum width a page needs so that it does not grow while scrolling within it.
    void UpdateMinimumWidth();

protected:
    QSizeF MeasureOverride(QSizeF available) override;
    void Render(QPainter& painter) override;
    void OnPropertyChanged(Property property) override;
    void OnAttachedToVisualTree() override;
    void OnDetachedFromVisualTree() override;

private:
    void UpdateLabelStyle();

    std::optional<std::int64_t> m_firstLineNumber = 1;
    std::shared_ptr<const std::vector<std::int32_t>> m_sourceLineNumbers;
    std::unordered_map<std::int64_t, std::unique_ptr<TextEdit::FormattedText>> m_labels;
    QFont m_cachedFont;
    QBrush m_cachedForeground;
    bool m_hasCachedStyle = false;
    double m_baseMinWidth = 0;
    TextEdit::EventConnection m_fontChanged;
};

} // namespace Velkaris::Demo::Editor
