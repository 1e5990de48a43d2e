#pragma once

#include <QColor>

class QPainter;
class QRect;

namespace Velkaris::Demo {

// The surface most painters draw: a rounded panel with an optional border.
struct PanelLook
{
    QColor Background;
    QColor Border;
    double BorderWidth = 0;
    double Radius = 0;
    QColor Foreground;
};

namespace PanelPainter {

// Fully transparent, for looks without a surface or border.
QColor Transparent();
void Paint(QPainter* painter, const QRect& rect, const PanelLook& look);

} // namespace PanelPainter

} // namespace Velkaris::Demo
