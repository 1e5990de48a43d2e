#pragma once

class QPainter;
class QStyle;
class QStyleOption;
class QWidget;

// Menu bars with the "focus-menu" class: no bar surface, items as quiet buttons.
namespace Velkaris::Demo::MenuBarPainter {

// False when the option is not a menu item (the base style paints).
bool PaintItem(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QStyle& base);

} // namespace Velkaris::Demo::MenuBarPainter
