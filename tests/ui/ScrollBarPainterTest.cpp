/*
 * Paints scroll bars through ScrollBarPainter and compares the result, pixel by pixel, with a
 * reference drawn here from plain rounded rectangles. PathBar builds the reference and PaintedBar
 * the real output, both on the same grey at the same pixel ratio, and LargestChannelDifference
 * reduces the pair to one number. The table of cases runs twice at each ratio, so a later paint
 * can meet pictures left by earlier ones. A last check switches the theme and paints a size that
 * was already used. The theme state is shared by the process, so the test resets it at both ends.
 */
#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "ui/ScrollBarPainter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cstdlib>

namespace Velkaris::Demo {
namespace {

// The rail and thumb as paths, the way the bars looked before they were drawn from pictures.
QImage PathBar(const QStyleOptionSlider& bar, const QString& key, double ratio)
{
    // The image is sized in device pixels and then told its ratio, so the drawing below stays in
    // the bar's own units: a 13 by 600 bar at ratio 2 gets 26 by 1200 pixels.
    QImage image((QSizeF(bar.rect.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(40, 40, 40));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // The rectangles come from the tested class itself, so this reference is independent only in
    // how it fills them, not in where they lie.
    const ScrollBarPainter::Geometry geometry = ScrollBarPainter::Compute(bar, key);
    const bool vertical = bar.orientation == Qt::Vertical;
    if (key == ApplicationStyleSheet::ViewportScrollBarKey) {
        painter.fillRect(bar.rect, FocusTheme::State().Editor.Color());
        // QRect::center() rounds down to a whole unit, and the added 0.5 gives the true middle of
        // an odd width. An area 13 wide from 0 has centre 6, so the pill starts at 6 + 0.5 - 3.5 =
        // 3 and ends at 10.
        const auto pill = [&](const QRect& area) {
            return vertical ? QRectF(area.center().x() + 0.5 - 3.5, area.top(), 7, area.height())
                            : QRectF(area.left(), area.center().y() + 0.5 - 3.5, area.width(), 7);
        };
        painter.setBrush(QColor(255, 255, 255, 0x19));
        painter.drawRoundedRect(pill(geometry.Groove), 3.5, 3.5);
        // Pressed is tested before hovered, so a thumb in both states takes 0.42. Neither counts
        // unless the slider is the active sub-control.
        double opacity = 0.2;
        if ((bar.activeSubControls & QStyle::SC_ScrollBarSlider) && (bar.state & QStyle::State_Sunken))
            opacity = 0.42;
        else if ((bar.activeSubControls & QStyle::SC_ScrollBarSlider) && (bar.state & QStyle::State_MouseOver))
            opacity = 0.32;
        // Set only after the rail is drawn, since the rail's faintness comes from its own alpha.
        painter.setOpacity(opacity);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(pill(geometry.Slider), 3.5, 3.5);
    } else {
        // Any other key gets no rail, only a thumb two units thick.
        painter.setOpacity(0.65);
        painter.setBrush(FocusTheme::State().Muted.Color());
        const QRect& t = geometry.Slider;
        // For an even width the rounded centre lies half a unit low: 12 wide from 0 gives 5, so
        // the line runs from 4.5 to 6.5 and antialiasing spreads it over three columns at ratio 1.
        painter.drawRoundedRect(vertical ? QRectF(t.center().x() + 0.5 - 1, t.top(), 2, t.height())
                                         : QRectF(t.left(), t.top(), t.width(), std::min(t.height(), 2)),
                                1, 1);
    }
    return image;
}

// Size, ratio and grey must stay equal to those in PathBar, because pixels that neither drawing
// touches are compared too.
QImage PaintedBar(const QStyleOptionSlider& bar, const QString& key, double ratio)
{
    QImage image((QSizeF(bar.rect.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(40, 40, 40));
    QPainter painter(&image);
    ScrollBarPainter::Paint(bar, key, &painter);
    return image;
}

// The loops follow the size of a, so b must be at least as large. Pixels (40, 40, 40) and (43, 40,
// 38) of equal alpha give 3, the worst single channel and not the sum.
int LargestChannelDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

// The bars keep pictures of their rounded rail and thumb; whatever picture a paint takes
// (made for it, or kept from a bar of another size, state or colour) it looks as drawn from
// the paths, at one pixel per unit and at two (within rounding: 4 of 255 per channel).
TEST(ScrollBarPainterTest, KeptPicturesLookAsThePaths)
{
    FocusTheme::State().ResetForTests();
    struct Case
    {
        const char* name;
        QString key;
        Qt::Orientation orientation;
        QSize size;
        int value;
        QStyle::State state;
    };
    const QString editor = ApplicationStyleSheet::ViewportScrollBarKey;
    const QString strip = ApplicationStyleSheet::TabHeaderScrollBarKey;
    // The first four rows share one size and differ in position or state, so a picture kept by
    // size alone would show up as a difference.
    const Case cases[] = {
        {"editor, thumb at the start", editor, Qt::Vertical, {13, 600}, 0, {}},
        {"editor, same size, thumb moved", editor, Qt::Vertical, {13, 600}, 700, {}},
        {"editor, hovered thumb", editor, Qt::Vertical, {13, 600}, 700, QStyle::State_MouseOver},
        {"editor, pressed thumb", editor, Qt::Vertical, {13, 600}, 300, QStyle::State_Sunken},
        {"editor, shorter", editor, Qt::Vertical, {13, 211}, 500, {}},
        {"editor, across", editor, Qt::Horizontal, {400, 13}, 200, {}},
        {"strip, rows", strip, Qt::Vertical, {12, 300}, 400, {}},
        {"strip, one row", strip, Qt::Horizontal, {500, 2}, 400, {}},
    };
    // In the second pass each case is painted after all the others have run at this ratio, so it
    // can meet pictures they left behind.
    for (const double ratio : {1.0, 2.0})
        for (int pass = 0; pass < 2; ++pass)
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", ratio " << ratio << ", pass " << pass);
                QStyleOptionSlider bar;
                bar.rect = QRect(QPoint(0, 0), c.size);
                bar.orientation = c.orientation;
                bar.minimum = 0;
                bar.maximum = 1000;
                bar.pageStep = 250;
                bar.sliderPosition = c.value;
                bar.sliderValue = c.value;
                bar.state = c.state;
                // The state has an effect on the thumb only when the slider is the active
                // sub-control, so the two are set together.
                bar.activeSubControls = c.state ? QStyle::SC_ScrollBarSlider : QStyle::SC_None;
                EXPECT_LE(LargestChannelDifference(PaintedBar(bar, c.key, ratio), PathBar(bar, c.key, ratio)), 4);
            }
    // A theme of other colours is not served the pictures of the last one.
    FocusTheme::Apply(AppTheme::Neon);
    // This has the size of the "strip, rows" case, so only the colours tell the two apart. Minimum
    // and position keep their defaults of 0.
    QStyleOptionSlider bar;
    bar.rect = QRect(0, 0, 12, 300);
    bar.orientation = Qt::Vertical;
    bar.maximum = 1000;
    bar.pageStep = 250;
    EXPECT_LE(LargestChannelDifference(PaintedBar(bar, strip, 1), PathBar(bar, strip, 1)), 4);
    // The checks above are EXPECT, which carries on after a failure, so this reset is still
    // reached.
    FocusTheme::State().ResetForTests();
}

} // namespace
} // namespace Velkaris::Demo
