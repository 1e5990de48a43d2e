#pragma once

#include "ui/StyleClasses.h"
#include "ui/TabPainter.h"

#include <QColor>
#include <QString>

class QApplication;
class QIcon;
class QPainter;
class QPalette;
class QRect;
class QWidget;

namespace Velkaris::Demo {

// The application's look: a style over Fusion (FocusStyle) that paints the program's style
// classes and control themes from the live objects of FocusTheme::State, plus the
// application palette fed from the same objects. Installed once, before the first window;
// a theme switch only recolours the live objects and refreshes the palette, it never
// reloads styles.
class ApplicationStyleSheet
{
public:
    // Control-theme keys a widget can ask for (SetControlTheme).
    static inline const QString ViewportScrollBarKey = QStringLiteral("ViewportScrollBar");
    static inline const QString TabHeaderScrollBarKey = QStringLiteral("TabHeaderScrollBar");

    // The whole look: InstallForFirstWindow and CompleteAfterFirstWindow at once.
    static void Install(QApplication& application);
    // What the first window needs to be drawn: the style and the palette.
    static void InstallForFirstWindow(QApplication& application);
    // The rest, which the program leaves until its first window is on screen: the embedded
    // fonts (also registered by the first editor or font lookup that needs them) and the
    // window icon (drawn from its SVG at each size the window system asks for).
    static void CompleteAfterFirstWindow(QApplication& application);
    static bool IsInstalled();
    // Rewrites the application palette from the live brushes (after a theme switch).
    static void RefreshPalette();
    static QPalette BuildPalette();

    static void SetControlTheme(QWidget* widget, const QString& key);
    // The colour of one tab of a tab bar drawn with the "focus-tab" class (invalid: none).
    static void SetTabTint(QWidget* tabBar, int index, const QColor& tint);

    // Paints one document tab's surface, tint and selection underline into `rect`; the
    // caller draws the header on top with DocumentTabForeground.
    static void PaintDocumentTab(QPainter& painter, const QRect& rect, const DocumentTabLook& look);
    static QColor DocumentTabForeground(const DocumentTabLook& look);

    // The program's icon (an original drawing compiled into the program).
    static QIcon AppIcon();
};

} // namespace Velkaris::Demo
