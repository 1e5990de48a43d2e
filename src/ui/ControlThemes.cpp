/*
 * Keeps per-widget style data in dynamic properties of the widget itself, so the data goes away
 * with the widget and no separate table needs upkeep. The setters schedule a repaint, and the
 * getters answer an empty value for a null widget.
 */
#include "ui/ControlThemes.h"

#include <QVariant>
#include <QWidget>

namespace Velkaris::Demo::ControlThemes {

namespace {

constexpr char ControlThemeProperty[] = "controlTheme";
constexpr char TabTintsProperty[] = "tabTints";

} // namespace

void Set(QWidget* widget, const QString& key)
{
    widget->setProperty(ControlThemeProperty, key);
    widget->updateGeometry();
    widget->update();
}

QString Of(const QWidget* widget)
{
    return widget ? widget->property(ControlThemeProperty).toString() : QString();
}

void SetTabTint(QWidget* tabBar, int index, const QColor& tint)
{
    if (index < 0)
        return;
    QVariantList tints = tabBar->property(TabTintsProperty).toList();
    // Pads with invalid colours up to the index: a tint for tab 2 on an empty list gives three
    // entries, 0 and 1 untinted.
    while (tints.size() <= index)
        tints.append(QVariant::fromValue(QColor()));
    tints[index] = QVariant::fromValue(tint);
    tabBar->setProperty(TabTintsProperty, tints);
    tabBar->update();
}

QColor TabTint(const QWidget* tabBar, int index)
{
    if (!tabBar || index < 0)
        return {};
    const QVariantList tints = tabBar->property(TabTintsProperty).toList();
    return index < tints.size() ? tints[index].value<QColor>() : QColor();
}

} // namespace Velkaris::Demo::ControlThemes
