#pragma once

#include "window/MainWindow.h"

#include <QPointer>

namespace Velkaris::Demo {

// Marks a run of the window's sessions work as going on (a flag that work keeps) and clears the
// mark on every way out. The flag goes with the window: a run that ends after the window is
// deleted leaves it alone.
class WindowRunFlag
{
public:
    WindowRunFlag(MainWindow& window, bool& flag) : m_window(&window), m_flag(flag) { m_flag = true; }
    ~WindowRunFlag()
    {
        if (m_window)
            m_flag = false;
    }
    WindowRunFlag(const WindowRunFlag&) = delete;
    WindowRunFlag& operator=(const WindowRunFlag&) = delete;

private:
    QPointer<MainWindow> m_window;
    bool& m_flag;
};

} // namespace Velkaris::Demo
