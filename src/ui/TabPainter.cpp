/*
 * Paints a document tab in two steps: a surface with rounded top corners, then the base style's
 * label over it. PaintTab turns the style option into a DocumentTabLook, and both the surface and
 * the text colour are chosen from that look, so they stay in step.
 */
#include "ui/TabPainter.h"

#include "ui/ControlThemes.h"
#include "ui/FocusTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

#include <algorithm>

namespace Velkaris::Demo::TabPainter {

void PaintSurface(QPainter& painter, const QRect& rect, const DocumentTabLook& look)
{
    auto& s = FocusTheme::State();
    QColor surface = s.GlassPanel.Color();
    if (!look.Selected && look.Hovered)
        surface = s.Hover.Color();
    // Selection wins over hover, so pointing at the selected tab does not change its surface.
    if (look.Selected)
        surface = s.GlassEditor.Color();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = QRectF(rect).adjusted(0, 0, -3, 0); // the 3-pixel gap to the next tab
    QPainterPath shape;
    // Limits the corner radius on tiny tabs: a box 8 pixels high gets 4 instead of 6.
    const double r = std::min({6.0, box.width() / 2, box.height() / 2});
    shape.moveTo(box.left(), box.bottom() + 1);
    shape.lineTo(box.left(), box.top() + r);
    // Qt counts angles anticlockwise, so a sweep of -90 from 180 runs clockwise from the left edge
    // to the top.
    shape.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
    shape.lineTo(box.right() + 1 - r, box.top());
    shape.arcTo(QRectF(box.right() + 1 - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
    shape.lineTo(box.right() + 1, box.bottom() + 1);
    shape.closeSubpath();
    painter.fillPath(shape, surface);
    // Laid over the surface, so a translucent tint lets the selected or hovered colour show
    // through.
    if (look.Tint.isValid())
        painter.fillPath(shape, look.Tint);
    if (look.Selected)
        painter.fillRect(QRectF(box.left() + 4, box.bottom() + 1 - 2, box.width() - 8, 2), s.Accent.Color());
    painter.restore();
}

QColor Foreground(const DocumentTabLook& look)
{
    auto& s = FocusTheme::State();
    if (look.Selected || look.Hovered || look.Tint.isValid())
        return s.Text.Color();
    return s.Muted.Color();
}

bool PaintTab(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QStyle& base)
{
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (!tab)
        return false;
    DocumentTabLook look;
    look.Selected = tab->state & QStyle::State_Selected;
    // A disabled tab never counts as hovered.
    look.Hovered = (tab->state & QStyle::State_MouseOver) && (tab->state & QStyle::State_Enabled);
    look.Enabled = tab->state & QStyle::State_Enabled;
    look.Tint = ControlThemes::TabTint(widget, tab->tabIndex);

    painter->save();
    // Set before both steps, so surface and label fade together; the restore at the end undoes it.
    if (!look.Enabled)
        painter->setOpacity(0.55);
    PaintSurface(*painter, tab->rect, look);
    QStyleOptionTab label = *tab;
    label.palette.setColor(QPalette::WindowText, Foreground(look));
    label.palette.setColor(QPalette::Disabled, QPalette::WindowText, Foreground(look));
    // The right inset equals the surface's gap, which keeps the label off the space between tabs.
    label.rect = tab->rect.adjusted(9, 0, -3, 0);
    base.drawControl(QStyle::CE_TabBarTabLabel, &label, painter, widget);
    painter->restore();
    return true;
}

} // namespace Velkaris::Demo::TabPainter
