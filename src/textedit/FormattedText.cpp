#include "textedit/FormattedText.h"

#include "textedit/SameFont.h"
#include "textedit/ShownLayoutTable.h"

#include <QHash>
#include <QPainter>
#include <QTextLayout>

namespace Velkaris::TextEdit {

namespace {

// Every label is laid out the same way: its text and font decide the layout.
struct LabelShape
{
};

// The labels the thread draws: a second margin of the same text size (another window on
// the document, a split) draws the first one's line numbers instead of shaping them again.
ShownLayoutTable<LabelShape>& ShownLabels()
{
    thread_local ShownLayoutTable<LabelShape> labels;
    return labels;
}

std::shared_ptr<QTextLayout> LayOut(const QString& text, const QFont& font)
{
    const std::size_t hash = qHash(text);
    if (std::shared_ptr<QTextLayout> shown = ShownLabels().Find(
            hash, [&](const QTextLayout& layout, LabelShape) { return SameFont(layout.font(), font) && layout.text() == text; }))
        return shown;
    auto layout = std::make_shared<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(1.0e6);
        line.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    ShownLabels().Add(hash, LabelShape{}, layout);
    return layout;
}

} // namespace

FormattedText::FormattedText(const QString& text, const QFont& font, const QBrush& foreground)
    : m_text(text), m_foreground(foreground), m_layout(LayOut(text, font))
{
    if (m_layout->lineCount() > 0) {
        const QTextLine line = m_layout->lineAt(0);
        m_width = line.naturalTextWidth();
        m_height = line.height();
        m_baseline = line.ascent();
    }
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
