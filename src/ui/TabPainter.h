#pragma once

#include <QColor>

class QPainter;
class QRect;
class QStyle;
class QStyleOption;
class QWidget;

namespace Velkaris::Demo {

// How one document tab looks at a moment (hover and selection come from the tab strip).
struct DocumentTabLook
{
    bool Selected = false;
    bool Hovered = false;
    bool Enabled = true;
    QColor Tint; // invalid when the tab has no colour
};

// Document tabs: the program's own tab strip paints them directly, tab bars with the
// "focus-tab" class through the style.
namespace TabPainter {

void PaintSurface(QPainter& painter, const QRect& rect, const DocumentTabLook& look);
QColor Foreground(const DocumentTabLook& look);
// A whole tab of a classed tab bar: surface, then the base style's label in our colour.
// False when the option is not a tab.
bool PaintTab(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QStyle& base);

} // namespace TabPainter

} // namespace Velkaris::Demo
