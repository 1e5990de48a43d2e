#pragma once

#include <QToolButton>

class QMenu;

namespace Velkaris::Demo::Logs {

// A toolbar button that opens a menu of its own. Assistive technology sees the menu as the
// button's child, with every entry named by its text, as a menu of the menu bar is: a popup
// menu on its own is not part of the window's accessible tree.
class LogActionsButton : public QToolButton
{
    Q_OBJECT

public:
    explicit LogActionsButton(QMenu* menu, QWidget* parent = nullptr);

    QMenu* Menu() const noexcept { return m_menu; }

private:
    QMenu* m_menu;
};

} // namespace Velkaris::Demo::Logs
