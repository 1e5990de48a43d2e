#pragma once

#include <QString>

class QPainterPath;

namespace Velkaris::Demo::PathGeometry {

// Builds a painter path from the small path language of the window's glyphs and icons:
// M/m move, L/l line, H/h and V/v horizontal and vertical lines, C/c cubic curve, A/a
// elliptical arc, Z/z close; numbers separated by blanks or commas, and a command's
// arguments may repeat (further pairs after M are lines). Malformed data is the format
// error "Некорректные данные контура: " followed by the data.
QPainterPath Parse(const QString& data);

} // namespace Velkaris::Demo::PathGeometry
