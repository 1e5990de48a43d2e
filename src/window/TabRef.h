#pragma once

#include "window/MainWindow.h"

#include <memory>

namespace Velkaris::Demo {

// A tab held across an await. A tab may close while a coroutine waits, and a new tab may then
// sit at the same address or (a reopened or restored tab) carry the same id, so neither tells
// whether the tab is still there: the ref does. `Get()` is the tab, or null once it is gone.
// A tab moved to another window stays the same tab and the ref follows it; code bound to one
// window asks `window.Owned(ref)` instead.
class TabRef
{
public:
    TabRef() = default;
    // Implicit, like a QPointer: a live tab (or null) is where every ref starts.
    TabRef(MainWindow::WorkTab* tab) : m_tab(tab ? tab->m_identity : nullptr) {}

    MainWindow::WorkTab* Get() const
    {
        const std::shared_ptr<MainWindow::WorkTab*> tab = m_tab.lock();
        return tab ? *tab : nullptr;
    }
    explicit operator bool() const { return Get() != nullptr; }

private:
    std::weak_ptr<MainWindow::WorkTab*> m_tab;
};

} // namespace Velkaris::Demo
