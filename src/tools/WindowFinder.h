#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace Velkaris::Demo::Tools {

// The top-level windows of the X11 session with the process that made each, and bringing one
// of them to the front. Outside X11 the list is empty and nothing can be activated.
namespace WindowFinder {

struct WindowIdentity
{
    std::uint32_t Handle = 0;
    // 0 when unknown.
    std::uint32_t ProcessId = 0;
    QString Title;

    friend bool operator==(const WindowIdentity&, const WindowIdentity&) = default;
    QString ToString() const;
};

// Whether there is an X11 session to look into.
bool Available();
// Client windows, minimised ones included, without the desktop's own (desktop background,
// panels); by title ignoring case, then by process id, stable. A window whose process cannot
// be told has ProcessId 0 and is known by its title alone.
std::vector<WindowIdentity> EnumerateVisibleWindows();
// True when the window, still of the same process (or still of none known), is now the active
// one.
bool ActivateWindow(const WindowIdentity& identity);
// The top-level windows from the top of the stack down; empty when unknown.
std::vector<std::uint32_t> StackingOrder();

} // namespace WindowFinder
} // namespace Velkaris::Demo::Tools
