#include "textedit/FormattedText.h"

#include <QPainter>
#include <QTextLayout>

namespace Velkaris::TextEdit {

FormattedText::FormattedText(const QString& text, const QFont& font, const QBrush& foreground)
    : m_text(text), m_foreground(foreground), m_layout(std::make_unique<QTextLayout>(text, font))
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
    m_layout->beginLayout();
    QTextLine line = m_layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(1.0e6);
        line.setPosition(QPointF(0, 0));
        m_width = line.naturalTextWidth();
        m_height = line.height();
        m_baseline = line.ascent();
    }
    m_layout->endLayout();
}

FormattedText::~FormattedText() = default;

void FormattedText::Draw(QPainter& painter, QPointF topLeft) const
{
    painter.save();
    painter.setPen(QPen(m_foreground, 0));
    m_layout->draw(&painter, topLeft);
    painter.restore();
}

} // namespace Velkaris::TextEdit
