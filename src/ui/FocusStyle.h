#pragma once

#include <QProxyStyle>

namespace Velkaris::Demo {

// The application style: Fusion, with the program's style classes and control themes
// painted by the per-control painters (buttons, fields, scroll bars, tabs, menu bars,
// settings lists, check boxes). This class only routes each request to its painter; what a
// widget asked for is read from the registries (StyleClasses, ControlThemes).
class FocusStyle : public QProxyStyle
{
public:
    FocusStyle();

    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    // The toolbar extension arrows (every menu bar makes one for its overflow button) are
    // read from their image files only when first drawn: reading them looks up every image
    // format plug-in, and the first window would wait for it.
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const override;

    // The other overloads of the base style stay visible.
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
};

} // namespace Velkaris::Demo
