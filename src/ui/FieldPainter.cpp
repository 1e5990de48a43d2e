/*
 * Gives line edits a themed frame and search fields their size and font. Polish sets what stays
 * fixed, while PaintFrame picks its colours from the live theme at each paint.
 */
#include "ui/FieldPainter.h"

#include "ui/FocusTheme.h"
#include "ui/PanelPainter.h"
#include "ui/StyleClasses.h"

#include <QLineEdit>
#include <QStyleOption>

namespace Velkaris::Demo::FieldPainter {

void Polish(QWidget* widget)
{
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setTextMargins(4, 0, 4, 0); // the frame is drawn flush, without the usual inset
    if (StyleClasses::Has(widget, StyleClass::SearchInput)) {
        widget->setMinimumHeight(26);
        widget->setMinimumWidth(78);
        QFont font = widget->font();
        font.setPixelSize(12);
        widget->setFont(font);
    }
}

bool PaintFrame(const QStyleOption* opt, QPainter* painter, const QWidget* widget)
{
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(opt);
    // A line edit with its frame switched off reports a line width of 0 and is left to the caller.
    if (!frame || frame->lineWidth <= 0)
        return false;
    auto& s = FocusTheme::State();
    const bool focused = opt->state & QStyle::State_HasFocus;
    const QWidget* window = widget ? widget->window() : nullptr;
    // The dialog class sits on the window, not on the field, so it is looked up there; it only
    // changes the border colour of a focused field.
    const bool inDialog = window && StyleClasses::Has(window, StyleClass::FocusDialog);
    PanelLook look{s.Field.Color(), s.Border.Color(), 1, 3, s.Text.Color()};
    if (focused)
        look.Border = inDialog ? s.ControlOutline.Color() : s.Accent.Color();
    if (!(opt->state & QStyle::State_Enabled))
        look.Background = s.Panel.Color();
    PanelPainter::Paint(painter, opt->rect, look);
    return true;
}

} // namespace Velkaris::Demo::FieldPainter
