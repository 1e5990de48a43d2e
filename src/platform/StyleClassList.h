#pragma once

#include <QString>
#include <QStringList>

class QObject;

namespace Velkaris::Demo::Platform {

// The one place where a widget's style classes are kept: a string-list property that the
// application's style reads at paint and polish time. Widgets of any library (the editor
// control included) set classes through here, so the style sees every one of them.
// Re-polishing after a change is the caller's part (it needs the widget's style).
namespace StyleClassList {

inline constexpr char PropertyName[] = "styleClasses";

QStringList Get(const QObject* object);
bool Has(const QObject* object, const QString& styleClass);
// Adds (on) or removes (off) one class; true when the list changed.
bool Set(QObject* object, const QString& styleClass, bool on);

} // namespace StyleClassList

} // namespace Velkaris::Demo::Platform
