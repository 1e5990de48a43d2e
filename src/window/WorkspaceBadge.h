#pragma once

#include "storage/WorkspaceCatalog.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace Velkaris::Demo {

class MainWindow;

// How a workspace shows itself: a small rounded square framed in its colour, holding its
// symbol. The badge is painted into a pixmap (the title bar's button, the menu's icons, the
// dialogs' rows), and painted again whenever the theme changes, since its fill and text come
// from the theme.
namespace WorkspaceBadges {

struct PaletteColor
{
    QString Name;
    QString Hex; // "#RRGGBB"
};
// The sixteen colours offered for a workspace's frame, in offer order; the first is the
// colour of a new workspace.
const std::vector<PaletteColor>& Palette();

inline const QString NoSymbol = QStringLiteral("›");
inline const QString EmptyWindowSymbol = QStringLiteral("○");

// "#RRGGBB" in upper case; the alpha channel is dropped.
QString RgbHex(const QColor& color);
// The frame's colour: the given colour when it parses (any form Qt's colour parser takes),
// otherwise the theme's app-icon border.
QColor WorkspaceOutline(const std::optional<QString>& color);
// The badge, `size` device-independent pixels square, for a screen of this pixel ratio.
QPixmap Paint(const QString& symbol, const std::optional<QString>& color, int size, qreal devicePixelRatio);

// A label showing the badge; it paints itself again when the theme changes.
QWidget* CreateWorkspaceBadge(const QString& symbol, const std::optional<QString>& color, int size,
                              QWidget* parent = nullptr);
// The symbol and colour a badge label shows now (for the creation dialog's preview).
void SetBadge(QWidget* badge, const QString& symbol, const std::optional<QString>& color);

// The window's workspace entry: none in the empty window, without a loaded catalogue, or when
// the catalogue does not list it.
std::optional<WorkspaceEntry> CurrentWorkspaceEntry(const MainWindow& window);

// The title bar's badge: a widget that paints the pixmap it was given.
class TitleBadge : public QWidget
{
public:
    using QWidget::QWidget;
    void SetPixmap(const QPixmap& pixmap);
    const QPixmap& Pixmap() const { return m_pixmap; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_pixmap;
};

} // namespace WorkspaceBadges

} // namespace Velkaris::Demo
