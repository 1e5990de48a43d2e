/*
 * Draws list items in two layers: a panel with an accent bar for the selected item, then the base
 * style's content on top. The base style gets a copy of the option without the selection, so that
 * it adds no highlight of its own.
 */
#include "ui/SettingsListPainter.h"

#include "ui/FocusTheme.h"
#include "ui/PanelPainter.h"

#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace Velkaris::Demo::SettingsListPainter {

void Polish(QWidget* widget)
{
    if (auto* list = qobject_cast<QListView*>(widget))
        list->setSpacing(0);
}

void PaintItemPanel(const QStyleOption* opt, QPainter* painter)
{
    auto& s = FocusTheme::State();
    if (!(opt->state & QStyle::State_Selected))
        return;
    // Leaves 3 pixels free below the panel: a 36-pixel item gets a 33-pixel panel.
    const QRect item = opt->rect.adjusted(0, 0, 0, -3);
    PanelPainter::Paint(painter, item, PanelLook{s.Hover.Color(), PanelPainter::Transparent(), 0, 4, s.Text.Color()});
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The clip cuts the square accent strip to the panel's rounded left corners.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(item), 4, 4);
    painter->setClipPath(clip);
    painter->fillRect(QRect(item.left(), item.top(), 2, item.height()), s.Accent.Color());
    painter->restore();
}

bool PaintItem(const QStyleOption* opt, QPainter* painter, const QWidget* widget, const QStyle& base)
{
    const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(opt);
    if (!item)
        return false;
    PaintItemPanel(opt, painter);
    QStyleOptionViewItem copy = *item;
    // The bottom inset matches the panel's, keeping the text centred on it; a 200-pixel item
    // leaves 178 for content.
    copy.rect = item->rect.adjusted(12, 0, -10, -3);
    copy.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
    copy.palette.setColor(QPalette::Text, FocusTheme::State().Text.Color());
    copy.backgroundBrush = Qt::NoBrush;
    base.drawControl(QStyle::CE_ItemViewItem, &copy, painter, widget);
    return true;
}

} // namespace Velkaris::Demo::SettingsListPainter
