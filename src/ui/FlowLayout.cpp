/*
 * Wraps items onto lines by their size hints. Arrange makes the same walk for measuring and for
 * placing, so heightForWidth and setGeometry break lines alike for the same width. The layout owns
 * its items until takeAt hands one to the caller.
 */
#include "ui/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace Velkaris::Demo {

FlowLayout::FlowLayout(int itemSpacing, int lineSpacing, QWidget* parent)
    : QLayout(parent), m_itemSpacing(itemSpacing), m_lineSpacing(lineSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // Deleting a widget's item leaves the widget itself alone; that belongs to its parent.
    for (QLayoutItem* item : m_items)
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.push_back(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[std::size_t(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = m_items[std::size_t(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return Arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // At least the widest item fits on a line of its own.
    QSize size;
    // The height covers only the tallest single item; the room needed for wrapped lines comes from
    // heightForWidth.
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Every item on one line.
    int width = 0;
    int height = 0;
    bool first = true;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (first ? 0 : m_itemSpacing);
        height = std::max(height, hint.height());
        first = false;
    }
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

int FlowLayout::Arrange(const QRect& rect, bool apply) const
{
    const QMargins margins = contentsMargins();
    const QRect area = rect.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    // True only until the first visible item is placed, since a line break puts its item on the
    // new line at once.
    bool lineEmpty = true;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        int next = x + (lineEmpty ? 0 : m_itemSpacing);
        // A line always takes its first item, however narrow the area.
        if (!lineEmpty && next + hint.width() > area.right() + 1) {
            y += lineHeight + m_lineSpacing;
            next = area.x();
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(next, y), hint));
        x = next + hint.width();
        lineHeight = std::max(lineHeight, hint.height());
        lineEmpty = false;
    }
    // The top margin is already part of y, so only the bottom one is added.
    return y + lineHeight - rect.y() + margins.bottom();
}

} // namespace Velkaris::Demo
