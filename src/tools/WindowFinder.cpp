/*
 * Answers questions about the session's windows over a connection object built for that one call,
 * so nothing is remembered between calls and a listed window may be gone by the time it is
 * activated. Without a reachable server the answers are empty or false. The X protocol work is
 * left to X11Windows; this code picks the connection, filters and sorts.
 */
#include "tools/WindowFinder.h"

#include "tools/X11Windows.h"

#include <QCollator>
#include <QGuiApplication>

#include <algorithm>
#include <optional>

namespace Velkaris::Demo::Tools::WindowFinder {

namespace {

// The application's own X11 connection when it runs on xcb (on its thread); else one of our
// own to $DISPLAY (tests, an offscreen program under an X session).
std::optional<X11Windows> FinderConnection()
{
    // Wrapping the application's connection does not take it over: X11Windows leaves a shared
    // connection open when it is destroyed.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        if (x11->connection())
            return std::optional<X11Windows>(std::in_place, x11->connection());
    // The optional is engaged on both paths, so Connected() is the real test of whether a server
    // was reached.
    return std::optional<X11Windows>(std::in_place);
}

} // namespace

QString WindowIdentity::ToString() const
{
    return QStringLiteral("WindowIdentity { Handle = %1, ProcessId = %2, Title = %3 }")
        .arg(QString::number(Handle), QString::number(ProcessId), Title);
}

std::vector<std::uint32_t> StackingOrder()
{
    std::optional<X11Windows> windows = FinderConnection();
    return windows && windows->Connected() ? windows->StackingOrder() : std::vector<std::uint32_t>();
}

bool Available()
{
    std::optional<X11Windows> windows = FinderConnection();
    return windows && windows->Connected();
}

std::vector<WindowIdentity> EnumerateVisibleWindows()
{
    std::vector<WindowIdentity> found;
    std::optional<X11Windows> windows = FinderConnection();
    if (!windows || !windows->Connected())
        return found;
    for (const X11Windows::TopLevel& top : windows->List())
        if (top.Shown && !top.DesktopOrDock)
            found.push_back({top.Window, std::uint32_t(top.Process), top.Title});
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(found.begin(), found.end(), [&collator](const WindowIdentity& a, const WindowIdentity& b) {
        // Two windows titled "Log" of processes 52 and 40 compare equal by title, so the one of 40
        // comes first.
        const int order = collator.compare(a.Title, b.Title);
        return order != 0 ? order < 0 : a.ProcessId < b.ProcessId;
    });
    return found;
}

bool ActivateWindow(const WindowIdentity& identity)
{
    std::optional<X11Windows> windows = FinderConnection();
    return windows && windows->Connected() && windows->Activate(identity.Handle, pid_t(identity.ProcessId));
}

} // namespace Velkaris::Demo::Tools::WindowFinder
