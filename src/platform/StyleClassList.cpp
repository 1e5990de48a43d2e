/*
 * Reads and edits an object's style classes, held as a string list in one Qt property.
 */
#include "platform/StyleClassList.h"

#include <QObject>
#include <QVariant>

namespace Velkaris::Demo::Platform::StyleClassList {

QStringList Get(const QObject* object)
{
    return object ? object->property(PropertyName).toStringList() : QStringList();
}

bool Has(const QObject* object, const QString& styleClass)
{
    return Get(object).contains(styleClass);
}

bool Set(QObject* object, const QString& styleClass, bool on)
{
    QStringList classes = Get(object);
    // Adding a class already listed, or removing an absent one, leaves the property unwritten.
    if (classes.contains(styleClass) == on)
        return false;
    if (on)
        classes.append(styleClass);
    else
        classes.removeAll(styleClass);
    // The edit above changed only a copy of the list.
    object->setProperty(PropertyName, classes);
    return true;
}

} // namespace Velkaris::Demo::Platform::StyleClassList
