#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>
#include <QPointer>

#include <chrono>
#include <optional>
#include <vector>

namespace Velkaris::Demo {

// The end of the program asked from outside (SIGTERM: a logout, a service stop, a package
// upgrade). It is never refused and asks nothing: no tab goes to the closed-tab history and
// no draft is handed back. Every window's tabs go into its checkpoint as the periodic tick
// writes them, so the next start brings them back open as after a crash; a further window
// on a storage of its own, which the next start would not reopen, is recorded in the
// workspace catalogue so that it comes back with them.
class Termination
{
public:
    // How long work already running is given to end before the capture goes ahead anyway.
    static constexpr std::chrono::milliseconds BusyWait{5000};

    // Whether the window runs work a capture now would cut short: a save (its file dialog
    // included), a tab or window close, a workspace switch or other workspace work, the
    // session restore, a log page being written, a recovered page being written as a draft.
    static bool HasWorkInFlight(MainWindow& window);
    // Rejects the modal dialogs and closes the menus shown now.
    static void DismissDialogs();

    // Stops the windows' ticks and input, dismisses dialogs and menus (again while it
    // waits: an answer may raise another), waits up to `busyWait` for the work in flight,
    // then writes every opened window's checkpoint. A window still restoring keeps the
    // checkpoint it is restored from. Returns the message of the first write that failed;
    // the others are written all the same. The windows stay as they are, disabled.
    static QCoro::Task<std::optional<QString>> CaptureWindowsAsync(std::vector<QPointer<MainWindow>> windows,
                                                                  std::chrono::milliseconds busyWait = BusyWait);
};

} // namespace Velkaris::Demo
