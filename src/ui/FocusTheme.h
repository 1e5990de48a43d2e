#pragma once

#include <QColor>
#include <QGradientStops>
#include <QObject>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QLinearGradient;
class QRectF;
class QPen;
class QFont;

namespace Velkaris::Demo {

enum class AppTheme : std::int32_t { Focus = 0, Neon = 1, ViceCity = 2 };

// A colour that controls refer to instead of copying it: a theme switch recolours the
// object in place and every painter that reads it at paint time shows the new colour.
class LiveBrush
{
public:
    explicit LiveBrush(QColor color) : m_color(color) {}
    LiveBrush(const LiveBrush&) = delete;
    LiveBrush& operator=(const LiveBrush&) = delete;

    QColor Color() const { return m_color; }
    void SetColor(QColor color) { m_color = color; }

private:
    QColor m_color;
};

// A pen over a live brush. The selection pens own a brush that a theme switch replaces by
// a new one (whoever kept the old brush keeps the old colour); the marker pens draw with a
// brush of the state itself.
class LivePen
{
public:
    LivePen(std::shared_ptr<LiveBrush> ownBrush, double thickness);
    LivePen(const LiveBrush& sharedBrush, double thickness);
    LivePen(const LivePen&) = delete;
    LivePen& operator=(const LivePen&) = delete;

    // The owned brush, for callers that keep it; empty for pens on a shared brush.
    std::shared_ptr<LiveBrush> OwnedBrush() const { return m_owned; }
    double Thickness() const { return m_thickness; }
    QPen ToPen() const; // flat caps, miter joins, miter limit 10, solid

    void ReplaceBrush(std::shared_ptr<LiveBrush> brush);

private:
    std::shared_ptr<LiveBrush> m_owned;
    const LiveBrush* m_brush;
    double m_thickness;
};

// A linear gradient whose end points are relative to the painted box.
class LiveGradient
{
public:
    LiveGradient(QPointF start, QPointF end, QGradientStops stops);
    LiveGradient(const LiveGradient&) = delete;
    LiveGradient& operator=(const LiveGradient&) = delete;

    int StopCount() const { return int(m_stops.size()); }
    QColor StopColor(int index) const { return m_stops[index].second; }
    void SetStopColor(int index, QColor color) { m_stops[index].second = color; }
    QPointF Start() const { return m_start; }
    QPointF End() const { return m_end; }
    QLinearGradient ToGradient(const QRectF& box) const;

private:
    QPointF m_start;
    QPointF m_end;
    QGradientStops m_stops;
};

class FocusTheme
{
public:
    // Every colour of one theme, as "#RRGGBB" or "#AARRGGBB" text.
    struct Palette
    {
        // The 28 colours every palette gives, then the two markers that have no default.
        Palette(QString chrome, QString deep, QString editor, QString panel, QString field, QString border,
            QString text, QString muted, QString gutter, QString accent, QString accentHover, QString hover,
            QString selection, QString match, QString currentMatch, QString warning, QString danger,
            QString dangerSurface, QString success, QString link, QString updateSurface, QString updateBorder,
            QString updateIconSurface, QString updateText, QString jsonKey, QString jsonString,
            QString jsonNumber, QString jsonLiteral, QString matchMarker, QString currentMatchMarker);

        QString Chrome, Deep, Editor, Panel, Field, Border, Text, Muted, Gutter, Accent, AccentHover, Hover,
            Selection, Match, CurrentMatch, Warning, Danger, DangerSurface, Success, Link, UpdateSurface,
            UpdateBorder, UpdateIconSurface, UpdateText, JsonKey, JsonString, JsonNumber, JsonLiteral;
        QString MatchMarker, CurrentMatchMarker;
        QString Toolbar, AppIconForeground, AppIconBackground, AppIconBorder, StatusBorder, ActionBorder,
            MinimapBackground, MinimapViewport, DocumentMinimapInk, LogMinimapInk, TitleMotif, TitleGlow,
            EditorCaret, EditorSelection, EditorSelectionOutline, InactiveEditorSelection,
            InactiveEditorSelectionOutline;

        bool operator==(const Palette&) const = default;
        // "Palette { Chrome = #1D2227, ... }"
        QString ToString() const;
    };

    class ThemeState;

    // The themes a window offers, in menu order: stored key, shown label, theme.
    struct ThemeChoice
    {
        QString Key;
        QString Label;
        AppTheme Theme;
    };
    static const std::vector<ThemeChoice>& ThemeChoices();
    // The theme of the first choice whose key equals `key`; Focus when none does.
    static AppTheme ThemeFromKey(const QString& key);

    // The three palettes, keyed by theme.
    static const std::map<AppTheme, Palette>& Palettes();
    // The palette of `theme`; a value without an entry gives the Focus palette.
    static const Palette& PaletteOf(AppTheme theme);
    // Parses "#RRGGBB" (opaque) or "#AARRGGBB" (alpha first); anything else is invalid.
    static QColor ParseColor(const QString& hex);

    // The live state of the UI thread, created from the Focus palette on first use.
    static ThemeState& State();
    static const LiveBrush& Muted();

    // Switches every live object to `theme`'s colours; raises Changed once when the theme
    // actually changes (the first call always recolours).
    static void Apply(AppTheme theme);
    // Recomputes the translucent chrome for a glass level in percent; never raises Changed.
    static void ApplyGlass(int level);

    // Glass colour arithmetic (g = level / 100).
    static QColor Tint(QColor base, QColor tint, double amount, double g);

    // Font family lists, comma-separated; "monospace" stands for the system's fixed font.
    static QString EditorFontFamily();
    static QString ViewerFontFamily();
    // A font of the first installed family of such a list.
    static QFont FontFromFamilies(const QString& families, double pointSize = 0);
    // Registers the monospace fonts compiled into the program (once); true when they load.
    static bool LoadEmbeddedFonts();

private:
    // `color` with alpha 255 - x, rounded and clamped (the glass surfaces).
    static QColor Translucent(QColor color, double x);
};

class FocusTheme::ThemeState : public QObject
{
    Q_OBJECT

public:
    ThemeState();
    ~ThemeState() override;

    LiveBrush Chrome, Deep, Editor, Panel, Field, Border, Text, Muted, Gutter, Accent, AccentHover, Hover,
        Selection;
    LiveBrush ControlOutline;
    LiveBrush EditorCaret;
    LiveBrush EditorSelection;
    LivePen EditorSelectionPen;
    LiveBrush InactiveEditorSelection;
    LivePen InactiveEditorSelectionPen;
    LiveBrush Match, CurrentMatch, MatchMarker, CurrentMatchMarker;
    LivePen MatchMarkerPen;
    LivePen CurrentMatchMarkerPen;
    LiveBrush Warning, Danger, DangerSurface, Success, Link, UpdateSurface, UpdateBorder, UpdateText, JsonKey,
        JsonString, JsonNumber, JsonLiteral, Toolbar, AppIconForeground, AppIconBackground, AppIconBorder,
        StatusBorder, ActionBorder, MinimapBackground, MinimapViewport, DocumentMinimapInk, LogMinimapInk,
        TitleMotif;
    LiveGradient TitleGradient;
    LiveGradient ChromeGradient;
    LiveGradient DeepGradient;
    LiveBrush AccentGlow;
    LiveBrush GlassPanel;
    LiveBrush GlassEditor;

    int GlassLevel() const { return m_glassLevel; }
    bool ThemeApplied() const { return m_applied; }
    AppTheme AppliedTheme() const { return m_theme; }

    // Back to the creation colours with nothing applied and glass 0, keeping every object;
    // for tests, which share the one state of the process.
    void ResetForTests();

Q_SIGNALS:
    // Raised once after a theme switch, on the thread that switched.
    void Changed();

private:
    friend class FocusTheme;
    void ApplyPalette(const Palette& palette);
    void ApplyChrome(const Palette& palette);

    int m_glassLevel = 0;
    bool m_applied = false;
    AppTheme m_theme = AppTheme::Focus;
};

} // namespace Velkaris::Demo
