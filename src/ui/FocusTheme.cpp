/*
 * Holds the program's colours as live objects that are recoloured in place when the theme or glass
 * level changes. Each theme is a palette of hex strings; ApplyPalette parses them into the
 * brushes, pens and gradients of one shared state, and ApplyChrome then mixes the glass-dependent
 * colours from the same palette and the stored level. Apply switches the theme, refreshes the
 * application palette, repaints the windows and emits Changed, while ApplyGlass reruns only the
 * chrome step and repaints. Code that keeps a reference to a live brush therefore sees new colours
 * at its next read. The rest builds monospace fonts from family lists, registering the embedded
 * fonts first.
 */
#include "ui/FocusTheme.h"

#include "ui/ApplicationStyleSheet.h"

#include <QApplication>
#include <QGuiApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPen>
#include <QRectF>
#include <QResource>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace Velkaris::Demo {

// ---------------------------------------------------------------------------------------
// Live objects

LivePen::LivePen(std::shared_ptr<LiveBrush> ownBrush, double thickness)
    : m_owned(std::move(ownBrush)), m_brush(m_owned.get()), m_thickness(thickness)
{
}

// Stores only the address of the brush and owns nothing, so the brush has to outlive the pen. In
// return the pen follows each recolouring of that brush without being touched itself; the match
// marker pens rely on this.
LivePen::LivePen(const LiveBrush& sharedBrush, double thickness) : m_brush(&sharedBrush), m_thickness(thickness)
{
}

// Builds a plain QPen from the colour the brush has at this moment. The result is a snapshot, so a
// painter should ask again for each paint instead of keeping the QPen across a theme change. The
// brush pointer is dereferenced unchecked and must not be null.
QPen LivePen::ToPen() const
{
    // Flat caps end the line exactly at its end points, and miter joins keep the corners of
    // outlines sharp.
    QPen pen(QBrush(m_brush->Color()), m_thickness, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

// Makes the pen own a new brush. A pen that was built on a shared brush stops following it from
// here on, which is why ApplyPalette calls this only for the two selection pens that own their
// brushes. Passing null would leave ToPen with nothing to read.
void LivePen::ReplaceBrush(std::shared_ptr<LiveBrush> brush)
{
    // The raw pointer is taken again right after the move, because the old brush may be destroyed
    // here and m_brush would still point at it.
    m_owned = std::move(brush);
    m_brush = m_owned.get();
}

LiveGradient::LiveGradient(QPointF start, QPointF end, QGradientStops stops)
    : m_start(start), m_end(end), m_stops(std::move(stops))
{
}

// Turns the relative end points, where 0 to 1 spans the box, into the coordinates of the given
// box. For a start of (0, 0.5), an end of (1, 0.5) and a box of 800 by 40 at the origin, the
// gradient runs from (0, 20) to (800, 20). The result fits that box only, so it has to be built
// again when the size changes.
QLinearGradient LiveGradient::ToGradient(const QRectF& box) const
{
    const auto at = [&](QPointF relative) {
        return QPointF(box.left() + relative.x() * box.width(), box.top() + relative.y() * box.height());
    };
    QLinearGradient gradient(at(m_start), at(m_end));
    gradient.setStops(m_stops);
    return gradient;
}

// ---------------------------------------------------------------------------------------
// Palettes

FocusTheme::Palette::Palette(QString chrome, QString deep, QString editor, QString panel, QString field,
    QString border, QString text, QString muted, QString gutter, QString accent, QString accentHover,
    QString hover, QString selection, QString match, QString currentMatch, QString warning, QString danger,
    QString dangerSurface, QString success, QString link, QString updateSurface, QString updateBorder,
    QString updateIconSurface, QString updateText, QString jsonKey, QString jsonString, QString jsonNumber,
    QString jsonLiteral, QString matchMarker, QString currentMatchMarker)
    : Chrome(std::move(chrome)), Deep(std::move(deep)), Editor(std::move(editor)), Panel(std::move(panel)),
      Field(std::move(field)), Border(std::move(border)), Text(std::move(text)), Muted(std::move(muted)),
      Gutter(std::move(gutter)), Accent(std::move(accent)), AccentHover(std::move(accentHover)),
      Hover(std::move(hover)), Selection(std::move(selection)), Match(std::move(match)),
      CurrentMatch(std::move(currentMatch)), Warning(std::move(warning)), Danger(std::move(danger)),
      DangerSurface(std::move(dangerSurface)), Success(std::move(success)), Link(std::move(link)),
      UpdateSurface(std::move(updateSurface)), UpdateBorder(std::move(updateBorder)),
      UpdateIconSurface(std::move(updateIconSurface)), UpdateText(std::move(updateText)),
      JsonKey(std::move(jsonKey)), JsonString(std::move(jsonString)), JsonNumber(std::move(jsonNumber)),
      JsonLiteral(std::move(jsonLiteral)), MatchMarker(std::move(matchMarker)),
      CurrentMatchMarker(std::move(currentMatchMarker)),
      // Defaults are copies of values taken now, not links to the source member.
      Toolbar(Muted), AppIconForeground(Warning), AppIconBackground(UpdateIconSurface),
      AppIconBorder(UpdateBorder), StatusBorder(Border), ActionBorder(Border), MinimapBackground(Hover),
      MinimapViewport(Selection), DocumentMinimapInk(Muted), LogMinimapInk(Muted),
      TitleMotif(QStringLiteral("#00000000")), TitleGlow(Chrome), EditorCaret(Accent), EditorSelection(Selection),
      EditorSelectionOutline(Accent), InactiveEditorSelection(Selection), InactiveEditorSelectionOutline(Muted)
{
}

// Lists the members by name in one line, in the form "Palette { Chrome = #1D2227, Deep = #181C21,
// ... }".
QString FocusTheme::Palette::ToString() const
{
    // Names and members are paired by hand, so a colour added to the palette shows up in the text
    // only once it is added here too.
    const std::pair<const char*, const QString*> members[] = {{"Chrome", &Chrome}, {"Deep", &Deep},
        {"Editor", &Editor}, {"Panel", &Panel}, {"Field", &Field}, {"Border", &Border}, {"Text", &Text},
        {"Muted", &Muted}, {"Gutter", &Gutter}, {"Accent", &Accent}, {"AccentHover", &AccentHover},
        {"Hover", &Hover}, {"Selection", &Selection}, {"Match", &Match}, {"CurrentMatch", &CurrentMatch},
        {"Warning", &Warning}, {"Danger", &Danger}, {"DangerSurface", &DangerSurface}, {"Success", &Success},
        {"Link", &Link}, {"UpdateSurface", &UpdateSurface}, {"UpdateBorder", &UpdateBorder},
        {"UpdateIconSurface", &UpdateIconSurface}, {"UpdateText", &UpdateText}, {"JsonKey", &JsonKey},
        {"JsonString", &JsonString}, {"JsonNumber", &JsonNumber}, {"JsonLiteral", &JsonLiteral},
        {"MatchMarker", &MatchMarker}, {"CurrentMatchMarker", &CurrentMatchMarker}, {"Toolbar", &Toolbar},
        {"AppIconForeground", &AppIconForeground}, {"AppIconBackground", &AppIconBackground},
        {"AppIconBorder", &AppIconBorder}, {"StatusBorder", &StatusBorder}, {"ActionBorder", &ActionBorder},
        {"MinimapBackground", &MinimapBackground}, {"MinimapViewport", &MinimapViewport},
        {"DocumentMinimapInk", &DocumentMinimapInk}, {"LogMinimapInk", &LogMinimapInk},
        {"TitleMotif", &TitleMotif}, {"TitleGlow", &TitleGlow}, {"EditorCaret", &EditorCaret},
        {"EditorSelection", &EditorSelection}, {"EditorSelectionOutline", &EditorSelectionOutline},
        {"InactiveEditorSelection", &InactiveEditorSelection},
        {"InactiveEditorSelectionOutline", &InactiveEditorSelectionOutline}};
    QStringList parts;
    for (const auto& [name, value] : members)
        parts.append(QLatin1String(name) + QStringLiteral(" = ") + *value);
    return QStringLiteral("Palette { ") + parts.join(QStringLiteral(", ")) + QStringLiteral(" }");
}

namespace {

using Palette = FocusTheme::Palette;

// The thirty constructor arguments are all strings and are matched by position alone: swapping two
// of them compiles and silently swaps two colours. Colours not assigned afterwards keep the
// constructor's defaults, so here Toolbar is the Muted value #A6B0BC and TitleGlow equals Chrome,
// which leaves the title gradient flat while the glass level is 0.
Palette MakeFocus()
{
    Palette p(QStringLiteral("#1D2227"), QStringLiteral("#181C21"), QStringLiteral("#303841"),
        QStringLiteral("#252C33"), QStringLiteral("#20262C"), QStringLiteral("#414B54"), QStringLiteral("#D8DEE9"),
        QStringLiteral("#A6B0BC"), QStringLiteral("#96A1AE"), QStringLiteral("#CCC6C6"), QStringLiteral("#DBD6D6"),
        QStringLiteral("#2C343C"), QStringLiteral("#444D58"), QStringLiteral("#66502A"), QStringLiteral("#785A29"),
        QStringLiteral("#E5BD85"), QStringLiteral("#F0A09D"), QStringLiteral("#4A3033"), QStringLiteral("#B3CEB4"),
        QStringLiteral("#72C7E6"), QStringLiteral("#342E28"), QStringLiteral("#6B5742"), QStringLiteral("#47392C"),
        QStringLiteral("#F3E4D2"), QStringLiteral("#AEC9E1"), QStringLiteral("#BDD3AA"), QStringLiteral("#E5BD85"),
        QStringLiteral("#CDB9E1"), QStringLiteral("#DDA841"), QStringLiteral("#FFD160"));
    // These replace defaults that were already copied in the constructor. Changing Accent or
    // Selection above therefore has no effect on the caret and selection colours.
    p.EditorCaret = QStringLiteral("#F2F7FF");
    p.EditorSelection = QStringLiteral("#384857");
    p.EditorSelectionOutline = QStringLiteral("#93BFE0");
    p.InactiveEditorSelection = QStringLiteral("#35404B");
    p.InactiveEditorSelectionOutline = QStringLiteral("#758B9F");
    return p;
}

// Overrides the same five editor colours as the Focus palette; toolbar, icon, border, minimap and
// title colours stay derived from the constructor arguments.
Palette MakeNeon()
{
    Palette p(QStringLiteral("#090B15"), QStringLiteral("#070912"), QStringLiteral("#101426"),
        QStringLiteral("#171B2D"), QStringLiteral("#0D1120"), QStringLiteral("#33405D"), QStringLiteral("#E9F6FF"),
        QStringLiteral("#A4B4D0"), QStringLiteral("#7888AA"), QStringLiteral("#22E6FF"), QStringLiteral("#75F2FF"),
        QStringLiteral("#202D49"), QStringLiteral("#284468"), QStringLiteral("#1D4055"), QStringLiteral("#4C5B24"),
        QStringLiteral("#FFD166"), QStringLiteral("#FF5C91"), QStringLiteral("#48233D"), QStringLiteral("#66F5C8"),
        QStringLiteral("#76CFFF"), QStringLiteral("#262047"), QStringLiteral("#5E4F91"), QStringLiteral("#37275D"),
        QStringLiteral("#F0E9FF"), QStringLiteral("#8CDFFF"), QStringLiteral("#82F2D2"), QStringLiteral("#FFD166"),
        QStringLiteral("#FF7DB8"), QStringLiteral("#56D1F0"), QStringLiteral("#DBFA75"));
    p.EditorCaret = QStringLiteral("#71F2FF");
    p.EditorSelection = QStringLiteral("#192D46");
    p.EditorSelectionOutline = QStringLiteral("#6CDFF6");
    p.InactiveEditorSelection = QStringLiteral("#1A2438");
    p.InactiveEditorSelectionOutline = QStringLiteral("#6387A6");
    return p;
}

// The one palette that also sets the toolbar, application icon, border, minimap and title colours
// itself. Its TitleGlow differs from Chrome, so its title gradient shows a glow even at glass
// level 0.
Palette MakeViceCity()
{
    Palette p(QStringLiteral("#15121E"), QStringLiteral("#120F1A"), QStringLiteral("#191524"),
        QStringLiteral("#221B30"), QStringLiteral("#201A2D"), QStringLiteral("#4A3659"), QStringLiteral("#E8DEF3"),
        QStringLiteral("#B9AACA"), QStringLiteral("#9886AE"), QStringLiteral("#FF62AD"), QStringLiteral("#FF91C5"),
        QStringLiteral("#2D233D"), QStringLiteral("#493052"), QStringLiteral("#264A45"), QStringLiteral("#315B53"),
        QStringLiteral("#FFD08F"), QStringLiteral("#FF829C"), QStringLiteral("#3B1E32"), QStringLiteral("#89E0CD"),
        QStringLiteral("#69E0D6"), QStringLiteral("#2F213C"), QStringLiteral("#825478"), QStringLiteral("#382541"),
        QStringLiteral("#F5DFEC"), QStringLiteral("#FF83BC"), QStringLiteral("#89E0CD"), QStringLiteral("#FFD08F"),
        QStringLiteral("#B6A4F4"), QStringLiteral("#6ACCB2"), QStringLiteral("#98F5D5"));
    p.Toolbar = QStringLiteral("#69E0D6");
    p.AppIconForeground = QStringLiteral("#69E0D6");
    p.AppIconBackground = QStringLiteral("#221B30");
    p.AppIconBorder = QStringLiteral("#FF62AD");
    p.StatusBorder = QStringLiteral("#69E0D6");
    p.ActionBorder = QStringLiteral("#69E0D6");
    p.MinimapBackground = QStringLiteral("#171321");
    // Nine characters mean that alpha comes first: 0x70 is 112 of 255, so this is the palette's
    // Selection colour #493052 at about 44 percent opacity.
    p.MinimapViewport = QStringLiteral("#70493052");
    p.DocumentMinimapInk = QStringLiteral("#927AA8");
    p.LogMinimapInk = QStringLiteral("#927AA8");
    p.TitleMotif = QStringLiteral("#191321");
    p.TitleGlow = QStringLiteral("#4F2349");
    p.EditorCaret = QStringLiteral("#FF9BC8");
    p.EditorSelection = QStringLiteral("#36263E");
    p.EditorSelectionOutline = QStringLiteral("#EAA4CE");
    p.InactiveEditorSelection = QStringLiteral("#2C2236");
    p.InactiveEditorSelectionOutline = QStringLiteral("#AA7B9F");
    return p;
}

QColor Parse(const QString& hex)
{
    return FocusTheme::ParseColor(hex);
}

// Round halves to the even neighbour, then clamp to a byte.
int ClampRound(double value)
{
    // Under the default rounding mode a tie goes to the even number: 222.5 becomes 222 and 223.5
    // becomes 224. Clamping before the cast keeps an oversized mix from wrapping when it is stored
    // as a colour channel.
    const double rounded = std::nearbyint(value);
    return int(std::clamp(rounded, 0.0, 255.0));
}

// Plain chrome up to 42 percent of the width, the glow at its strongest at 80 percent, then back
// to chrome at the right edge. ApplyChrome recolours these stops by index 0 to 3, so their number
// and order have to match it.
QGradientStops HeaderStops(QColor chrome, QColor glow)
{
    return {{0.0, chrome}, {0.42, chrome}, {0.8, glow}, {1.0, chrome}};
}

// Both stops start with the same colour, which gives a flat fill. Two are still needed, because
// ApplyChrome tints the top and the bottom by different amounts.
QGradientStops GlassStops(QColor color)
{
    return {{0.0, color}, {1.0, color}};
}

void RepaintAllWindows()
{
    // The cast also yields null when no application object exists, so the theme can be changed in
    // a process without widgets; then there is nothing to repaint.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // update() only queues a paint event for later, so several colour changes in a row end in one
    // repaint per window.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->update();
}

// Before a palette refresh: queue one child of every window ahead of the window itself.
// The window then repaints in one composed pass together with its children, instead of
// once on its own and again for the children that asked for a repaint after it.
void QueueChildBeforeWindows()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (QObject* child : window->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            // Dialogs and popups can be QObject children of a window while being windows
            // themselves. They paint separately, so they do not count as the child to queue.
            if (widget && !widget->isWindow() && widget->isVisible()) {
                widget->update();
                // One queued child per window is enough to get the order right.
                break;
            }
        }
    }
}

} // namespace

// The single list of selectable themes: the stable key, the name to display and the enum value. A
// new theme also needs an entry in Palettes(), otherwise PaletteOf gives it the Focus colours.
const std::vector<FocusTheme::ThemeChoice>& FocusTheme::ThemeChoices()
{
    static const std::vector<ThemeChoice> choices = {
        {QStringLiteral("focus"), QStringLiteral("Фокус"), AppTheme::Focus},
        {QStringLiteral("neon"), QStringLiteral("Неон"), AppTheme::Neon},
        {QStringLiteral("vice_city"), QStringLiteral("Vice City"), AppTheme::ViceCity},
    };
    return choices;
}

// Compares keys exactly, case included: "neon" gives Neon, while "Neon", an empty string or an
// unknown key gives Focus.
AppTheme FocusTheme::ThemeFromKey(const QString& key)
{
    for (const ThemeChoice& choice : ThemeChoices()) {
        if (choice.Key == key)
            return choice.Theme;
    }
    return AppTheme::Focus;
}

const std::map<AppTheme, FocusTheme::Palette>& FocusTheme::Palettes()
{
    static const std::map<AppTheme, Palette> palettes = {
        {AppTheme::Focus, MakeFocus()}, {AppTheme::Neon, MakeNeon()}, {AppTheme::ViceCity, MakeViceCity()}};
    return palettes;
}

// A theme without a palette falls back to Focus, so the Focus entry must always exist; at() throws
// if it does not.
const FocusTheme::Palette& FocusTheme::PaletteOf(AppTheme theme)
{
    const auto& palettes = Palettes();
    const auto found = palettes.find(theme);
    return found != palettes.end() ? found->second : palettes.at(AppTheme::Focus);
}

// Accepts "#RRGGBB" and "#AARRGGBB" and returns an invalid QColor for a wrong length, a missing #
// or digits that are not hexadecimal. Colour names and the short "#RGB" form are not supported.
QColor FocusTheme::ParseColor(const QString& hex)
{
    if (!hex.startsWith(u'#') || (hex.size() != 7 && hex.size() != 9))
        return {};
    bool ok = false;
    const uint value = QStringView(hex).mid(1).toUInt(&ok, 16);
    if (!ok)
        return {};
    // Six digits carry no alpha, so the top byte is filled with FF to make the colour opaque. With
    // eight digits fromRgba is needed, since fromRgb ignores the alpha byte: "#70493052" gives
    // alpha 112 and the colour 73, 48, 82.
    if (hex.size() == 7)
        return QColor::fromRgb(QRgb(0xFF000000u | value));
    return QColor::fromRgba(QRgb(value)); // alpha first, as QRgb stores it
}

// Moves each channel of base towards tint by the fraction amount, and sets alpha from the glass
// fraction g alone; the alpha of both inputs is ignored. With base red 29, tint red 204, amount
// 0.16 and g 1, red becomes 29 + 175 * 0.16 = 57 and alpha 255 - 56 = 199. With both numbers 0 the
// base colour comes back opaque.
QColor FocusTheme::Tint(QColor base, QColor tint, double amount, double g)
{
    const auto channel = [&](int from, int to) { return ClampRound((double(to) - double(from)) * amount + from); };
    return QColor(channel(base.red(), tint.red()), channel(base.green(), tint.green()),
        channel(base.blue(), tint.blue()), ClampRound(255.0 - g * 56.0));
}

// Here x is how much to take off full opacity, in alpha steps from 0 to 255. It replaces the alpha
// the colour had instead of scaling it.
QColor FocusTheme::Translucent(QColor color, double x)
{
    color.setAlpha(ClampRound(255.0 - x));
    return color;
}

// ---------------------------------------------------------------------------------------
// Live state

FocusTheme::ThemeState::ThemeState()
    : Chrome(Parse(PaletteOf(AppTheme::Focus).Chrome)), Deep(Parse(PaletteOf(AppTheme::Focus).Deep)),
      Editor(Parse(PaletteOf(AppTheme::Focus).Editor)), Panel(Parse(PaletteOf(AppTheme::Focus).Panel)),
      Field(Parse(PaletteOf(AppTheme::Focus).Field)), Border(Parse(PaletteOf(AppTheme::Focus).Border)),
      Text(Parse(PaletteOf(AppTheme::Focus).Text)), Muted(Parse(PaletteOf(AppTheme::Focus).Muted)),
      Gutter(Parse(PaletteOf(AppTheme::Focus).Gutter)), Accent(Parse(PaletteOf(AppTheme::Focus).Accent)),
      AccentHover(Parse(PaletteOf(AppTheme::Focus).AccentHover)), Hover(Parse(PaletteOf(AppTheme::Focus).Hover)),
      Selection(Parse(PaletteOf(AppTheme::Focus).Selection)),
      ControlOutline(Parse(PaletteOf(AppTheme::Focus).EditorSelectionOutline)),
      EditorCaret(Parse(PaletteOf(AppTheme::Focus).EditorCaret)),
      EditorSelection(Parse(PaletteOf(AppTheme::Focus).EditorSelection)),
      EditorSelectionPen(std::make_shared<LiveBrush>(Parse(PaletteOf(AppTheme::Focus).EditorSelectionOutline)), 1.0),
      InactiveEditorSelection(Parse(PaletteOf(AppTheme::Focus).InactiveEditorSelection)),
      InactiveEditorSelectionPen(
          std::make_shared<LiveBrush>(Parse(PaletteOf(AppTheme::Focus).InactiveEditorSelectionOutline)), 1.0),
      Match(Parse(PaletteOf(AppTheme::Focus).Match)), CurrentMatch(Parse(PaletteOf(AppTheme::Focus).CurrentMatch)),
      MatchMarker(Parse(PaletteOf(AppTheme::Focus).MatchMarker)),
      CurrentMatchMarker(Parse(PaletteOf(AppTheme::Focus).CurrentMatchMarker)), MatchMarkerPen(MatchMarker, 0.6),
      CurrentMatchMarkerPen(CurrentMatchMarker, 1.0), Warning(Parse(PaletteOf(AppTheme::Focus).Warning)),
      Danger(Parse(PaletteOf(AppTheme::Focus).Danger)), DangerSurface(Parse(PaletteOf(AppTheme::Focus).DangerSurface)),
      Success(Parse(PaletteOf(AppTheme::Focus).Success)), Link(Parse(PaletteOf(AppTheme::Focus).Link)),
      UpdateSurface(Parse(PaletteOf(AppTheme::Focus).UpdateSurface)),
      UpdateBorder(Parse(PaletteOf(AppTheme::Focus).UpdateBorder)),
      UpdateText(Parse(PaletteOf(AppTheme::Focus).UpdateText)), JsonKey(Parse(PaletteOf(AppTheme::Focus).JsonKey)),
      JsonString(Parse(PaletteOf(AppTheme::Focus).JsonString)),
      JsonNumber(Parse(PaletteOf(AppTheme::Focus).JsonNumber)),
      JsonLiteral(Parse(PaletteOf(AppTheme::Focus).JsonLiteral)), Toolbar(Parse(PaletteOf(AppTheme::Focus).Toolbar)),
      AppIconForeground(Parse(PaletteOf(AppTheme::Focus).AppIconForeground)),
      AppIconBackground(Parse(PaletteOf(AppTheme::Focus).AppIconBackground)),
      AppIconBorder(Parse(PaletteOf(AppTheme::Focus).AppIconBorder)),
      StatusBorder(Parse(PaletteOf(AppTheme::Focus).StatusBorder)),
      ActionBorder(Parse(PaletteOf(AppTheme::Focus).ActionBorder)),
      MinimapBackground(Parse(PaletteOf(AppTheme::Focus).MinimapBackground)),
      MinimapViewport(Parse(PaletteOf(AppTheme::Focus).MinimapViewport)),
      DocumentMinimapInk(Parse(PaletteOf(AppTheme::Focus).DocumentMinimapInk)),
      LogMinimapInk(Parse(PaletteOf(AppTheme::Focus).LogMinimapInk)),
      TitleMotif(Parse(PaletteOf(AppTheme::Focus).TitleMotif)),
      TitleGradient(QPointF(0, 0.5), QPointF(1, 0.5),
          HeaderStops(Parse(PaletteOf(AppTheme::Focus).Chrome), Parse(PaletteOf(AppTheme::Focus).TitleGlow))),
      ChromeGradient(QPointF(0, 0.5), QPointF(1, 0.5),
          HeaderStops(Parse(PaletteOf(AppTheme::Focus).Chrome), Parse(PaletteOf(AppTheme::Focus).Chrome))),
      DeepGradient(QPointF(0, 0), QPointF(0, 1), GlassStops(Parse(PaletteOf(AppTheme::Focus).Deep))),
      AccentGlow(QColor(255, 255, 255, 0)), GlassPanel(Parse(PaletteOf(AppTheme::Focus).Panel)),
      GlassEditor(Parse(PaletteOf(AppTheme::Focus).Editor))
{
}

FocusTheme::ThemeState::~ThemeState() = default;

// Recolours the existing objects instead of creating new ones, because other code may hold
// references to them. Nothing is repainted and no signal is sent here; Apply does both.
void FocusTheme::ThemeState::ApplyPalette(const Palette& p)
{
    // Each solid brush is paired with its palette string, and a brush left out would keep the
    // colour of the previous theme. ControlOutline has no palette entry of its own and shares
    // EditorSelectionOutline, so changing that string recolours control outlines as well.
    const std::pair<LiveBrush*, const QString*> solid[] = {{&Chrome, &p.Chrome}, {&Deep, &p.Deep},
        {&Editor, &p.Editor}, {&Panel, &p.Panel}, {&Field, &p.Field}, {&Border, &p.Border}, {&Text, &p.Text},
        {&Muted, &p.Muted}, {&Gutter, &p.Gutter}, {&Accent, &p.Accent}, {&AccentHover, &p.AccentHover},
        {&Hover, &p.Hover}, {&Selection, &p.Selection}, {&ControlOutline, &p.EditorSelectionOutline},
        {&EditorCaret, &p.EditorCaret}, {&EditorSelection, &p.EditorSelection},
        {&InactiveEditorSelection, &p.InactiveEditorSelection}, {&Match, &p.Match},
        {&CurrentMatch, &p.CurrentMatch}, {&MatchMarker, &p.MatchMarker},
        {&CurrentMatchMarker, &p.CurrentMatchMarker}, {&Warning, &p.Warning}, {&Danger, &p.Danger},
        {&DangerSurface, &p.DangerSurface}, {&Success, &p.Success}, {&Link, &p.Link},
        {&UpdateSurface, &p.UpdateSurface}, {&UpdateBorder, &p.UpdateBorder}, {&UpdateText, &p.UpdateText},
        {&JsonKey, &p.JsonKey}, {&JsonString, &p.JsonString}, {&JsonNumber, &p.JsonNumber},
        {&JsonLiteral, &p.JsonLiteral}, {&Toolbar, &p.Toolbar}, {&AppIconForeground, &p.AppIconForeground},
        {&AppIconBackground, &p.AppIconBackground}, {&AppIconBorder, &p.AppIconBorder},
        {&StatusBorder, &p.StatusBorder}, {&ActionBorder, &p.ActionBorder},
        {&MinimapBackground, &p.MinimapBackground}, {&MinimapViewport, &p.MinimapViewport},
        {&DocumentMinimapInk, &p.DocumentMinimapInk}, {&LogMinimapInk, &p.LogMinimapInk},
        {&TitleMotif, &p.TitleMotif}};
    for (const auto& [brush, hex] : solid)
        brush->SetColor(Parse(*hex));
    // These two pens own their brushes and follow no brush in the table, so each gets a new one.
    // The match marker pens need no step, since they point at brushes recoloured above.
    EditorSelectionPen.ReplaceBrush(std::make_shared<LiveBrush>(Parse(p.EditorSelectionOutline)));
    InactiveEditorSelectionPen.ReplaceBrush(std::make_shared<LiveBrush>(Parse(p.InactiveEditorSelectionOutline)));
    ApplyChrome(p);
}

// Computes the colours that depend on both palette and glass level. It starts from the palette
// strings each time, not from the current live colours, so repeated calls do not add up tints.
void FocusTheme::ThemeState::ApplyChrome(const Palette& p)
{
    // The level is a percentage, so 50 gives g = 0.5. At 0 each tint amount is 0 and each colour
    // taken from Tint or Translucent is opaque.
    const double g = m_glassLevel / 100.0;
    const QColor chrome = Parse(p.Chrome);
    const QColor deep = Parse(p.Deep);
    const QColor accent = Parse(p.Accent);
    const QColor glow = Parse(p.TitleGlow);

    TitleGradient.SetStopColor(0, Tint(chrome, accent, g * 0.16, g));
    TitleGradient.SetStopColor(1, Tint(chrome, accent, g * 0.06, g));
    // Only this stop starts from the glow colour. For Vice City at level 50, red goes from 79
    // towards 255 by 0.15, which gives 105, and alpha is 255 - 28 = 227.
    TitleGradient.SetStopColor(2, Tint(glow, accent, g * 0.3, g));
    TitleGradient.SetStopColor(3, Tint(chrome, accent, g * 0.14, g));
    // With glass on, the chrome gradient copies the title gradient, glow included. At level 0 it
    // stays plain chrome even if the title glows, as it does in Vice City.
    for (int i = 0; i < TitleGradient.StopCount() && i < ChromeGradient.StopCount(); ++i)
        ChromeGradient.SetStopColor(i, g > 0 ? TitleGradient.StopColor(i) : chrome);
    // The panel loses more opacity than the editor: at level 100 their alphas are 145 and 190.
    GlassPanel.SetColor(Translucent(Parse(p.Panel), g * 110));
    GlassEditor.SetColor(Translucent(Parse(p.Editor), g * 65));
    DeepGradient.SetStopColor(0, Tint(deep, accent, g * 0.06, g));
    DeepGradient.SetStopColor(1, Tint(deep, accent, g * 0.17, g));
    // The accent line fades in with the glass: its alpha equals the level, from 0 (invisible) to
    // 100 of 255.
    QColor glowLine = accent;
    glowLine.setAlpha(ClampRound(g * 100));
    AccentGlow.SetColor(glowLine);
}

// Puts the shared state back to Focus without glass. The level has to be cleared before
// ApplyPalette, which reads it through ApplyChrome. Clearing m_applied makes the next Apply run in
// full even for Focus. Windows are not repainted and Changed is not emitted.
void FocusTheme::ThemeState::ResetForTests()
{
    m_glassLevel = 0;
    m_applied = false;
    m_theme = AppTheme::Focus;
    ApplyPalette(PaletteOf(AppTheme::Focus)); // with glass 0 the chrome objects are flat again
    // ApplyChrome has just left the accent colour at alpha 0 here; this restores the transparent
    // white the constructor starts with.
    AccentGlow.SetColor(QColor(255, 255, 255, 0));
}

FocusTheme::ThemeState& FocusTheme::State()
{
    // One state per process (there is one UI thread); concurrent first calls build it once.
    static ThemeState* const state = [] {
        auto* created = new ThemeState();
        // The first caller may be on a worker thread, and the object would then belong to it.
        // Moving it gives it the application's thread, and this has to happen here because only
        // the owning thread may push an object away. Without an application object it stays on the
        // creating thread.
        if (QCoreApplication::instance() && created->thread() != QCoreApplication::instance()->thread())
            created->moveToThread(QCoreApplication::instance()->thread());
        // The object is never deleted, so references to its brushes stay valid through static
        // destruction at exit.
        return created;
    }();
    return *state;
}

const LiveBrush& FocusTheme::Muted() { return State().Muted; }

// Switches the theme. The order matters: the live colours change first because the palette refresh
// reads them, and the signal comes last so that its receivers find the new colours and the new
// theme in place.
void FocusTheme::Apply(AppTheme theme)
{
    ThemeState& state = State();
    // The theme alone is not enough for this test: after ResetForTests m_theme is already Focus,
    // yet Apply(Focus) still has to refresh the application palette and emit Changed.
    if (state.m_applied && state.m_theme == theme)
        return;
    const Palette& palette = PaletteOf(theme);
    state.ApplyPalette(palette);
    QueueChildBeforeWindows();
    ApplicationStyleSheet::RefreshPalette(); // the application palette follows the live brushes
    RepaintAllWindows();
    state.m_applied = true;
    state.m_theme = theme;
    Q_EMIT state.Changed();
}

// Sets the glass percentage. The solid brushes do not depend on it, so only the chrome colours are
// computed again, and Changed is not emitted. A level set before the first Apply is kept and takes
// effect with that theme too.
void FocusTheme::ApplyGlass(int level)
{
    ThemeState& state = State();
    if (state.m_glassLevel == level)
        return;
    state.m_glassLevel = level;
    state.ApplyChrome(PaletteOf(state.m_applied ? state.m_theme : AppTheme::Focus));
    RepaintAllWindows();
}

// ---------------------------------------------------------------------------------------
// Fonts

QString FocusTheme::EditorFontFamily()
{
    // Families in order of preference, separated by commas. The last entry, monospace, is a
    // placeholder that FontFromFamilies replaces with the system's fixed-width font.
    return QStringLiteral("Cascadia Mono, Consolas, JetBrains Mono, monospace");
}

QString FocusTheme::ViewerFontFamily()
{
    return QStringLiteral("Consolas, JetBrains Mono, monospace");
}

// Turns a comma-separated list into a font with fallbacks in the same order. Blank entries are
// dropped and spaces around names are removed. A pointSize of 0 or less keeps the size of the
// system's fixed font.
QFont FocusTheme::FontFromFamilies(const QString& families, double pointSize)
{
    // Registered first, so that an embedded family named in the list can be found even if it is
    // not installed on the system.
    LoadEmbeddedFonts();
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QStringList list;
    for (const QString& part : families.split(u',', Qt::SkipEmptyParts)) {
        const QString family = part.trimmed();
        if (family.compare(QLatin1String("monospace"), Qt::CaseInsensitive) == 0)
            list.append(fixed.family());
        else if (!family.isEmpty())
            list.append(family);
    }
    QFont font = fixed;
    font.setFamilies(list);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    return font;
}

// Registers the embedded fonts once and returns true only if all of them were accepted. Later
// calls return the stored result without trying again; before the GUI application exists the
// answer is false.
bool FocusTheme::LoadEmbeddedFonts()
{
    // Fonts can only be registered once the GUI application exists; until then, try again
    // on the next call.
    static bool loaded = false;
    static bool tried = false;
    if (tried || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return loaded;
    // Set only after the application check, so an early call does not use up the one attempt.
    tried = true;
    loaded = true;
    for (const char* path : {":/velkaris/Fonts/JetBrainsMono-Regular.ttf", ":/velkaris/Fonts/JetBrainsMono-Bold.ttf"}) {
        // The font database reads a stored resource in place: the fonts are not copied
        // (about 400 KB of fresh memory, on the way to the first text view's font).
        const QResource resource{QLatin1String(path)};
        QByteArray data;
        // fromRawData makes no copy, so the bytes must stay in place while the font is registered.
        // A compressed resource cannot be used this way and is unpacked into its own buffer
        // instead.
        if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
            data = QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size());
        else
            data = resource.uncompressedData();
        // A negative id means the font was refused. The registration stands left of &&, so the
        // second font is still registered when the first one fails.
        loaded = QFontDatabase::addApplicationFontFromData(data) >= 0 && loaded;
    }
    return loaded;
}

} // namespace Velkaris::Demo
