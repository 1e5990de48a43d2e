/*
 * Draws the small rounded badges that stand for workspaces, a short symbol on a themed background
 * with a coloured outline, and looks up the catalog entry of the workspace a window shows. Paint
 * does all the drawing and shares its pictures through QPixmapCache, so badges that look alike are
 * drawn once while the picture stays cached. CreateWorkspaceBadge and SetBadge wrap it in a label
 * that keeps its symbol and colour and paints itself again on a theme change. TitleBadge instead
 * shows a pixmap handed to it and repaints only that.
 */
#include "window/WorkspaceBadge.h"

#include "storage/WorkspaceCatalog.h"
#include "ui/FocusTheme.h"
#include "window/WorkspaceSession.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QPixmapCache>


namespace Velkaris::Demo::WorkspaceBadges {

namespace {

// The label's badge: what it shows, kept so that a theme change can paint it again.
class BadgeLabel : public QLabel
{
public:
    BadgeLabel(QString symbol, std::optional<QString> color, int size, QWidget* parent)
        : QLabel(parent), m_symbol(std::move(symbol)), m_color(std::move(color)), m_size(size)
    {
        setFixedSize(size, size);
        setObjectName(QStringLiteral("WorkspaceBadge"));
        // With the label as context object, the connection ends when the label is destroyed, so
        // the theme state cannot call into a dead badge.
        QObject::connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, [this] { Repaint(); });
        Repaint();
    }
    void Set(QString symbol, std::optional<QString> color)
    {
        m_symbol = std::move(symbol);
        m_color = std::move(color);
        Repaint();
    }
    void Repaint()
    {
        // The screen ratio is read on each repaint, so the picture is made for the pixel density
        // in force at that moment.
        setPixmap(Paint(m_symbol, m_color, m_size, devicePixelRatioF()));
        setAccessibleDescription(m_symbol);
    }

private:
    QString m_symbol;
    std::optional<QString> m_color;
    int m_size;
};

} // namespace

const std::vector<PaletteColor>& Palette()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<PaletteColor> palette{
        {QStringLiteral("Синий"), QStringLiteral("#75A9FF")},      {QStringLiteral("Голубой"), QStringLiteral("#8DD9F5")},
        {QStringLiteral("Бирюзовый"), QStringLiteral("#60D4CD")},  {QStringLiteral("Мятный"), QStringLiteral("#78DCB0")},
        {QStringLiteral("Зелёный"), QStringLiteral("#8AD196")},    {QStringLiteral("Салатовый"), QStringLiteral("#B7D982")},
        {QStringLiteral("Жёлтый"), QStringLiteral("#F2DE79")},     {QStringLiteral("Золотой"), QStringLiteral("#F1BF69")},
        {QStringLiteral("Персиковый"), QStringLiteral("#F6AE82")}, {QStringLiteral("Красный"), QStringLiteral("#F18A83")},
        {QStringLiteral("Розовый"), QStringLiteral("#E88EB9")},    {QStringLiteral("Сиреневый"), QStringLiteral("#BAA0F3")},
        {QStringLiteral("Фиолетовый"), QStringLiteral("#A58BF0")}, {QStringLiteral("Серо-синий"), QStringLiteral("#8199B6")},
        {QStringLiteral("Серый"), QStringLiteral("#A5ABB6")},      {QStringLiteral("Белый"), QStringLiteral("#EDF0F6")},
    };
    return palette;
}

// Drops the alpha and pads each channel to two digits: (5, 10, 255) gives "#050AFF".
QString RgbHex(const QColor& color)
{
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// A missing, empty or unparsable colour falls back to the theme's icon border.
QColor WorkspaceOutline(const std::optional<QString>& color)
{
    if (color && !color->isEmpty()) {
        QColor parsed = QColor::fromString(*color);
        if (parsed.isValid()) {
            // The outline is opaque even when the text carries alpha: "#8075A9FF" comes out as
            // solid #75A9FF.
            parsed.setAlphaF(1.0);
            return parsed;
        }
    }
    return FocusTheme::State().AppIconBorder.Color();
}

QPixmap Paint(const QString& symbol, const std::optional<QString>& color, int size, qreal devicePixelRatio)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const auto& theme = FocusTheme::State();
    const bool coloured = color && !color->isEmpty();
    const QColor outline = WorkspaceOutline(color);
    const QColor background = theme.AppIconBackground.Color();
    const QColor foreground = coloured ? theme.Text.Color() : theme.AppIconForeground.Color();
    QFont font;
    // Rounds to the nearest pixel: size 20 gives 11.4, so 11, and size 24 gives 13.68, so 14. Qt
    // needs a pixel size above zero, hence the lower limit of 1.
    font.setPixelSize(std::max(1, int(size * 0.57 + 0.5)));
    font.setWeight(QFont::DemiBold);

    // Every switch and menu refresh asks for the same few badges again: a picture is kept
    // under everything that makes it, so a new theme or font gives a new one.
    const QString key = QStringLiteral("workspace-badge|%1|%2|%3|%4|%5|%6|%7")
                            .arg(symbol, QString::number(size), QString::number(ratio), outline.name(QColor::HexArgb),
                                 background.name(QColor::HexArgb), foreground.name(QColor::HexArgb), font.key());
    if (QPixmap kept; QPixmapCache::find(key, &kept))
        return kept;

    // The pixmap holds physical pixels, while the ratio set on it lets the drawing below use
    // logical ones: size 20 at ratio 1.5 makes 30 by 30 pixels, still addressed as 20 by 20.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(QPen(outline, 1.5));
    painter.setBrush(background);
    // The inset is half the 1.5 pen width, since the stroke is centred on the rectangle's edge;
    // without it the outer half would be cut off.
    painter.drawRoundedRect(QRectF(0, 0, size, size).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    painter.setFont(font);
    painter.setPen(foreground);
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, symbol);
    // The painter must let go of the pixmap before the cache and the caller share it.
    painter.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QWidget* CreateWorkspaceBadge(const QString& symbol, const std::optional<QString>& color, int size, QWidget* parent)
{
    return new BadgeLabel(symbol, color, size, parent);
}

// Does nothing for null or for a widget not made by CreateWorkspaceBadge. The badge keeps the size
// it was created with.
void SetBadge(QWidget* badge, const QString& symbol, const std::optional<QString>& color)
{
    if (auto* label = dynamic_cast<BadgeLabel*>(badge))
        label->Set(symbol, color);
}

// Returns a copy of the first entry with the window's id, or nothing for an empty window, an
// absent catalog or list, or an unknown id. The session is read before these checks, so the window
// must have one even when it is empty.
std::optional<WorkspaceEntry> CurrentWorkspaceEntry(const MainWindow& window)
{
    const std::shared_ptr<WorkspaceCatalog> catalog = window.Session()->Catalog;
    if (window.IsEmptyWindow() || !catalog || !catalog->Workspaces)
        return std::nullopt;
    for (const WorkspaceEntry& entry : *catalog->Workspaces)
        if (entry.Id == window.WorkspaceId())
            return entry;
    return std::nullopt;
}

void TitleBadge::SetPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    update();
}

void TitleBadge::paintEvent(QPaintEvent*)
{
    if (m_pixmap.isNull())
        return;
    QPainter painter(this);
    // Centring needs the logical size: a 40-pixel pixmap at ratio 2 counts as 20, so a widget 32
    // wide draws it at x = 6. A pixmap larger than the widget gets a negative offset and is
    // cropped evenly on both sides.
    const QSizeF shown = m_pixmap.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), m_pixmap);
}

} // namespace Velkaris::Demo::WorkspaceBadges
