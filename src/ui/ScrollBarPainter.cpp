#include "ui/ScrollBarPainter.h"

#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "ui/KeptPictures.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace Velkaris::Demo::ScrollBarPainter {

namespace {

bool IsViewport(const QString& key)
{
    return key == ApplicationStyleSheet::ViewportScrollBarKey;
}

// The raster engine blends the rows of an antialiased shape taller than about a hundred rows in
// blocks of 64 on its worker threads, one thread hand-off per block: a rail and thumb drawn as
// paths cost as much on every paint as the rest of the editor's frame. A rounded bar is drawn
// once into a picture, kept per size, corner, colour and scale, and blended from it by the
// painting thread. The last few pictures are kept: a bar's rail and thumb change size only
// with the window or the document.
struct PillKey
{
    QSize Pixels;
    double Radius = 0;
    QRgb Colour = 0;
    double Scale = 1;
    friend bool operator==(const PillKey&, const PillKey&) = default;
};

// Device pixels blended at a time along a bar's length.
constexpr int PillPiece = 48;

// Draws a rounded bar in the painter's current opacity: from a kept picture when the painter
// maps it onto whole device pixels at one scale, else as a path.
void DrawPill(QPainter* painter, const QRectF& area, double radius, const QColor& colour)
{
    static KeptPictures<PillKey> pictures(12);
    const QTransform device = painter->deviceTransform();
    const double scale = device.m11();
    const QPointF origin = device.map(area.topLeft());
    const QSizeF size = area.size() * scale;
    const auto whole = [](double value) { return std::abs(value - std::round(value)) < 1e-6; };
    const bool aligned = device.type() <= QTransform::TxScale && scale > 0 && device.m22() == scale && whole(origin.x())
                         && whole(origin.y()) && whole(size.width()) && whole(size.height());
    if (!aligned || size.isEmpty()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawRoundedRect(area, radius, radius);
        return;
    }
    // The picture carries the scale as its pixel ratio: it lands on the device pixels it was
    // drawn for.
    const QSize pixels(int(std::round(size.width())), int(std::round(size.height())));
    const QImage& picture = pictures.Get(PillKey{pixels, radius, colour.rgba(), scale}, pixels, scale,
                                         [&](QPainter& drawn) {
                                             drawn.setPen(Qt::NoPen);
                                             drawn.setBrush(colour);
                                             drawn.drawRoundedRect(QRectF(QPointF(), QSizeF(pixels) / scale), radius, radius);
                                         });
    // Blended in short pieces along the bar: a blend of more rows than that is also split
    // between the worker threads, and the hand-offs cost more than the blending.
    const bool vertical = pixels.height() >= pixels.width();
    const int length = vertical ? pixels.height() : pixels.width();
    for (int from = 0; from < length; from += PillPiece) {
        const int piece = std::min(PillPiece, length - from);
        const QRect source = vertical ? QRect(0, from, pixels.width(), piece) : QRect(from, 0, piece, pixels.height());
        const QRectF target(area.topLeft() + QPointF(source.topLeft()) / scale, QSizeF(source.size()) / scale);
        painter->drawImage(target, picture, source);
    }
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
        DrawPill(painter, pill(geometry.Groove), 3.5, QColor(255, 255, 255, 0x19));
        if (bar.maximum > bar.minimum) {
            double opacity = 0.2;
            if ((bar.activeSubControls & QStyle::SC_ScrollBarSlider) && (bar.state & QStyle::State_Sunken))
                opacity = 0.42;
            else if ((bar.activeSubControls & QStyle::SC_ScrollBarSlider) && (bar.state & QStyle::State_MouseOver))
                opacity = 0.32;
            painter->setOpacity(opacity);
            DrawPill(painter, pill(geometry.Slider), 3.5, Qt::white);
        }
    } else if (bar.maximum > bar.minimum) {
        painter->setOpacity(0.65);
        const QRect& t = geometry.Slider;
        const QRectF line = vertical ? QRectF(t.center().x() + 0.5 - 1, t.top(), 2, t.height())
                                     : QRectF(t.left(), t.top(), t.width(), std::min(t.height(), 2));
        DrawPill(painter, line, 1, s.Muted.Color());
    }
    painter->restore();
}

} // namespace Velkaris::Demo::ScrollBarPainter
