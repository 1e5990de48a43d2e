#pragma once

#include <QString>

class QWidget;

namespace Velkaris::Demo {

// The style classes the application style paints. Widgets name them through these
// constants only, so a class the style does not know cannot be set by a typing slip.
namespace StyleClass {
// Buttons
inline const QString FocusPrimary = QStringLiteral("focus-primary");
inline const QString FocusOutline = QStringLiteral("focus-outline");
inline const QString FocusDanger = QStringLiteral("focus-danger");
inline const QString FocusQuiet = QStringLiteral("focus-quiet");
inline const QString FocusIcon = QStringLiteral("focus-icon");
inline const QString FocusCaption = QStringLiteral("focus-caption");
inline const QString FocusCaptionClose = QStringLiteral("focus-caption-close");
inline const QString WorkspaceSwatch = QStringLiteral("workspace-swatch");
inline const QString SearchCommand = QStringLiteral("search-command");
inline const QString SearchPrimary = QStringLiteral("search-primary");
inline const QString SearchOption = QStringLiteral("search-option");
// Fields, bars and lists
inline const QString SearchInput = QStringLiteral("search-input");
inline const QString FocusTab = QStringLiteral("focus-tab");
inline const QString FocusMenu = QStringLiteral("focus-menu");
inline const QString SettingsSection = QStringLiteral("settings-section");
inline const QString FocusLogEditor = QStringLiteral("focus-log-editor");
// Windows
inline const QString FocusDialog = QStringLiteral("focus-dialog");
} // namespace StyleClass

// Style classes are the contract between the application's look and the windows that use
// it: a widget lists its classes and the application style draws it accordingly, always
// from the live theme objects. They are kept in the one string-list property every library
// uses (Platform::StyleClassList), so classes set by the editor control reach the style too.
namespace StyleClasses {
// Both re-polish a polished widget, so sizes and fonts the style sets follow the change.
void Add(QWidget* widget, const QString& styleClass);
void Remove(QWidget* widget, const QString& styleClass);
bool Has(const QWidget* widget, const QString& styleClass);
} // namespace StyleClasses

} // namespace Velkaris::Demo
