/*
 * Lays the application's look over the Fusion style. Polishing prepares a widget with hover
 * tracking, sizes and registration; after that, metrics, sizes and drawing are asked for element
 * by element. Each request is offered to a painter chosen by the widget's style class or control
 * theme, and what is not claimed there goes on to the base style. Measuring and painting have to
 * agree, so a change to one of a control's sizes usually needs a matching change in its painter.
 */
#include "ui/FocusStyle.h"

#include "ui/ButtonPainter.h"
#include "ui/ControlThemes.h"
#include "ui/FieldPainter.h"
#include "ui/LogEditorPalettes.h"
#include "ui/MenuBarPainter.h"
#include "ui/ScrollBarPainter.h"
#include "ui/SettingsListPainter.h"
#include "ui/StyleClasses.h"
#include "ui/TabPainter.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QMenuBar>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>

#include <algorithm>

namespace Velkaris::Demo {

namespace {

// An icon of the base style, asked for the first time it is drawn or measured.
class DeferredStandardIcon final : public QIconEngine
{
public:
    // The style is held weakly because an icon can outlive it; if it is gone before the first use,
    // the icon stays empty.
    DeferredStandardIcon(QPointer<QStyle> style, QStyle::StandardPixmap which) : m_style(std::move(style)), m_which(which) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return Icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().availableSizes(mode, state);
    }
    // Answers without loading: until the first use it only tells whether the style still exists,
    // so a mere null check does not trigger the work being put off.
    bool isNull() override { return m_loaded ? m_icon.isNull() : m_style.isNull(); }
    QString key() const override { return QStringLiteral("velkaris-deferred-standard-icon"); }
    // A copy made before the first use loads its own icon later; one made afterwards carries the
    // loaded icon with it.
    QIconEngine* clone() const override { return new DeferredStandardIcon(*this); }

private:
    const QIcon& Icon()
    {
        if (!m_loaded) {
            // Set even if the style is gone, so the lookup is tried once and its result, empty or
            // not, is final.
            m_loaded = true;
            if (m_style)
                m_icon = m_style->standardIcon(m_which);
        }
        return m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_which;
    bool m_loaded = false;
    QIcon m_icon;
};

} // namespace

// The proxy takes ownership of the Fusion instance.
FocusStyle::FocusStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon FocusStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const
{
    // The engine asks the base style and not this one, which would answer with yet another
    // deferred icon, without end. The option and widget are not kept, since they may be gone by
    // the time the icon is loaded.
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
        return QIcon(new DeferredStandardIcon(QPointer<QStyle>(baseStyle()), which));
    return QProxyStyle::standardIcon(which, option, widget);
}

void FocusStyle::polish(QWidget* widget)
{
    // The base goes first, so that the settings below are applied on top of its own.
    QProxyStyle::polish(widget);
    // With this attribute Qt repaints the widget when the pointer enters or leaves, which a look
    // that depends on the hover state needs.
    if (ButtonPainter::IsButton(widget) || qobject_cast<QTabBar*>(widget) || qobject_cast<QScrollBar*>(widget)
        || qobject_cast<QCheckBox*>(widget) || qobject_cast<QMenuBar*>(widget))
        widget->setAttribute(Qt::WA_Hover, true);
    ButtonPainter::Polish(widget);
    FieldPainter::Polish(widget);
    if (StyleClasses::Has(widget, StyleClass::SettingsSection))
        SettingsListPainter::Polish(widget);
    if (StyleClasses::Has(widget, StyleClass::FocusLogEditor)) {
        if (auto* frame = qobject_cast<QFrame*>(widget))
            frame->setFrameShape(QFrame::NoFrame);
        LogEditorPalettes::Register(widget, this);
    }
}

void FocusStyle::unpolish(QWidget* widget)
{
    // Runs for any widget without testing its class, so Unregister has to accept widgets that were
    // never registered.
    LogEditorPalettes::Unregister(widget, this);
    QProxyStyle::unpolish(widget);
}

bool FocusStyle::eventFilter(QObject* watched, QEvent* event)
{
    // Only log editors are watched: their selection colour follows their focus.
    if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) && watched->isWidgetType())
        LogEditorPalettes::Apply(static_cast<QWidget*>(watched));
    // The colour change is only a side effect: the base decides whether the event goes on to the
    // editor.
    return QProxyStyle::eventFilter(watched, event);
}

int FocusStyle::pixelMetric(PixelMetric metric, const QStyleOption* opt, const QWidget* widget) const
{
    // Metrics can be asked for without a widget; the key is then empty and the scroll bar branches
    // are skipped.
    const QString key = ControlThemes::Of(widget);
    if (metric == PM_ScrollBarExtent && !key.isEmpty()) {
        // When the painter gives no extent, the request falls through to the base metric.
        if (const auto extent = ScrollBarPainter::Extent(widget, key))
            return *extent;
    }
    if (metric == PM_ScrollBarSliderMin && !key.isEmpty())
        return ScrollBarPainter::SliderMinimum(key);
    // Holds with or without a style class, as does the indicator painting in drawPrimitive, so the
    // space reserved fits what is drawn.
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
        return 18;
    if (metric == PM_TabBarBaseOverlap && StyleClasses::Has(widget, StyleClass::FocusTab))
        return 0;
    return QProxyStyle::pixelMetric(metric, opt, widget);
}

QSize FocusStyle::sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size,
                                   const QWidget* widget) const
{
    // The base result stands unless a branch below changes it. Those branches start from the bare
    // contents size, except for the tab height, which only raises the base value to at least 35.
    QSize result = QProxyStyle::sizeFromContents(type, opt, size, widget);
    if (type == CT_TabBarTab && StyleClasses::Has(widget, StyleClass::FocusTab)) {
        result.setHeight(std::max(result.height(), 35));
        // Adds 27 in total, so contents 60 wide make a tab of 87.
        result.setWidth(size.width() + 9 + 3 + 3 + 12);
    }
    if (type == CT_MenuBarItem && StyleClasses::Has(widget, StyleClass::FocusMenu))
        result = QSize(size.width() + 18, size.height() + 10);
    if (type == CT_ItemViewItem && StyleClasses::Has(widget, StyleClass::SettingsSection))
        result = QSize(size.width() + 20 + 2, std::max(size.height() + 16, 34) + 3);
    if (type == CT_PushButton || type == CT_ToolButton) {
        if (const auto padding = ButtonPainter::PaddingOf(widget))
            result = QSize(std::max(size.width() + padding->Horizontal * 2 + 2, padding->MinWidth),
                           std::max(size.height() + padding->Vertical * 2 + 2, padding->MinHeight));
    }
    return result;
}

void FocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* opt, QPainter* painter,
                               const QWidget* widget) const
{
    // A case that returns has dealt with the element completely, even when it draws nothing; a
    // break passes it on to the base style.
    switch (element) {
    case PE_PanelButtonCommand:
    case PE_PanelButtonTool:
    case PE_PanelButtonBevel:
        if (const auto look = ButtonPainter::LookOf(widget, opt->state)) {
            PanelPainter::Paint(painter, opt->rect, *look);
            return;
        }
        break;
    case PE_FrameFocusRect:
        if (ButtonPainter::LookOf(widget, opt->state) || StyleClasses::Has(widget, StyleClass::FocusTab))
            return; // the focus outline of these is their border
        break;
    case PE_IndicatorCheckBox:
        ButtonPainter::PaintCheckBox(opt, painter);
        return;
    case PE_PanelLineEdit:
        if (FieldPainter::PaintFrame(opt, painter, widget))
            return;
        break;
    case PE_FrameTabBarBase:
        if (StyleClasses::Has(widget, StyleClass::FocusTab))
            return;
        break;
    case PE_PanelItemViewItem:
        if (StyleClasses::Has(widget, StyleClass::SettingsSection)) {
            SettingsListPainter::PaintItemPanel(opt, painter);
            return;
        }
        break;
    case PE_PanelMenuBar:
        // Drawing nothing leaves visible what was already painted behind the menu bar. The empty
        // area in drawControl is skipped for the same class, or the base would fill that part
        // alone.
        if (StyleClasses::Has(widget, StyleClass::FocusMenu))
            return;
        break;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, opt, painter, widget);
}

void FocusStyle::drawControl(ControlElement element, const QStyleOption* opt, QPainter* painter,
                             const QWidget* widget) const
{
    switch (element) {
    case CE_PushButtonBevel:
        if (const auto look = ButtonPainter::LookOf(widget, opt->state)) {
            PanelPainter::Paint(painter, opt->rect, *look);
            return;
        }
        break;
    case CE_PushButtonLabel:
        if (const auto look = ButtonPainter::LookOf(widget, opt->state)) {
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(opt)) {
                // The caller's option is const, so colour and state are changed on a copy, and the
                // base style still lays out the text and icon.
                QStyleOptionButton copy = *button;
                copy.palette.setColor(QPalette::ButtonText, look->Foreground);
                copy.state &= ~State_Sunken; // no press offset for flat looks
                QProxyStyle::drawControl(element, &copy, painter, widget);
                return;
            }
        }
        break;
    case CE_TabBarTab:
        // The painter may decline by returning false, and the base style then paints the tab; menu
        // bar and list items below work the same way.
        if (StyleClasses::Has(widget, StyleClass::FocusTab) && TabPainter::PaintTab(opt, painter, widget, *baseStyle()))
            return;
        break;
    case CE_MenuBarEmptyArea:
        if (StyleClasses::Has(widget, StyleClass::FocusMenu))
            return;
        break;
    case CE_MenuBarItem:
        if (StyleClasses::Has(widget, StyleClass::FocusMenu) && MenuBarPainter::PaintItem(opt, painter, widget, *baseStyle()))
            return;
        break;
    case CE_ItemViewItem:
        if (StyleClasses::Has(widget, StyleClass::SettingsSection)
            && SettingsListPainter::PaintItem(opt, painter, widget, *baseStyle()))
            return;
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, opt, painter, widget);
}

void FocusStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* opt, QPainter* painter,
                                    const QWidget* widget) const
{
    if (control == CC_ScrollBar) {
        const QString key = ControlThemes::Of(widget);
        // The same test guards subControlRect, so the parts drawn here and the parts that react to
        // the mouse come from the same painter.
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(opt); bar && !key.isEmpty()) {
            ScrollBarPainter::Paint(*bar, key, painter);
            return;
        }
    }
    if (control == CC_ToolButton) {
        if (const auto look = ButtonPainter::LookOf(widget, opt->state)) {
            if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(opt)) {
                PanelPainter::Paint(painter, tool->rect, *look);
                QStyleOptionToolButton label = *tool;
                label.palette.setColor(QPalette::ButtonText, look->Foreground);
                label.palette.setColor(QPalette::WindowText, look->Foreground);
                // The panel already shows these states. Left on, they could shift the label or
                // switch its icon.
                label.state &= ~(State_Sunken | State_MouseOver | State_On);
                // Keeps the label inside the button part, which is narrower than the whole control
                // when there is a separate menu part.
                label.rect = subControlRect(control, tool, SC_ToolButton, widget);
                // drawControl has no case of its own for this label, so the base style draws it
                // with the adjusted palette and state.
                drawControl(CE_ToolButtonLabel, &label, painter, widget);
                return;
            }
        }
    }
    QProxyStyle::drawComplexControl(control, opt, painter, widget);
}

QRect FocusStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* opt, SubControl sub,
                                 const QWidget* widget) const
{
    if (control == CC_ScrollBar) {
        const QString key = ControlThemes::Of(widget);
        // Qt uses these rectangles for hit testing as well as for drawing, so they have to match
        // what Paint draws for the same key.
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(opt); bar && !key.isEmpty())
            return ScrollBarPainter::SubControlRect(*bar, key, sub);
    }
    return QProxyStyle::subControlRect(control, opt, sub, widget);
}

int FocusStyle::styleHint(StyleHint hint, const QStyleOption* opt, const QWidget* widget, QStyleHintReturn* ret) const
{
    // On a themed scroll bar a left click in the groove moves by a page instead of jumping to the
    // pointer, whatever the base style prefers.
    if (hint == SH_ScrollBar_LeftClickAbsolutePosition && !ControlThemes::Of(widget).isEmpty())
        return false;
    return QProxyStyle::styleHint(hint, opt, widget, ret);
}

} // namespace Velkaris::Demo
