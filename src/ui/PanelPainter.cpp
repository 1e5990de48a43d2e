/*
 * Draws a filled rectangle with optional border and rounded corners, leaving the painter's state
 * as it was.
 */
#include "ui/PanelPainter.h"

#include <QPainter>
#include <QPen>
#include <QRectF>

#include <algorithm>

namespace Velkaris::Demo::PanelPainter {

QColor Transparent()
{
    return QColor(255, 255, 255, 0);
}

void Paint(QPainter* painter, const QRect& rect, const PanelLook& look)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // A pen is centred on its outline, so half its width is inset: a 2-pixel border stays inside
    // the rect.
    const double inset = look.BorderWidth / 2.0;
    const QRectF box = QRectF(rect).adjusted(inset, inset, -inset, -inset);
    // Caps the radius at half the shorter side.
    const double radius = std::min({look.Radius, box.width() / 2, box.height() / 2});
    painter->setBrush(look.Background);
    if (look.BorderWidth > 0 && look.Border.alpha() > 0)
        painter->setPen(QPen(look.Border, look.BorderWidth));
    else
        painter->setPen(Qt::NoPen);
    if (radius > 0)
        painter->drawRoundedRect(box, radius, radius);
    else
        painter->drawRect(box);
    painter->restore();
}

} // namespace Velkaris::Demo::PanelPainter
