#pragma once

class QPainter;
class QStyle;
class QStyleOption;
class QWidget;

// Lists with the "settings-section" class: the settings dialog's section list, whose
// selected item is a hover-coloured panel with an accent bar on its left.
namespace Velkaris::Demo::SettingsListPainter {

void Polish(QWidget* widget);
void PaintItemPanel(const QStyleOption* option, QPainter* painter);
// The whole item: panel, then the base style's text inset. False when the option is not
// an item view item.
bool PaintItem(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QStyle& base);

} // namespace Velkaris::Demo::SettingsListPainter
