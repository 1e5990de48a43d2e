/*
 * Changes a widget's style classes and has its style polish it again, but only when the class list
 * reports success.
 */
#include "ui/StyleClasses.h"

#include "platform/StyleClassList.h"

#include <QStyle>
#include <QWidget>

namespace Velkaris::Demo::StyleClasses {

namespace {

void Repolish(QWidget* widget)
{
    // An unpolished widget needs no second pass: Qt polishes it before it is first shown, with its
    // classes already set.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
    widget->update();
}

} // namespace

void Add(QWidget* widget, const QString& styleClass)
{
    if (Platform::StyleClassList::Set(widget, styleClass, true))
        Repolish(widget);
}

void Remove(QWidget* widget, const QString& styleClass)
{
    if (Platform::StyleClassList::Set(widget, styleClass, false))
        Repolish(widget);
}

bool Has(const QWidget* widget, const QString& styleClass)
{
    return Platform::StyleClassList::Has(widget, styleClass);
}

} // namespace Velkaris::Demo::StyleClasses
