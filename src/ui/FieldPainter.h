#pragma once

class QPainter;
class QStyleOption;
class QWidget;

namespace Velkaris::Demo::FieldPainter {

// Text fields: flush frame, search-field size and font.
void Polish(QWidget* widget);
// The frame of a framed line edit; false when the option is not one (the base style paints).
bool PaintFrame(const QStyleOption* option, QPainter* painter, const QWidget* widget);

} // namespace Velkaris::Demo::FieldPainter
