#include "ui/ApplicationStyleSheet.h"

#include "ui/FocusTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QToolButton>

#include <optional>

namespace Velkaris::Demo {

namespace {

const char* const kClassesProperty = "styleClasses";
const char* const kControlThemeProperty = "controlTheme";
const char* const kTabTintsProperty = "tabTints";

bool g_installed = false;

FocusTheme::ThemeState& Live()
{
    return FocusTheme::State();
}

QColor Transparent()
{
    return QColor(255, 255, 255, 0);
}

// ---------------------------------------------------------------------------------------
// Button looks (tables of quiet, icon, swatch, action and search buttons)

struct ButtonLook
{
    QColor Background;
    QColor Border;
    double BorderWidth = 0;
    double Radius = 0;
    QColor Foreground;
};

bool IsButton(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) != nullptr;
}

std::optional<ButtonLook> LookOfButton(const QWidget* w, QStyle::State state)
{
    if (!IsButton(w))
        return std::nullopt;
    const auto has = [w](const char* c) { return StyleClasses::Has(w, QLatin1String(c)); };
    const bool hover = (state & QStyle::State_MouseOver) && (state & QStyle::State_Enabled);
    const bool pressed = state & QStyle::State_Sunken;
    const bool checked = state & QStyle::State_On;
    const bool toggle = qobject_cast<const QAbstractButton*>(w)->isCheckable();
    auto& s = Live();

    std::optional<ButtonLook> look;
    if (has("focus-caption")) {
        look = ButtonLook{Transparent(), Transparent(), 0, 0, s.Text.Color()};
        if (hover)
            look->Background = has("focus-caption-close") ? s.DangerSurface.Color() : s.Hover.Color();
        return look;
    }
    if (has("focus-quiet") || has("focus-icon")) {
        look = ButtonLook{Transparent(), Transparent(), 0, 4, s.Muted.Color()};
        if (has("focus-icon"))
            look->Foreground = s.Toolbar.Color();
        if (hover && !toggle)
            look->Background = s.Hover.Color(), look->Foreground = s.Text.Color();
    }
    if (has("workspace-swatch")) {
        look = ButtonLook{Transparent(), s.Border.Color(), 1, 15, s.Text.Color()};
        if (toggle && checked)
            look->Background = s.Hover.Color(), look->Border = s.Text.Color(), look->BorderWidth = 2;
    }
    if (has("search-command") || has("search-primary") || (toggle && has("search-option"))) {
        look = ButtonLook{s.Field.Color(), s.Border.Color(), 1, 3, s.Text.Color()};
        if (has("search-primary"))
            look->Background = s.Hover.Color();
        if (toggle && has("search-option"))
            look->Background = Transparent(), look->Border = Transparent();
        if (hover && !checked)
            look->Background = s.Hover.Color();
    }
    if (toggle && checked && (has("focus-icon") || has("search-option")))
        look->Background = s.Selection.Color(), look->Border = s.Accent.Color();
    if (has("focus-primary")) {
        look = ButtonLook{s.Selection.Color(), s.ActionBorder.Color(), 1, 4, s.Text.Color()};
        if (pressed)
            look->Background = s.Hover.Color(), look->Border = s.ControlOutline.Color();
        else if (hover)
            look->Border = s.ControlOutline.Color();
    }
    if (has("focus-outline")) {
        look = ButtonLook{s.Panel.Color(), s.ActionBorder.Color(), 1, 4, s.Text.Color()};
        if (hover || pressed)
            look->Background = s.Hover.Color();
    }
    if (has("focus-danger")) {
        if (!look)
            look = ButtonLook{s.DangerSurface.Color(), s.DangerSurface.Color(), 1, 4, s.Danger.Color()};
        look->Foreground = s.Danger.Color();
        look->Background = s.DangerSurface.Color();
    }
    return look;
}

void PaintButtonPanel(QPainter* painter, const QRect& rect, const ButtonLook& look)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const double inset = look.BorderWidth / 2.0;
    const QRectF box = QRectF(rect).adjusted(inset, inset, -inset, -inset);
    const double radius = std::min({look.Radius, box.width() / 2, box.height() / 2});
    painter->setBrush(look.Background);
    if (look.BorderWidth > 0 && look.Border.alpha() > 0)
        painter->setPen(QPen(look.Border, look.BorderWidth));
    else
        painter->setPen(Qt::NoPen);
    if (radius > 0)
        painter->drawRoundedRect(box, radius, radius);
    else
        painter->drawRect(box);
    painter->restore();
}

// ---------------------------------------------------------------------------------------
// Scroll bars with a control theme: no arrow buttons, a rail and a pill or line thumb.

struct ScrollGeometry
{
    QRect Groove;
    QRect Slider;
};

ScrollGeometry ComputeScrollGeometry(const QStyleOptionSlider& opt, const QString& key)
{
    const bool vertical = opt.orientation == Qt::Vertical;
    const int margin = key == ApplicationStyleSheet::ViewportScrollBarKey ? 4 : 0;
    QRect groove = vertical ? opt.rect.adjusted(0, margin, 0, -margin) : opt.rect.adjusted(margin, 0, -margin, 0);
    const int length = vertical ? groove.height() : groove.width();
    const int range = opt.maximum - opt.minimum;
    const int minimum = key == ApplicationStyleSheet::ViewportScrollBarKey ? 18 : 12;
    int sliderLength = length;
    if (range > 0) {
        const qint64 page = std::max(opt.pageStep, 1);
        sliderLength = int(qint64(length) * page / (qint64(range) + page));
        sliderLength = std::clamp(sliderLength, std::min(minimum, length), length);
    }
    const int position = QStyle::sliderPositionFromValue(
        opt.minimum, opt.maximum, opt.sliderPosition, length - sliderLength, opt.upsideDown);
    QRect slider = vertical ? QRect(groove.left(), groove.top() + position, groove.width(), sliderLength)
                            : QRect(groove.left() + position, groove.top(), sliderLength, groove.height());
    return {groove, slider};
}

// Log editors carry a palette of their own (editor surface, and a selection that follows
// their focus); the application palette does not reach them, so a theme switch refreshes
// them here.
QList<QPointer<QWidget>>& LogEditors()
{
    static QList<QPointer<QWidget>> editors;
    return editors;
}

void ApplyLogEditorPalette(QWidget* editor)
{
    auto& s = Live();
    QPalette palette = editor->palette();
    const QColor selection = editor->hasFocus() ? s.EditorSelection.Color() : s.InactiveEditorSelection.Color();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, s.Editor.Color());
        palette.setColor(group, QPalette::Window, s.Editor.Color());
        palette.setColor(group, QPalette::Text, s.Text.Color());
        palette.setColor(group, QPalette::Highlight, selection);
        palette.setColor(group, QPalette::HighlightedText, s.Text.Color());
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, s.Editor.Color());
    editor->setPalette(palette);
}

void RefreshLogEditors()
{
    auto& editors = LogEditors();
    editors.removeAll(nullptr);
    for (const QPointer<QWidget>& editor : editors)
        ApplyLogEditorPalette(editor);
}

class FocusStyle : public QProxyStyle
{
public:
    FocusStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void polish(QWidget* widget) override
    {
        QProxyStyle::polish(widget);
        const auto has = [widget](const char* c) { return StyleClasses::Has(widget, QLatin1String(c)); };
        if (IsButton(widget) || qobject_cast<QTabBar*>(widget) || qobject_cast<QScrollBar*>(widget)
            || qobject_cast<QCheckBox*>(widget) || qobject_cast<QMenuBar*>(widget))
            widget->setAttribute(Qt::WA_Hover, true);
        if (has("focus-caption")) {
            widget->setFixedWidth(46);
            widget->setMinimumHeight(36);
        }
        if (has("workspace-swatch"))
            widget->setFixedSize(30, 30);
        if (has("focus-icon")) {
            widget->setMinimumSize(26, 25);
        }
        if (has("search-command") || has("search-primary") || has("search-option") || has("search-input")) {
            widget->setMinimumHeight(26);
            QFont font = widget->font();
            font.setPixelSize(12);
            widget->setFont(font);
        }
        if (has("search-option"))
            widget->setMinimumWidth(26);
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            edit->setTextMargins(4, 0, 4, 0); // the frame is drawn flush, without the usual inset
        if (has("search-input"))
            widget->setMinimumWidth(78);
        if (has("focus-primary") || has("search-primary")) {
            QFont font = widget->font();
            font.setWeight(QFont::DemiBold);
            widget->setFont(font);
        }
        if (auto* list = qobject_cast<QListView*>(widget); list && has("settings-section"))
            list->setSpacing(0);
        if (has("focus-log-editor")) {
            if (auto* frame = qobject_cast<QFrame*>(widget))
                frame->setFrameShape(QFrame::NoFrame);
            if (!LogEditors().contains(widget)) {
                LogEditors().append(widget);
                widget->installEventFilter(this);
            }
            ApplyLogEditorPalette(widget);
        }
    }

    void unpolish(QWidget* widget) override
    {
        if (LogEditors().removeAll(widget) > 0)
            widget->removeEventFilter(this);
        QProxyStyle::unpolish(widget);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) && watched->isWidgetType())
            ApplyLogEditorPalette(static_cast<QWidget*>(watched));
        return QProxyStyle::eventFilter(watched, event);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* opt, const QWidget* widget) const override
    {
        const QString key = ApplicationStyleSheet::ControlTheme(widget);
        if (metric == PM_ScrollBarExtent && !key.isEmpty()) {
            const auto* bar = qobject_cast<const QScrollBar*>(widget);
            if (key == ApplicationStyleSheet::ViewportScrollBarKey)
                return 13;
            if (key == ApplicationStyleSheet::TabHeaderScrollBarKey)
                return bar && bar->orientation() == Qt::Horizontal ? 2 : 12;
        }
        if (metric == PM_ScrollBarSliderMin && !key.isEmpty())
            return key == ApplicationStyleSheet::ViewportScrollBarKey ? 18 : 12;
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
            return 18;
        if (metric == PM_TabBarBaseOverlap && StyleClasses::Has(widget, QStringLiteral("focus-tab")))
            return 0;
        return QProxyStyle::pixelMetric(metric, opt, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size,
        const QWidget* widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, opt, size, widget);
        if (type == CT_TabBarTab && StyleClasses::Has(widget, QStringLiteral("focus-tab"))) {
            result.setHeight(std::max(result.height(), 35));
            result.setWidth(size.width() + 9 + 3 + 3 + 12);
        }
        if (type == CT_MenuBarItem && StyleClasses::Has(widget, QStringLiteral("focus-menu")))
            result = QSize(size.width() + 18, size.height() + 10);
        if (type == CT_ItemViewItem && StyleClasses::Has(widget, QStringLiteral("settings-section")))
            result = QSize(size.width() + 20 + 2, std::max(size.height() + 16, 34) + 3);
        if (type == CT_PushButton || type == CT_ToolButton) {
            if (const auto padding = ButtonPadding(widget))
                result = QSize(std::max(size.width() + padding->Horizontal * 2 + 2, padding->MinWidth),
                    std::max(size.height() + padding->Vertical * 2 + 2, padding->MinHeight));
        }
        return result;
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* opt, QPainter* painter,
        const QWidget* widget) const override
    {
        auto& s = Live();
        switch (element) {
        case PE_PanelButtonCommand:
        case PE_PanelButtonTool:
        case PE_PanelButtonBevel:
            if (const auto look = LookOfButton(widget, opt->state)) {
                PaintButtonPanel(painter, opt->rect, *look);
                return;
            }
            break;
        case PE_FrameFocusRect:
            if (LookOfButton(widget, opt->state) || StyleClasses::Has(widget, QStringLiteral("focus-tab")))
                return; // the focus outline of these is their border
            break;
        case PE_IndicatorCheckBox:
            PaintCheckBox(opt, painter);
            return;
        case PE_PanelLineEdit:
            if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(opt); frame && frame->lineWidth > 0) {
                const bool focused = opt->state & State_HasFocus;
                const QWidget* window = widget ? widget->window() : nullptr;
                const bool inDialog = window && StyleClasses::Has(window, QStringLiteral("focus-dialog"));
                ButtonLook look{s.Field.Color(), s.Border.Color(), 1, 3, s.Text.Color()};
                if (focused)
                    look.Border = inDialog ? s.ControlOutline.Color() : s.Accent.Color();
                if (!(opt->state & State_Enabled))
                    look.Background = s.Panel.Color();
                PaintButtonPanel(painter, opt->rect, look);
                return;
            }
            break;
        case PE_FrameTabBarBase:
            if (StyleClasses::Has(widget, QStringLiteral("focus-tab")))
                return;
            break;
        case PE_PanelItemViewItem:
            if (StyleClasses::Has(widget, QStringLiteral("settings-section"))) {
                PaintSettingsItem(opt, painter);
                return;
            }
            break;
        case PE_PanelMenuBar:
            if (StyleClasses::Has(widget, QStringLiteral("focus-menu")))
                return;
            break;
        default:
            break;
        }
        QProxyStyle::drawPrimitive(element, opt, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* opt, QPainter* painter,
        const QWidget* widget) const override
    {
        auto& s = Live();
        switch (element) {
        case CE_PushButtonBevel:
            if (const auto look = LookOfButton(widget, opt->state)) {
                PaintButtonPanel(painter, opt->rect, *look);
                return;
            }
            break;
        case CE_PushButtonLabel:
            if (const auto look = LookOfButton(widget, opt->state)) {
                if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(opt)) {
                    QStyleOptionButton copy = *button;
                    copy.palette.setColor(QPalette::ButtonText, look->Foreground);
                    copy.state &= ~State_Sunken; // no press offset for flat looks
                    QProxyStyle::drawControl(element, &copy, painter, widget);
                    return;
                }
            }
            break;
        case CE_TabBarTab:
            if (StyleClasses::Has(widget, QStringLiteral("focus-tab"))) {
                if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(opt)) {
                    const DocumentTabLook look = TabLook(*tab, widget);
                    painter->save();
                    if (!look.Enabled)
                        painter->setOpacity(0.55);
                    ApplicationStyleSheet::PaintDocumentTab(*painter, tab->rect, look);
                    QStyleOptionTab label = *tab;
                    label.palette.setColor(QPalette::WindowText, ApplicationStyleSheet::DocumentTabForeground(look));
                    label.palette.setColor(QPalette::Disabled, QPalette::WindowText,
                        ApplicationStyleSheet::DocumentTabForeground(look));
                    label.rect = tab->rect.adjusted(9, 0, -3, 0);
                    QProxyStyle::drawControl(CE_TabBarTabLabel, &label, painter, widget);
                    painter->restore();
                    return;
                }
            }
            break;
        case CE_MenuBarEmptyArea:
            if (StyleClasses::Has(widget, QStringLiteral("focus-menu")))
                return;
            break;
        case CE_MenuBarItem:
            if (StyleClasses::Has(widget, QStringLiteral("focus-menu"))) {
                if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(opt)) {
                    QStyleOptionMenuItem copy = *item;
                    const bool active = (opt->state & State_Selected) || (opt->state & State_Sunken);
                    if (active) {
                        ButtonLook look{s.Hover.Color(), Transparent(), 0, 4, s.Text.Color()};
                        PaintButtonPanel(painter, opt->rect, look);
                    }
                    copy.palette.setColor(QPalette::ButtonText, active ? s.Text.Color() : s.Muted.Color());
                    copy.palette.setColor(QPalette::WindowText, active ? s.Text.Color() : s.Muted.Color());
                    copy.state &= ~(State_Selected | State_Sunken);
                    drawItemText(painter, copy.rect, Qt::AlignCenter | Qt::TextShowMnemonic, copy.palette,
                        copy.state & State_Enabled, copy.text, QPalette::WindowText);
                    return;
                }
            }
            break;
        case CE_ItemViewItem:
            if (StyleClasses::Has(widget, QStringLiteral("settings-section"))) {
                if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(opt)) {
                    PaintSettingsItem(opt, painter);
                    QStyleOptionViewItem copy = *item;
                    copy.rect = item->rect.adjusted(12, 0, -10, -3);
                    copy.state &= ~(State_Selected | State_MouseOver | State_HasFocus);
                    copy.palette.setColor(QPalette::Text, s.Text.Color());
                    copy.backgroundBrush = Qt::NoBrush;
                    QProxyStyle::drawControl(element, &copy, painter, widget);
                    return;
                }
            }
            break;
        default:
            break;
        }
        QProxyStyle::drawControl(element, opt, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* opt, QPainter* painter,
        const QWidget* widget) const override
    {
        if (control == CC_ScrollBar) {
            const QString key = ApplicationStyleSheet::ControlTheme(widget);
            if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(opt); bar && !key.isEmpty()) {
                PaintThemedScrollBar(*bar, key, painter);
                return;
            }
        }
        if (control == CC_ToolButton) {
            if (const auto look = LookOfButton(widget, opt->state)) {
                if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(opt)) {
                    PaintButtonPanel(painter, tool->rect, *look);
                    QStyleOptionToolButton label = *tool;
                    label.palette.setColor(QPalette::ButtonText, look->Foreground);
                    label.palette.setColor(QPalette::WindowText, look->Foreground);
                    label.state &= ~(State_Sunken | State_MouseOver | State_On);
                    label.rect = subControlRect(control, tool, SC_ToolButton, widget);
                    drawControl(CE_ToolButtonLabel, &label, painter, widget);
                    return;
                }
            }
        }
        QProxyStyle::drawComplexControl(control, opt, painter, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* opt, SubControl sub,
        const QWidget* widget) const override
    {
        if (control == CC_ScrollBar) {
            const QString key = ApplicationStyleSheet::ControlTheme(widget);
            if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(opt); bar && !key.isEmpty()) {
                const ScrollGeometry geometry = ComputeScrollGeometry(*bar, key);
                const bool vertical = bar->orientation == Qt::Vertical;
                switch (sub) {
                case SC_ScrollBarGroove:
                    return geometry.Groove;
                case SC_ScrollBarSlider:
                    return geometry.Slider;
                case SC_ScrollBarSubPage:
                    return vertical ? QRect(geometry.Groove.topLeft(), QPoint(geometry.Groove.right(), geometry.Slider.top() - 1))
                                    : QRect(geometry.Groove.topLeft(), QPoint(geometry.Slider.left() - 1, geometry.Groove.bottom()));
                case SC_ScrollBarAddPage:
                    return vertical ? QRect(QPoint(geometry.Groove.left(), geometry.Slider.bottom() + 1), geometry.Groove.bottomRight())
                                    : QRect(QPoint(geometry.Slider.right() + 1, geometry.Groove.top()), geometry.Groove.bottomRight());
                default:
                    return {};
                }
            }
        }
        return QProxyStyle::subControlRect(control, opt, sub, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* opt, const QWidget* widget, QStyleHintReturn* ret) const override
    {
        if (hint == SH_ScrollBar_LeftClickAbsolutePosition && !ApplicationStyleSheet::ControlTheme(widget).isEmpty())
            return false;
        return QProxyStyle::styleHint(hint, opt, widget, ret);
    }

private:
    struct Padding
    {
        int Horizontal;
        int Vertical;
        int MinWidth;
        int MinHeight;
    };

    // The padding and minimum size of a classed button; later classes win, as in the
    // tables the looks come from.
    static std::optional<Padding> ButtonPadding(const QWidget* w)
    {
        if (!IsButton(w))
            return std::nullopt;
        const auto has = [w](const char* c) { return StyleClasses::Has(w, QLatin1String(c)); };
        std::optional<Padding> padding;
        if (has("focus-caption"))
            return Padding{0, 0, 46, 36};
        if (has("workspace-swatch"))
            return Padding{0, 0, 30, 30};
        if (has("focus-primary") || has("focus-outline") || has("focus-danger"))
            padding = Padding{11, 5, 0, 30};
        if (has("focus-quiet") || has("focus-icon"))
            padding = Padding{8, 4, 0, 0};
        if (has("focus-icon"))
            padding = Padding{3, 0, 26, 25};
        if (has("search-command") || has("search-primary") || has("search-option"))
            padding = Padding{7, 2, 0, 26};
        if (has("search-option"))
            padding = Padding{4, 1, 26, 26};
        return padding;
    }

    static DocumentTabLook TabLook(const QStyleOptionTab& tab, const QWidget* widget)
    {
        DocumentTabLook look;
        look.Selected = tab.state & State_Selected;
        look.Hovered = (tab.state & State_MouseOver) && (tab.state & State_Enabled);
        look.Enabled = tab.state & State_Enabled;
        if (widget && tab.tabIndex >= 0) {
            const QVariantList tints = widget->property(kTabTintsProperty).toList();
            if (tab.tabIndex < tints.size())
                look.Tint = tints[tab.tabIndex].value<QColor>();
        }
        return look;
    }

    static void PaintCheckBox(const QStyleOption* opt, QPainter* painter)
    {
        auto& s = Live();
        const bool enabled = opt->state & State_Enabled;
        const bool checked = opt->state & State_On;
        const bool partial = opt->state & State_NoChange;
        const bool pressed = opt->state & State_Sunken;
        const bool hover = opt->state & State_MouseOver;
        ButtonLook look{s.Field.Color(), s.Muted.Color(), 1, 4, s.Text.Color()};
        if (checked || partial)
            look.Background = s.Selection.Color();
        if ((!checked && !partial && hover) || pressed)
            look.Background = s.Hover.Color();
        if (pressed)
            look.Border = s.ControlOutline.Color();
        if (!enabled)
            look.Background = s.Field.Color(), look.Border = s.Border.Color();
        const int side = std::min({opt->rect.width(), opt->rect.height(), 18});
        QRect box(0, 0, side, side);
        box.moveCenter(opt->rect.center());
        PaintButtonPanel(painter, box, look);
        if (!checked && !partial)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        QPen pen(enabled ? s.Text.Color() : s.Muted.Color(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        const QRectF r = QRectF(box).adjusted(4, 4, -4, -4);
        if (partial) {
            painter->drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
        } else {
            QPainterPath glyph;
            glyph.moveTo(r.left(), r.top() + r.height() * 0.55);
            glyph.lineTo(r.left() + r.width() * 0.38, r.bottom());
            glyph.lineTo(r.right(), r.top());
            painter->drawPath(glyph);
        }
        painter->restore();
    }

    static void PaintSettingsItem(const QStyleOption* opt, QPainter* painter)
    {
        auto& s = Live();
        if (!(opt->state & State_Selected))
            return;
        const QRect item = opt->rect.adjusted(0, 0, 0, -3);
        PaintButtonPanel(painter, item, ButtonLook{s.Hover.Color(), Transparent(), 0, 4, s.Text.Color()});
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(item), 4, 4);
        painter->setClipPath(clip);
        painter->fillRect(QRect(item.left(), item.top(), 2, item.height()), s.Accent.Color());
        painter->restore();
    }

    void PaintThemedScrollBar(const QStyleOptionSlider& bar, const QString& key, QPainter* painter) const
    {
        auto& s = Live();
        const ScrollGeometry geometry = ComputeScrollGeometry(bar, key);
        const bool vertical = bar.orientation == Qt::Vertical;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        if (key == ApplicationStyleSheet::ViewportScrollBarKey) {
            painter->fillRect(bar.rect, s.Editor.Color());
            const auto pill = [&](const QRect& area) {
                QRectF r = vertical ? QRectF(area.center().x() + 0.5 - 3.5, area.top(), 7, area.height())
                                    : QRectF(area.left(), area.center().y() + 0.5 - 3.5, area.width(), 7);
                return r;
            };
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(255, 255, 255, 0x19));
            painter->drawRoundedRect(pill(geometry.Groove), 3.5, 3.5);
            if (bar.maximum > bar.minimum) {
                double opacity = 0.2;
                if ((bar.activeSubControls & SC_ScrollBarSlider) && (bar.state & State_Sunken))
                    opacity = 0.42;
                else if ((bar.activeSubControls & SC_ScrollBarSlider) && (bar.state & State_MouseOver))
                    opacity = 0.32;
                painter->setOpacity(opacity);
                painter->setBrush(Qt::white);
                painter->drawRoundedRect(pill(geometry.Slider), 3.5, 3.5);
            }
        } else {
            if (bar.maximum > bar.minimum) {
                painter->setOpacity(0.65);
                painter->setPen(Qt::NoPen);
                painter->setBrush(s.Muted.Color());
                const QRect& t = geometry.Slider;
                const QRectF line = vertical ? QRectF(t.center().x() + 0.5 - 1, t.top(), 2, t.height())
                                             : QRectF(t.left(), t.top(), t.width(), std::min(t.height(), 2));
                painter->drawRoundedRect(line, 1, 1);
            }
        }
        painter->restore();
    }
};

} // namespace

// ---------------------------------------------------------------------------------------

namespace StyleClasses {

void Add(QWidget* widget, const QString& styleClass)
{
    QStringList classes = widget->property(kClassesProperty).toStringList();
    if (classes.contains(styleClass))
        return;
    classes.append(styleClass);
    widget->setProperty(kClassesProperty, classes);
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
    widget->update();
}

void Remove(QWidget* widget, const QString& styleClass)
{
    QStringList classes = widget->property(kClassesProperty).toStringList();
    if (classes.removeAll(styleClass) == 0)
        return;
    widget->setProperty(kClassesProperty, classes);
    widget->update();
}

bool Has(const QWidget* widget, const QString& styleClass)
{
    return widget && widget->property(kClassesProperty).toStringList().contains(styleClass);
}

} // namespace StyleClasses

void ApplicationStyleSheet::Install(QApplication& application)
{
    FocusTheme::State(); // the first use creates the state from the Focus palette
    FocusTheme::LoadEmbeddedFonts();
    application.setStyle(new FocusStyle());
    application.setPalette(BuildPalette());
    application.setWindowIcon(AppIcon());
    g_installed = true;
}

bool ApplicationStyleSheet::IsInstalled()
{
    return g_installed;
}

void ApplicationStyleSheet::RefreshPalette()
{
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
        if (window->palette().color(QPalette::Window) != palette.color(QPalette::Window)
            || window->palette().color(QPalette::WindowText) != palette.color(QPalette::WindowText)) {
            QEvent changed(QEvent::ApplicationPaletteChange);
            QCoreApplication::sendEvent(window, &changed);
        }
    }
    RefreshLogEditors();
}

QPalette ApplicationStyleSheet::BuildPalette()
{
    auto& s = Live();
    QPalette palette;
    const auto set = [&](QPalette::ColorRole role, const LiveBrush& brush) {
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
    palette.setColor(QPalette::Disabled, QPalette::WindowText, s.Muted.Color());
    palette.setColor(QPalette::Disabled, QPalette::Text, s.Muted.Color());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, s.Muted.Color());
    return palette;
}

void ApplicationStyleSheet::SetControlTheme(QWidget* widget, const QString& key)
{
    widget->setProperty(kControlThemeProperty, key);
    widget->updateGeometry();
    widget->update();
}

void ApplicationStyleSheet::SetTabTint(QWidget* tabBar, int index, const QColor& tint)
{
    if (index < 0)
        return;
    QVariantList tints = tabBar->property(kTabTintsProperty).toList();
    while (tints.size() <= index)
        tints.append(QVariant::fromValue(QColor()));
    tints[index] = QVariant::fromValue(tint);
    tabBar->setProperty(kTabTintsProperty, tints);
    tabBar->update();
}

QString ApplicationStyleSheet::ControlTheme(const QWidget* widget)
{
    return widget ? widget->property(kControlThemeProperty).toString() : QString();
}

void ApplicationStyleSheet::PaintDocumentTab(QPainter& painter, const QRect& rect, const DocumentTabLook& look)
{
    auto& s = Live();
    QColor surface = s.GlassPanel.Color();
    if (!look.Selected && look.Hovered)
        surface = s.Hover.Color();
    if (look.Selected)
        surface = s.GlassEditor.Color();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = QRectF(rect).adjusted(0, 0, -3, 0); // the 3-pixel gap to the next tab
    QPainterPath shape;
    const double r = std::min({6.0, box.width() / 2, box.height() / 2});
    shape.moveTo(box.left(), box.bottom() + 1);
    shape.lineTo(box.left(), box.top() + r);
    shape.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
    shape.lineTo(box.right() + 1 - r, box.top());
    shape.arcTo(QRectF(box.right() + 1 - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
    shape.lineTo(box.right() + 1, box.bottom() + 1);
    shape.closeSubpath();
    painter.fillPath(shape, surface);
    if (look.Tint.isValid())
        painter.fillPath(shape, look.Tint);
    if (look.Selected)
        painter.fillRect(QRectF(box.left() + 4, box.bottom() + 1 - 2, box.width() - 8, 2), s.Accent.Color());
    painter.restore();
}

QColor ApplicationStyleSheet::DocumentTabForeground(const DocumentTabLook& look)
{
    auto& s = Live();
    if (look.Selected || look.Hovered || look.Tint.isValid())
        return s.Text.Color();
    return s.Muted.Color();
}

QIcon ApplicationStyleSheet::AppIcon()
{
    return QIcon(QStringLiteral(":/velkaris/velkaris.svg"));
}

} // namespace Velkaris::Demo
