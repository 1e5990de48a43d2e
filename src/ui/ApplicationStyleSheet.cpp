/*
 * Gives the application its look in two stages and keeps its palette in step with the live theme
 * colours. The first stage sets the style and palette and marks the look installed; the second
 * adds the fonts and an icon. After a theme switch RefreshPalette rebuilds the palette from the
 * theme state and nudges windows still holding old colours, but only once the first stage has run.
 * The tab and control-theme functions just pass their arguments on.
 */
#include "ui/ApplicationStyleSheet.h"

#include "ui/ControlThemes.h"
#include "ui/FocusStyle.h"
#include "ui/FocusTheme.h"
#include "ui/LogEditorPalettes.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QWidget>

namespace Velkaris::Demo {

namespace {

bool g_installed = false;

} // namespace

void ApplicationStyleSheet::Install(QApplication& application)
{
    InstallForFirstWindow(application);
    CompleteAfterFirstWindow(application);
}

void ApplicationStyleSheet::InstallForFirstWindow(QApplication& application)
{
    FocusTheme::State(); // the first use creates the state from the Focus palette
    // The application takes ownership of the style, so it is not deleted here.
    application.setStyle(new FocusStyle());
    application.setPalette(BuildPalette());
    g_installed = true;
}

void ApplicationStyleSheet::CompleteAfterFirstWindow(QApplication& application)
{
    FocusTheme::LoadEmbeddedFonts();
    // An icon the program has already set is kept.
    if (application.windowIcon().isNull())
        application.setWindowIcon(AppIcon());
}

bool ApplicationStyleSheet::IsInstalled()
{
    return g_installed;
}

void ApplicationStyleSheet::RefreshPalette()
{
    // The cast also fails when there is no application object, or only one without widget support.
    if (!g_installed || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const QPalette palette = BuildPalette();
    QApplication::setPalette(palette);
    // The toolkit forwards a new application palette to the windows only while its event
    // loop runs; before that (start-up, tests, benchmarks) hand it on ourselves. Each window
    // passes it to its children.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->testAttribute(Qt::WA_SetPalette))
            continue;
        // Two roles tell whether the new palette has arrived: a window that already shows both
        // colours is not sent the event.
        if (window->palette().color(QPalette::Window) != palette.color(QPalette::Window)
            || window->palette().color(QPalette::WindowText) != palette.color(QPalette::WindowText)) {
            QEvent changed(QEvent::ApplicationPaletteChange);
            QCoreApplication::sendEvent(window, &changed);
        }
    }
    LogEditorPalettes::RefreshAll();
}

QPalette ApplicationStyleSheet::BuildPalette()
{
    auto& s = FocusTheme::State();
    QPalette palette;
    const auto set = [&](QPalette::ColorRole role, const LiveBrush& brush) {
        // Sets the active, inactive and disabled groups alike, storing the colour of this moment;
        // a later change of the brush reaches the palette only through another build.
        palette.setColor(QPalette::All, role, brush.Color());
    };
    set(QPalette::Window, s.Chrome);
    set(QPalette::WindowText, s.Text);
    set(QPalette::Base, s.Field);
    set(QPalette::AlternateBase, s.Panel);
    set(QPalette::Text, s.Text);
    set(QPalette::BrightText, s.Text);
    set(QPalette::Button, s.Panel);
    set(QPalette::ButtonText, s.Text);
    set(QPalette::ToolTipBase, s.Panel);
    set(QPalette::ToolTipText, s.Text);
    set(QPalette::PlaceholderText, s.Muted);
    set(QPalette::Highlight, s.Selection);
    set(QPalette::HighlightedText, s.Text);
    set(QPalette::Link, s.Link);
    set(QPalette::LinkVisited, s.Link);
    set(QPalette::Light, s.Hover);
    set(QPalette::Midlight, s.Hover);
    set(QPalette::Mid, s.Border);
    set(QPalette::Dark, s.Border);
    set(QPalette::Shadow, s.Deep);
    // These must follow the calls above, which write all groups: WindowText is s.Text throughout
    // until its disabled entry becomes s.Muted here.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, s.Muted.Color());
    palette.setColor(QPalette::Disabled, QPalette::Text, s.Muted.Color());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, s.Muted.Color());
    return palette;
}

void ApplicationStyleSheet::SetControlTheme(QWidget* widget, const QString& key)
{
    ControlThemes::Set(widget, key);
}

void ApplicationStyleSheet::SetTabTint(QWidget* tabBar, int index, const QColor& tint)
{
    ControlThemes::SetTabTint(tabBar, index, tint);
}

void ApplicationStyleSheet::PaintDocumentTab(QPainter& painter, const QRect& rect, const DocumentTabLook& look)
{
    TabPainter::PaintSurface(painter, rect, look);
}

QColor ApplicationStyleSheet::DocumentTabForeground(const DocumentTabLook& look)
{
    return TabPainter::Foreground(look);
}

QIcon ApplicationStyleSheet::AppIcon()
{
    return QIcon(QStringLiteral(":/velkaris/velkaris.svg"));
}

} // namespace Velkaris::Demo
