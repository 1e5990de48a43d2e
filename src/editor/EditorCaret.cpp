/*
 * Computes the caret bar in device pixels and converts it back to logical units, so its edges stay
 * sharp at fractional scaling.
 */
#include "editor/EditorCaret.h"


#include <algorithm>
#include <cmath>

namespace Velkaris::Demo::Editor {

namespace {

// Half-way cases go to the even neighbour, whatever the floating-point rounding mode.
double RoundHalfToEven(double value)
{
    const double floor = std::floor(value);
    const double fraction = value - floor;
    if (fraction < 0.5)
        return floor;
    if (fraction > 0.5)
        return floor + 1;
    // 2.5 gives 2 and 3.5 gives 4; for -2.5 the floor -3 is odd, giving -2.
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

} // namespace

QRectF EditorCaret::SnapLine(const QRectF& rectangle, double scaling)
{
    const double s = scaling > 0 && std::isfinite(scaling) ? scaling : 1.0;
    const double x = RoundHalfToEven(rectangle.x() * s) / s;
    const double y = RoundHalfToEven(rectangle.y() * s) / s;
    const double bottom = RoundHalfToEven((rectangle.y() + rectangle.height()) * s) / s;
    // At scaling 1.25, 2.5 device pixels widen to 3, or 2.4 units.
    const double width = std::ceil(2 * s) / s;
    return QRectF(x, y, width, std::max(0.0, bottom - y));
}

} // namespace Velkaris::Demo::Editor
