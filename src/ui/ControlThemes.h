#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace Velkaris::Demo::ControlThemes {

// What the style knows of a widget besides its style classes: the control theme it asks for
// (a key of ApplicationStyleSheet) and, for a tab bar, the tint of each tab. Both are kept
// as properties of the widget, read by the painters at paint time.
void Set(QWidget* widget, const QString& key);
QString Of(const QWidget* widget); // empty: none
void SetTabTint(QWidget* tabBar, int index, const QColor& tint);
QColor TabTint(const QWidget* tabBar, int index); // invalid: none

} // namespace Velkaris::Demo::ControlThemes
