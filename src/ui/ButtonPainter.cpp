/*
 * Turns a button's style classes and state into colours, padding and widget sizes, and draws check
 * boxes. LookOf and PaddingOf walk the class list as a cascade: a later rule replaces or adjusts
 * what an earlier one set, so the order of the rules decides how a button with several classes
 * looks. Polish applies matching sizes and fonts to the widget itself. Colours are read from the
 * theme state at each call, and PaintCheckBox needs only those and the style option.
 */
#include "ui/ButtonPainter.h"

#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "platform/StyleClassList.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStyleOption>

#include <algorithm>

namespace Velkaris::Demo::ButtonPainter {

bool IsButton(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) != nullptr;
}

std::optional<PanelLook> LookOf(const QWidget* w, QStyle::State state)
{
    if (!IsButton(w))
        return std::nullopt;
    // The class list is read once: each read looks the property up by name.
    const QStringList classes = Platform::StyleClassList::Get(w);
    const auto has = [&classes](const QString& c) { return classes.contains(c); };
    const QColor transparent = PanelPainter::Transparent();
    const bool hover = (state & QStyle::State_MouseOver) && (state & QStyle::State_Enabled);
    const bool pressed = state & QStyle::State_Sunken;
    const bool checked = state & QStyle::State_On;
    const bool toggle = qobject_cast<const QAbstractButton*>(w)->isCheckable();
    auto& s = FocusTheme::State();

    std::optional<PanelLook> look;
    // A caption button returns from here, so no later rule, the fade and the focus outline
    // included, touches it.
    if (has(StyleClass::FocusCaption)) {
        look = PanelLook{transparent, transparent, 0, 0, s.Text.Color()};
        if (hover)
            look->Background = has(StyleClass::FocusCaptionClose) ? s.DangerSurface.Color() : s.Hover.Color();
        return look;
    }
    if (has(StyleClass::FocusQuiet) || has(StyleClass::FocusIcon)) {
        look = PanelLook{transparent, transparent, 0, 4, s.Muted.Color()};
        if (has(StyleClass::FocusIcon))
            look->Foreground = s.Toolbar.Color();
        // Only plain buttons light up under the pointer; on a checkable icon button the surface
        // marks the checked state, set further down.
        if (hover && !toggle)
            look->Background = s.Hover.Color(), look->Foreground = s.Text.Color();
    }
    if (has(StyleClass::WorkspaceSwatch)) {
        look = PanelLook{transparent, s.Border.Color(), 1, 15, s.Text.Color()};
        if (toggle && checked)
            look->Background = s.Hover.Color(), look->Border = s.Text.Color(), look->BorderWidth = 2;
    }
    const bool searchOptionToggle = toggle && has(StyleClass::SearchOption);
    // A SearchOption button counts here only when checkable. The whole look is replaced, so
    // anything the quiet or icon rule set is lost.
    if (has(StyleClass::SearchCommand) || has(StyleClass::SearchPrimary) || searchOptionToggle) {
        look = PanelLook{s.Field.Color(), s.Border.Color(), 1, 3, s.Text.Color()};
        if (has(StyleClass::SearchPrimary))
            look->Background = s.Hover.Color();
        if (searchOptionToggle)
            look->Background = transparent, look->Border = transparent;
        if (hover && !checked)
            look->Background = s.Hover.Color();
    }
    // Placed after the search rule, which would otherwise overwrite it. The look is set by now: a
    // checkable FocusIcon got one from the icon rule, a checkable SearchOption from the search
    // rule.
    if (toggle && checked && (has(StyleClass::FocusIcon) || has(StyleClass::SearchOption)))
        look->Background = s.Selection.Color(), look->Border = s.Accent.Color();
    if (has(StyleClass::FocusPrimary)) {
        look = PanelLook{s.Selection.Color(), s.ActionBorder.Color(), 1, 4, s.Text.Color()};
        if (pressed)
            look->Background = s.Hover.Color(), look->Border = s.ControlOutline.Color();
        else if (hover)
            look->Border = s.ControlOutline.Color();
    }
    if (has(StyleClass::FocusOutline)) {
        look = PanelLook{s.Panel.Color(), s.ActionBorder.Color(), 1, 4, s.Text.Color()};
        if (hover || pressed)
            look->Background = s.Hover.Color();
    }
    // Puts the danger colours on top of an existing look and keeps its border: FocusQuiet with
    // FocusDanger still has a transparent border of width 0. Hover no longer changes the text or
    // the surface after this.
    if (has(StyleClass::FocusDanger)) {
        if (!look)
            look = PanelLook{s.DangerSurface.Color(), s.DangerSurface.Color(), 1, 4, s.Danger.Color()};
        look->Foreground = s.Danger.Color();
        look->Background = s.DangerSurface.Color();
    }
    // A disabled flat button fades: its text, and the surface a checked one has, keep only
    // part of their strength, so it reads as unavailable beside its enabled neighbours.
    if (look && !(state & QStyle::State_Enabled) && (has(StyleClass::FocusQuiet) || has(StyleClass::FocusIcon))) {
        // Scaling the alpha, rather than setting it, leaves a fully transparent surface at 0
        // instead of making it visible.
        for (QColor* colour : {&look->Foreground, &look->Background, &look->Border})
            colour->setAlphaF(colour->alphaF() * DisabledStrength);
    }
    // The focused button shows it by an accent outline (a dialog's quiet "Отмена" beside its
    // danger "Закрыть" must tell which one Enter presses). Caption buttons never take focus.
    if (look && (state & QStyle::State_HasFocus) && !has(StyleClass::FocusCaption)) {
        look->Border = s.Accent.Color();
        // Widths 0 and 1 become 2, and a checked swatch keeps its 2.
        look->BorderWidth = std::max(look->BorderWidth, 2.0);
    }
    return look;
}

// The last two numbers follow the sizes Polish sets, such as 46 by 36 for a caption button and 26
// by 25 for an icon button, so change both together. The result is empty for a button with no
// matching class.
std::optional<Padding> PaddingOf(const QWidget* w)
{
    if (!IsButton(w))
        return std::nullopt;
    // The class list is read once: each read looks the property up by name.
    const QStringList classes = Platform::StyleClassList::Get(w);
    const auto has = [&classes](const QString& c) { return classes.contains(c); };
    std::optional<Padding> padding;
    if (has(StyleClass::FocusCaption))
        return Padding{0, 0, 46, 36};
    if (has(StyleClass::WorkspaceSwatch))
        return Padding{0, 0, 30, 30};
    if (has(StyleClass::FocusPrimary) || has(StyleClass::FocusOutline) || has(StyleClass::FocusDanger))
        padding = Padding{11, 5, 0, 30};
    // Overrides the rule above: FocusQuiet with FocusDanger ends at 8, 4, 0, 0, not 11, 5, 0, 30.
    if (has(StyleClass::FocusQuiet) || has(StyleClass::FocusIcon))
        padding = Padding{8, 4, 0, 0};
    if (has(StyleClass::FocusIcon))
        padding = Padding{3, 0, 26, 25};
    if (has(StyleClass::SearchCommand) || has(StyleClass::SearchPrimary) || has(StyleClass::SearchOption))
        padding = Padding{7, 2, 0, 26};
    if (has(StyleClass::SearchOption))
        padding = Padding{4, 1, 26, 26};
    return padding;
}

// There is no button check here: any widget carrying these classes gets the sizes and fonts.
void Polish(QWidget* widget)
{
    // The class list is read once: each read looks the property up by name.
    const QStringList classes = Platform::StyleClassList::Get(widget);
    const auto has = [&classes](const QString& c) { return classes.contains(c); };
    if (has(StyleClass::FocusCaption)) {
        widget->setFixedWidth(46);
        widget->setMinimumHeight(36);
    }
    if (has(StyleClass::WorkspaceSwatch))
        widget->setFixedSize(30, 30);
    if (has(StyleClass::FocusIcon))
        widget->setMinimumSize(26, 25);
    if (has(StyleClass::SearchCommand) || has(StyleClass::SearchPrimary) || has(StyleClass::SearchOption)) {
        widget->setMinimumHeight(26);
        QFont font = widget->font();
        font.setPixelSize(12);
        widget->setFont(font);
    }
    if (has(StyleClass::SearchOption))
        widget->setMinimumWidth(26);
    // The font is read again, so SearchPrimary keeps the 12 pixels set above and gains the weight.
    if (has(StyleClass::FocusPrimary) || has(StyleClass::SearchPrimary)) {
        QFont font = widget->font();
        font.setWeight(QFont::DemiBold);
        widget->setFont(font);
    }
}

void PaintCheckBox(const QStyleOption* opt, QPainter* painter)
{
    auto& s = FocusTheme::State();
    const bool enabled = opt->state & QStyle::State_Enabled;
    const bool checked = opt->state & QStyle::State_On;
    const bool partial = opt->state & QStyle::State_NoChange;
    const bool pressed = opt->state & QStyle::State_Sunken;
    const bool hover = opt->state & QStyle::State_MouseOver;
    PanelLook look{s.Field.Color(), s.Muted.Color(), 1, 4, s.Text.Color()};
    if (checked || partial)
        look.Background = s.Selection.Color();
    // Hover recolours only an empty box, a press recolours it in any check state; the disabled
    // colours come last and override both.
    if ((!checked && !partial && hover) || pressed)
        look.Background = s.Hover.Color();
    if (pressed)
        look.Border = s.ControlOutline.Color();
    if (!enabled)
        look.Background = s.Field.Color(), look.Border = s.Border.Color();
    // The box is a centred square of at most 18 pixels: a 24 by 16 rectangle gives a side of 16.
    const int side = std::min({opt->rect.width(), opt->rect.height(), 18});
    QRect box(0, 0, side, side);
    box.moveCenter(opt->rect.center());
    PanelPainter::Paint(painter, box, look);
    if (!checked && !partial)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPen pen(enabled ? s.Text.Color() : s.Muted.Color(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    // An 18 pixel box leaves 10 by 10 for the mark: the tick starts 5.5 down the left edge,
    // reaches the bottom 3.8 across and ends in the top right corner.
    const QRectF r = QRectF(box).adjusted(4, 4, -4, -4);
    // Partial is tested first, so a box flagged both ways gets the dash.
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

} // namespace Velkaris::Demo::ButtonPainter
