#pragma once

#include <QRect>
#include <QStyle>

#include <optional>

class QPainter;
class QStyleOptionSlider;
class QString;
class QWidget;

namespace Velkaris::Demo::ScrollBarPainter {

// Scroll bars with a control theme: no arrow buttons, a rail and a pill or line thumb.
struct Geometry
{
    QRect Groove;
    QRect Slider;
};

Geometry Compute(const QStyleOptionSlider& option, const QString& key);
// The bar's thickness for the keys that set one; nothing leaves it to the base style.
std::optional<int> Extent(const QWidget* widget, const QString& key);
int SliderMinimum(const QString& key);
QRect SubControlRect(const QStyleOptionSlider& option, const QString& key, QStyle::SubControl sub);
void Paint(const QStyleOptionSlider& option, const QString& key, QPainter* painter);

} // namespace Velkaris::Demo::ScrollBarPainter
