/*
 * Gives the button an accessible interface of its own, which Qt asks for through a factory
 * installed when the first button is constructed. The interface looks up the button's menu at each
 * query and offers it as child 0, so the parent and child directions agree. Naming and pressing go
 * to the button itself, with the QAccessibleWidget behaviour as the fallback.
 */
#include "logs/LogActionsButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>

namespace Velkaris::Demo::Logs {

namespace {

// The button pressed by assistive technology as by a click; its one child is its menu.
class ActionsButtonAccessible : public QAccessibleWidget
{
public:
    explicit ActionsButtonAccessible(LogActionsButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

    int childCount() const override { return Menu() != nullptr ? 1 : 0; }

    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && Menu() != nullptr ? QAccessible::queryAccessibleInterface(Menu()) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child != nullptr && Menu() != nullptr && child->object() == Menu() ? 0 : -1;
    }

    QString text(QAccessible::Text kind) const override
    {
        QString text = QAccessibleWidget::text(kind);
        // A name set explicitly wins; the button's own text is used only when the base class finds
        // none.
        if (kind == QAccessible::Name && text.isEmpty())
            text = Button()->text();
        return text;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (Button()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        // A press while the button is disabled goes to the base class, matching actionNames, which
        // then leaves the action out.
        if (name == pressAction() && Button()->isEnabled())
            Button()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    LogActionsButton* Button() const { return static_cast<LogActionsButton*>(widget()); }
    QMenu* Menu() const { return Button()->Menu(); }
};

QAccessibleInterface* ActionsButtonFactory(const QString& className, QObject* object)
{
    // Qt tries the class names along the object's inheritance chain, so a name other than this one
    // gets null.
    if (className != QLatin1String(LogActionsButton::staticMetaObject.className()))
        return nullptr;
    if (auto* button = qobject_cast<LogActionsButton*>(object))
        return new ActionsButtonAccessible(button);
    return nullptr;
}

} // namespace

// The menu must not be null. Passing its window flags along keeps it a popup, since reparenting
// without them would reset the window type.
LogActionsButton::LogActionsButton(QMenu* menu, QWidget* parent) : QToolButton(parent), m_menu(menu)
{
    // The menu is the button's child for assistive technology's way up as well.
    menu->setParent(this, menu->windowFlags());
    static const bool installed = [] {
        QAccessible::installFactory(&ActionsButtonFactory);
        return true;
    }();
    (void)installed;
}

} // namespace Velkaris::Demo::Logs
