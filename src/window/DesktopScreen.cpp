#include "window/DesktopScreen.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace Velkaris::Demo::DesktopScreen {

QRect FitIntoArea(const QRect& wanted, const QSize& minimum, const QRect& available)
{
    if (available.isEmpty())
        return wanted;
    const int width = std::max(std::min(wanted.width(), available.width()), minimum.width());
    const int height = std::max(std::min(wanted.height(), available.height()), minimum.height());
    // A window still larger than the area (its minimum does not fit) keeps its top left on it.
    const int x = std::max(std::min(wanted.x(), available.x() + available.width() - width), available.x());
    const int y = std::max(std::min(wanted.y(), available.y() + available.height() - height), available.y());
    return QRect(x, y, width, height);
}

namespace {

struct XcbReplyFree
{
    void operator()(void* reply) const { std::free(reply); }
};

// Whether the selection named `name` has an owner on the display.
bool SelectionOwned(xcb_connection_t* connection, const QByteArray& name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, XcbReplyFree> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, std::uint16_t(name.size()), name.constData()), nullptr));
    // An atom nobody ever made names no selection anyone owns.
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, XcbReplyFree> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    return owner && owner->owner != XCB_NONE;
}

} // namespace

bool HasCompositing()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return true;
    // A compositing manager owns "_NET_WM_CM_S<n>" for the screen it composites; the
    // program's windows may stand on any screen of the display.
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int screen = 0; screen < screens; ++screen)
        if (SelectionOwned(connection, "_NET_WM_CM_S" + QByteArray::number(screen)))
            return true;
    return false;
}

} // namespace Velkaris::Demo::DesktopScreen
