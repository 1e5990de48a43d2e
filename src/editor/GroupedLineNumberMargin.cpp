/*
 * Draws line numbers beside the text, taken from a table of source lines or counted on from a
 * given first number. SourceNumber turns a document line into the number to show, GetLabel caches
 * the laid-out text for it, and Render places the labels next to the visible lines.
 * UpdateMinimumWidth and MeasureOverride size the margin from the same labels. UpdateLabelStyle
 * empties the cache when font or colour changes, so it has to run before labels are measured or
 * drawn.
 */
#include "editor/GroupedLineNumberMargin.h"

#include "platform/LineNumbers.h"
#include "textedit/FormattedText.h"
#include "textedit/SameFont.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"

#include <QPainter>

#include <algorithm>

namespace Velkaris::Demo::Editor {

GroupedLineNumberMargin* GroupedLineNumberMargin::ReplaceExisting(TextEdit::TextEditor& editor)
{
    TextEdit::TextArea& area = *editor.TextArea();
    TextEdit::LineNumberMargin* old = nullptr;
    // The cast also finds a GroupedLineNumberMargin, which derives from LineNumberMargin, so a
    // second call replaces the margin of the first.
    for (QWidget* margin : area.LeftMargins())
        if ((old = dynamic_cast<TextEdit::LineNumberMargin*>(margin)))
            break;
    if (!old)
        return nullptr;
    const int index = area.LeftMarginIndexOf(old);
    auto* margin = new GroupedLineNumberMargin;
    margin->SetMargin(old->Margin());
    margin->SetMinWidthInDigits(old->MinWidthInDigits());
    margin->SetMinWidth(old->MinWidth());
    // The floor that UpdateMinimumWidth returns to when the numbers need no extra room.
    margin->m_baseMinWidth = old->MinWidth();
    margin->SetForeground(editor.LineNumbersForeground());
    // The family and size follow the text view's font: set nothing of our own.
    area.RemoveLeftMargin(old);
    delete old;
    area.InsertLeftMargin(index, margin);
    margin->m_fontChanged = editor.FontChanged().Add([margin] {
        margin->UpdateMinimumWidth();
        margin->InvalidateMeasure();
    });
    return margin;
}

GroupedLineNumberMargin::GroupedLineNumberMargin(QWidget* parent) : TextEdit::LineNumberMargin(parent)
{
}

GroupedLineNumberMargin::~GroupedLineNumberMargin() = default;

void GroupedLineNumberMargin::SetFirstLineNumber(std::optional<std::int64_t> number)
{
    m_firstLineNumber = number;
    UpdateMinimumWidth();
    InvalidateMeasure();
}

void GroupedLineNumberMargin::SetSourceLineNumbers(std::shared_ptr<const std::vector<std::int32_t>> numbers)
{
    m_sourceLineNumbers = std::move(numbers);
}

std::int64_t GroupedLineNumberMargin::SourceNumber(int line) const
{
    if (m_sourceLineNumbers) {
        if (line < 1 || static_cast<std::size_t>(line) > m_sourceLineNumbers->size())
            return 0;
        return (*m_sourceLineNumbers)[static_cast<std::size_t>(line - 1)];
    }
    return m_firstLineNumber ? *m_firstLineNumber + line - 1 : 0;
}

const TextEdit::FormattedText& GroupedLineNumberMargin::GetLabel(std::int64_t number)
{
    if (auto found = m_labels.find(number); found != m_labels.end())
        return *found->second;
    // The whole cache goes at the limit, so a returned reference holds only until the next
    // GetLabel or style change; the callers use it at once.
    if (m_labels.size() >= MaxCachedLabels)
        m_labels.clear();
    if (!m_hasCachedStyle)
        UpdateLabelStyle();
    const QString text = number == 0 ? QStringLiteral("?") : LineNumbers::Format(number);
    auto label = std::make_unique<TextEdit::FormattedText>(text, m_cachedFont, m_cachedForeground);
    return *m_labels.emplace(number, std::move(label)).first->second;
}

void GroupedLineNumberMargin::ClearLabels()
{
    m_labels.clear();
}

void GroupedLineNumberMargin::UpdateLabelStyle()
{
    const QFont font = LabelFont();
    const QBrush foreground = Foreground();
    if (m_hasCachedStyle && TextEdit::SameFont(font, m_cachedFont)
        && font.pointSizeF() == m_cachedFont.pointSizeF() && foreground == m_cachedForeground)
        return;
    // The cached labels were built with the old font and brush.
    ClearLabels();
    m_cachedFont = font;
    m_cachedForeground = foreground;
    m_hasCachedStyle = true;
}

void GroupedLineNumberMargin::UpdateMinimumWidth()
{
    if (!TextView())
        return;
    double minimum = m_baseMinWidth;
    // Starting at 995, a document of 10 lines ends at 995 + 10 - 1 = 1004: four digits where its
    // line count needs two.
    if (m_firstLineNumber && *m_firstLineNumber > 1) {
        UpdateLabelStyle();
        const int lines = Document() ? Document()->LineCount() : 1;
        minimum = std::max(minimum, GetLabel(*m_firstLineNumber + lines - 1).Width());
    }
    if (minimum != MinWidth())
        SetMinWidth(minimum);
}

QSizeF GroupedLineNumberMargin::MeasureOverride(QSizeF available)
{
    const QSizeF base = TextEdit::LineNumberMargin::MeasureOverride(available);
    std::int64_t largest = 0;
    // The last entry is taken as the largest, which fits a table in ascending order. With neither
    // source, `largest` stays 0 and the width of "?" is measured.
    if (m_sourceLineNumbers && !m_sourceLineNumbers->empty())
        largest = m_sourceLineNumbers->back();
    else if (m_firstLineNumber)
        largest = *m_firstLineNumber + (Document() ? Document()->LineCount() : 1) - 1;
    UpdateLabelStyle();
    return {std::max(base.width(), GetLabel(largest).Width()), base.height()};
}

void GroupedLineNumberMargin::Render(QPainter& painter)
{
    TextEdit::TextView* view = TextView();
    if (!view || !view->VisualLinesValid())
        return;
    UpdateLabelStyle();
    const double right = width() - Margin().right();
    for (const auto& line : view->VisualLines()) {
        const int number = line->FirstDocumentLine().LineNumber();
        // Lines past the end of the table stay blank instead of getting a "?".
        if (m_sourceLineNumbers && m_sourceLineNumbers->size() < static_cast<std::size_t>(number))
            continue;
        const TextEdit::FormattedText& label = GetLabel(SourceNumber(number));
        const TextEdit::TextLine firstRow = line->TextLineAt(0);
        const double y = line->GetTextLineVisualYPosition(firstRow, TextEdit::VisualYPosition::TextTop) - view->VerticalOffset();
        // Right-aligned and set on the text's baseline: with a right edge of 46 and a label 20
        // wide, x is 26; baselines of 14 and 11 move the label down by 3.
        label.Draw(painter, QPointF(right - label.Width(), y + (view->DefaultBaseline() - label.Baseline())));
    }
}

void GroupedLineNumberMargin::OnPropertyChanged(Property property)
{
    TextEdit::LineNumberMargin::OnPropertyChanged(property);
    if (property == Property::Foreground)
        UpdateMinimumWidth();
}

void GroupedLineNumberMargin::OnAttachedToVisualTree()
{
    // Calls made before there was a text view returned early, so the width is worked out again
    // here.
    UpdateMinimumWidth();
}

void GroupedLineNumberMargin::OnDetachedFromVisualTree()
{
    ClearLabels();
}

} // namespace Velkaris::Demo::Editor
