#pragma once

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

struct xcb_connection_t;

namespace Velkaris::Demo::Tools {

// The few window-manager conventions the system tools need, on an X11 connection of their own
// (libxcb; the toolkit's connection is not shared across threads): the top-level client windows
// with the process that made them and the polite close request (WM_DELETE_WINDOW). The process
// is the server's word for a local client (X-Resource), else what the client wrote itself
// (_NET_WM_PID), else unknown (0).
// Under a display without a window manager the root's direct children stand in for the client
// list. Without a display (Wayland alone, offscreen) there are no windows.
class X11Windows
{
public:
    struct TopLevel
    {
        std::uint32_t Window = 0;
        // 0 when unknown (a remote client that names no process).
        pid_t Process = 0;
        QString Title;
        // The window takes part in WM_DELETE_WINDOW (it asks the user about unsaved work).
        bool Deletable = false;
        // A desktop background or a panel (_NET_WM_WINDOW_TYPE): the desktop's own windows.
        bool DesktopOrDock = false;
        // Listed by the window manager (minimised ones included), or else a mapped child of
        // the root.
        bool Shown = false;
    };

    // Connects to $DISPLAY, or to `display` when given. Not connected: no windows.
    explicit X11Windows(const QString& display = {});
    // On a connection someone else owns (the application's, on its thread); not closed here.
    explicit X11Windows(xcb_connection_t* shared);
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    bool Connected() const;
    std::vector<TopLevel> List();
    // Sends WM_DELETE_WINDOW to every deletable top-level window of the process; returns how
    // many were asked. Never destroys or kills anything.
    int RequestClose(pid_t process);
    // Brings the window forward when it still belongs to the process (0: still of no known
    // process): through the window
    // manager (_NET_ACTIVE_WINDOW, source 2, which also restores a minimised window), true once
    // the root names it active within 200 ms; without a window manager it is mapped, raised and
    // given the focus.
    bool Activate(std::uint32_t window, pid_t process);
    // The top-level windows from the top of the stack down: the window manager's stacking list
    // (_NET_CLIENT_LIST_STACKING), or without one the root's children. Empty when unknown.
    std::vector<std::uint32_t> StackingOrder();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Velkaris::Demo::Tools
