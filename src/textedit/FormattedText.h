#pragma once

// A short single-line label laid out once and drawn many times (line numbers, markers).
// Labels of the same text and font share one layout, whoever draws them.

#include <QBrush>
#include <QFont>
#include <QPointF>
#include <QString>

#include <memory>

class QPainter;
class QTextLayout;

namespace Velkaris::TextEdit {

class FormattedText
{
public:
    FormattedText(const QString& text, const QFont& font, const QBrush& foreground);
    ~FormattedText();
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;

    const QString& Text() const noexcept { return m_text; }
    double Width() const noexcept { return m_width; }
    double Height() const noexcept { return m_height; }
    double Baseline() const noexcept { return m_baseline; }
    // Draws with the label's top-left corner at `topLeft`.
    void Draw(QPainter& painter, QPointF topLeft) const;

private:
    QString m_text;
    QBrush m_foreground;
    std::shared_ptr<QTextLayout> m_layout; // shared with labels of the same text and font
    double m_width = 0;
    double m_height = 0;
    double m_baseline = 0;
};

} // namespace Velkaris::TextEdit
