/*
 * Paints one menu bar item: a rounded panel behind it while it is selected or pressed, then its
 * centred label in the full or muted text colour.
 */
#include "ui/MenuBarPainter.h"

#include "ui/FocusTheme.h"
#include "ui/PanelPainter.h"

#include <QStyleOption>

namespace Velkaris::Demo::MenuBarPainter {

bool PaintItem(const QStyleOption* opt, QPainter* painter, const QWidget*, const QStyle& base)
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
    if (!item)
        return false;
    auto& s = FocusTheme::State();
    QStyleOptionMenuItem copy = *item;
    const bool active = (opt->state & QStyle::State_Selected) || (opt->state & QStyle::State_Sunken);
    // Idle items get no panel, so whatever lies behind them stays visible.
    if (active)
        PanelPainter::Paint(painter, opt->rect, PanelLook{s.Hover.Color(), PanelPainter::Transparent(), 0, 4, s.Text.Color()});
    copy.palette.setColor(QPalette::ButtonText, active ? s.Text.Color() : s.Muted.Color());
    copy.palette.setColor(QPalette::WindowText, active ? s.Text.Color() : s.Muted.Color());
    copy.state &= ~(QStyle::State_Selected | QStyle::State_Sunken);
    // The label takes its colour from the WindowText role set above; TextShowMnemonic draws
    // "&File" as File with the F underlined.
    base.drawItemText(painter, copy.rect, Qt::AlignCenter | Qt::TextShowMnemonic, copy.palette,
                      copy.state & QStyle::State_Enabled, copy.text, QPalette::WindowText);
    return true;
}

} // namespace Velkaris::Demo::MenuBarPainter
