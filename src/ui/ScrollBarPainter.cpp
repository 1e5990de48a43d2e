#include "ui/ScrollBarPainter.h"

#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>

#include <algorithm>

namespace Velkaris::Demo::ScrollBarPainter {

namespace {

bool IsViewport(const QString& key)
{
    return key == ApplicationStyleSheet::ViewportScrollBarKey;
}

} // namespace

Geometry Compute(const QStyleOptionSlider& opt, const QString& key)
{
    const bool vertical = opt.orientation == Qt::Vertical;
    const int margin = IsViewport(key) ? 4 : 0;
    QRect groove = vertical ? opt.rect.adjusted(0, margin, 0, -margin) : opt.rect.adjusted(margin, 0, -margin, 0);
    const int length = vertical ? groove.height() : groove.width();
    const int range = opt.maximum - opt.minimum;
    const int minimum = SliderMinimum(key);
    int sliderLength = length;
    if (range > 0) {
        const qint64 page = std::max(opt.pageStep, 1);
        sliderLength = int(qint64(length) * page / (qint64(range) + page));
        sliderLength = std::clamp(sliderLength, std::min(minimum, length), length);
    }
    const int position = QStyle::sliderPositionFromValue(
        opt.minimum, opt.maximum, opt.sliderPosition, length - sliderLength, opt.upsideDown);
    QRect slider = vertical ? QRect(groove.left(), groove.top() + position, groove.width(), sliderLength)
                            : QRect(groove.left() + position, groove.top(), sliderLength, groove.height());
    return {groove, slider};
}

std::optional<int> Extent(const QWidget* widget, const QString& key)
{
    if (IsViewport(key))
        return 13;
    if (key != ApplicationStyleSheet::TabHeaderScrollBarKey)
        return std::nullopt;
    const auto* bar = qobject_cast<const QScrollBar*>(widget);
    return bar && bar->orientation() == Qt::Horizontal ? 2 : 12;
}

int SliderMinimum(const QString& key)
{
    return IsViewport(key) ? 18 : 12;
}

QRect SubControlRect(const QStyleOptionSlider& bar, const QString& key, QStyle::SubControl sub)
{
    const Geometry geometry = Compute(bar, key);
    const bool vertical = bar.orientation == Qt::Vertical;
    switch (sub) {
    case QStyle::SC_ScrollBarGroove:
        return geometry.Groove;
    case QStyle::SC_ScrollBarSlider:
        return geometry.Slider;
    case QStyle::SC_ScrollBarSubPage:
        return vertical ? QRect(geometry.Groove.topLeft(), QPoint(geometry.Groove.right(), geometry.Slider.top() - 1))
                        : QRect(geometry.Groove.topLeft(), QPoint(geometry.Slider.left() - 1, geometry.Groove.bottom()));
    case QStyle::SC_ScrollBarAddPage:
        return vertical ? QRect(QPoint(geometry.Groove.left(), geometry.Slider.bottom() + 1), geometry.Groove.bottomRight())
                        : QRect(QPoint(geometry.Slider.right() + 1, geometry.Groove.top()), geometry.Groove.bottomRight());
    default:
        return {};
    }
}

void Paint(const QStyleOptionSlider& bar, const QString& key, QPainter* painter)
{
    auto& s = FocusTheme::State();
    const Geometry geometry = Compute(bar, key);
    const bool vertical = bar.orientation == Qt::Vertical;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (IsViewport(key)) {
        painter->fillRect(bar.rect, s.Editor.Color());
        const auto pill = [&](const QRect& area) {
            return vertical ? QRectF(area.center().x() + 0.5 - 3.5, area.top(), 7, area.height())
                            : QRectF(area.left(), area.center().y() + 0.5 - 3.5, area.width(), 7);
        };
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(255, 255, 255, 0x19));
        painter->drawRoundedRect(pill(geometry.Groove), 3.5, 3.5);
        if (bar.maximum > bar.minimum) {
            double opacity = 0.2;
            if ((bar.activeSubControls & QStyle::SC_ScrollBarSlider) && (bar.state & QStyle::State_Sunken))
                opacity = 0.42;
            else if ((bar.activeSubControls & QStyle::SC_ScrollBarSlider) && (bar.state & QStyle::State_MouseOver))
                opacity = 0.32;
            painter->setOpacity(opacity);
            painter->setBrush(Qt::white);
            painter->drawRoundedRect(pill(geometry.Slider), 3.5, 3.5);
        }
    } else if (bar.maximum > bar.minimum) {
        painter->setOpacity(0.65);
        painter->setPen(Qt::NoPen);
        painter->setBrush(s.Muted.Color());
        const QRect& t = geometry.Slider;
        const QRectF line = vertical ? QRectF(t.center().x() + 0.5 - 1, t.top(), 2, t.height())
                                     : QRectF(t.left(), t.top(), t.width(), std::min(t.height(), 2));
        painter->drawRoundedRect(line, 1, 1);
    }
    painter->restore();
}

} // namespace Velkaris::Demo::ScrollBarPainter
