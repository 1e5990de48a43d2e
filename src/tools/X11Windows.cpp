/*
 * Lists the top-level windows of an X server with the process behind each, asks a process's
 * windows to close, and brings a window to the front. The constructors fill a shared state with
 * the connection, the root window and the atoms; if they fail, the connection stays null and the
 * other methods give empty or false results. Listing and activation first look for a window
 * manager's client list on the root and fall back to plain X requests without one. Replies are
 * awaited in place, so these calls block the calling thread for server round trips.
 */
#include "tools/X11Windows.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace Velkaris::Demo::Tools {

namespace {

// Passing 0 for only-if-exists makes the server create a missing atom, so XCB_ATOM_NONE here means
// that the request itself failed, not that the name is unknown.
xcb_atom_t X11InternAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The property's 32-bit values (windows, cardinals, atoms); none when missing.
std::vector<std::uint32_t> X11ReadCardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                            xcb_atom_t type)
{
    std::vector<std::uint32_t> values;
    // The length is counted in 32-bit units, so at most 16384 values are read and a longer list is
    // cut there. The 0 after the connection leaves the property in place.
    xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, type, 0, 16384);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return values;
    // When the stored type differs from the requested one, the server answers with the real type
    // and no data; such a property counts as missing.
    if (reply->format == 32 && reply->type == type) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The value length is in bytes: a reply of 12 bytes gives 3 values. xcb packs 32-bit items
        // without padding, also on 64-bit systems, so the data can be read as uint32_t directly.
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

QString X11ReadText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    // 1024 units of 32 bits, so at most 4096 bytes of text are read.
    xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, type, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return {};
    QString text;
    if (reply->format == 8 && reply->type == type)
        text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
    std::free(reply);
    return text;
}

} // namespace

// Holds what the methods share. Connection is null until a constructor has succeeded, and the
// atoms are valid only after Intern has run on that connection.
struct X11Windows::State
{
    xcb_connection_t* Connection = nullptr;
    xcb_window_t Root = 0;
    xcb_atom_t ClientList = XCB_ATOM_NONE;
    xcb_atom_t ClientListStacking = XCB_ATOM_NONE;
    xcb_atom_t WmPid = XCB_ATOM_NONE;
    xcb_atom_t WmName = XCB_ATOM_NONE;
    xcb_atom_t Utf8String = XCB_ATOM_NONE;
    xcb_atom_t Protocols = XCB_ATOM_NONE;
    xcb_atom_t DeleteWindow = XCB_ATOM_NONE;
    xcb_atom_t WindowType = XCB_ATOM_NONE;
    xcb_atom_t TypeDesktop = XCB_ATOM_NONE;
    xcb_atom_t TypeDock = XCB_ATOM_NONE;
    xcb_atom_t ActiveWindow = XCB_ATOM_NONE;
    // Whether the destructor closes the connection; false for one borrowed from the caller.
    bool Owned = true;
    // Whether the server can name a local client's process (X-Resource 1.2); asked once.
    std::optional<bool> ResourceIds;

    bool HasResourceIds()
    {
        if (ResourceIds)
            return *ResourceIds;
        // Stored before the checks, so that the early return below is remembered as a "no" as well
        // and the server is not asked again.
        ResourceIds = false;
        // This reply belongs to xcb's own cache and must not be freed, unlike the version reply
        // below.
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(Connection, &xcb_res_id);
        if (!extension || !extension->present)
            return false;
        xcb_res_query_version_reply_t* version = xcb_res_query_version_reply(
            Connection, xcb_res_query_version(Connection, XCB_RES_MAJOR_VERSION, XCB_RES_MINOR_VERSION), nullptr);
        if (version) {
            // Version 1.1 gives false; 1.2 and 2.0 give true.
            ResourceIds = version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2);
            std::free(version);
        }
        return *ResourceIds;
    }

    // The process of each window's client as the server knows it (local clients only), 0
    // where it cannot tell. All requests go out before the first answer is read.
    std::vector<pid_t> ServerKnownProcesses(const std::vector<std::uint32_t>& windows)
    {
        // One entry per window, in the same order, on every path: List indexes it by position and
        // Activate takes the front without checking for an empty result.
        std::vector<pid_t> processes(windows.size(), 0);
        if (windows.empty() || !HasResourceIds())
            return processes;
        std::vector<xcb_res_query_client_ids_cookie_t> cookies;
        cookies.reserve(windows.size());
        for (const std::uint32_t window : windows) {
            const xcb_res_client_id_spec_t query {window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            // Sending first and reading later lets the waits overlap: with 50 windows the cost is
            // close to one round trip rather than 50.
            cookies.push_back(xcb_res_query_client_ids(Connection, 1, &query));
        }
        for (std::size_t i = 0; i < windows.size(); ++i) {
            xcb_res_query_client_ids_reply_t* reply = xcb_res_query_client_ids_reply(Connection, cookies[i], nullptr);
            // No reply, for instance because the window has been destroyed meanwhile, leaves its
            // entry at 0 and does not stop the others.
            if (!reply)
                continue;
            for (xcb_res_client_id_value_iterator_t ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem;
                 xcb_res_client_id_value_next(&ids)) {
                [[maybe_unused]] const auto& [id, valueSize] = *ids.data;
                // The value must carry at least one 32-bit word before the process id is read from
                // it; the first entry that fits ends the search.
                if ((id.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0
                    || xcb_res_client_id_value_value_length(ids.data) < 1)
                    continue;
                processes[i] = pid_t(*xcb_res_client_id_value_value(ids.data));
                break;
            }
            std::free(reply);
        }
        return processes;
    }

    // The window's process: the server's word for a local client, else what the client wrote
    // (_NET_WM_PID); 0 when neither says.
    pid_t ProcessOf(std::uint32_t window, pid_t serverKnown)
    {
        if (serverKnown > 0)
            return serverKnown;
        const std::vector<std::uint32_t> pid = X11ReadCardinals(Connection, window, WmPid, XCB_ATOM_CARDINAL);
        return pid.empty() ? 0 : pid_t(pid.front());
    }

    // Needs Connection to be set. Each name costs a round trip, paid again for every X11Windows
    // that connects.
    void Intern()
    {
        ClientList = X11InternAtom(Connection, "_NET_CLIENT_LIST");
        ClientListStacking = X11InternAtom(Connection, "_NET_CLIENT_LIST_STACKING");
        WmPid = X11InternAtom(Connection, "_NET_WM_PID");
        WmName = X11InternAtom(Connection, "_NET_WM_NAME");
        Utf8String = X11InternAtom(Connection, "UTF8_STRING");
        Protocols = X11InternAtom(Connection, "WM_PROTOCOLS");
        DeleteWindow = X11InternAtom(Connection, "WM_DELETE_WINDOW");
        WindowType = X11InternAtom(Connection, "_NET_WM_WINDOW_TYPE");
        TypeDesktop = X11InternAtom(Connection, "_NET_WM_WINDOW_TYPE_DESKTOP");
        TypeDock = X11InternAtom(Connection, "_NET_WM_WINDOW_TYPE_DOCK");
        ActiveWindow = X11InternAtom(Connection, "_NET_ACTIVE_WINDOW");
    }
};

X11Windows::X11Windows(const QString& display) : m_state(std::make_unique<State>())
{
    const QByteArray name = display.toLocal8Bit();
    // An empty display name means $DISPLAY; with neither there is nothing to connect to. The state
    // object exists even so, which lets Connected() and the destructor use it without a check.
    if (display.isEmpty() && !std::getenv("DISPLAY"))
        return;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : name.constData(), &screenNumber);
    // On failure xcb_connect still returns an object, in an error state, and that object has to be
    // released with xcb_disconnect too.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display name selects: ":0.1" sets screenNumber to 1, so one step is
    // made. If the screens run out first, rem is 0 and the connection is given up.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return;
    }
    // Set only after every check has passed, because a non-null Connection is what Connected()
    // reports as success.
    m_state->Connection = connection;
    m_state->Root = screens.data->root;
    m_state->Intern();
}

X11Windows::X11Windows(xcb_connection_t* shared) : m_state(std::make_unique<State>())
{
    if (!shared || xcb_connection_has_error(shared))
        return;
    m_state->Connection = shared;
    m_state->Owned = false;
    // A shared connection brings no screen number, so the root of the first screen is used.
    m_state->Root = xcb_setup_roots_iterator(xcb_get_setup(shared)).data->root;
    m_state->Intern();
}

X11Windows::~X11Windows()
{
    if (m_state->Connection && m_state->Owned)
        xcb_disconnect(m_state->Connection);
}

bool X11Windows::Connected() const
{
    return m_state->Connection != nullptr;
}

std::vector<std::uint32_t> X11Windows::StackingOrder()
{
    xcb_connection_t* connection = m_state->Connection;
    if (!connection)
        return {};
    // Both lists run from the bottom of the stack up.
    std::vector<std::uint32_t> stack =
        X11ReadCardinals(connection, m_state->Root, m_state->ClientListStacking, XCB_ATOM_WINDOW);
    // An empty property usually means that no window manager keeps the list; the root's children
    // then stand in for it.
    if (stack.empty()) {
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, m_state->Root), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            stack.assign(children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
    }
    // Callers expect the topmost window first: a stack read as 5, 8, 9 is returned as 9, 8, 5.
    std::reverse(stack.begin(), stack.end());
    return stack;
}

std::vector<X11Windows::TopLevel> X11Windows::List()
{
    std::vector<TopLevel> windows;
    xcb_connection_t* connection = m_state->Connection;
    if (!connection)
        return windows;
    std::vector<std::uint32_t> clients = X11ReadCardinals(connection, m_state->Root, m_state->ClientList, XCB_ATOM_WINDOW);
    // Decides both where the windows come from and, further down, how Shown is found.
    const bool managed = !clients.empty();
    if (!managed) {
        // No window manager: the root's children are the top-level windows.
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, m_state->Root), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            clients.assign(children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
    }
    // Asked once for the whole list, before the loop, to keep the requests batched; serverKnown[i]
    // belongs to clients[i].
    const std::vector<pid_t> serverKnown = m_state->ServerKnownProcesses(clients);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const std::uint32_t window = clients[i];
        TopLevel top;
        top.Window = window;
        top.Process = m_state->ProcessOf(window, serverKnown[i]);
        top.Title = X11ReadText(connection, window, m_state->WmName, m_state->Utf8String);
        // Older clients set only WM_NAME, so it is the fallback when the UTF-8 title is missing or
        // empty.
        if (top.Title.isEmpty())
            top.Title = X11ReadText(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        const std::vector<std::uint32_t> protocols = X11ReadCardinals(connection, window, m_state->Protocols, XCB_ATOM_ATOM);
        top.Deletable = std::find(protocols.begin(), protocols.end(), m_state->DeleteWindow) != protocols.end();
        const std::vector<std::uint32_t> types = X11ReadCardinals(connection, window, m_state->WindowType, XCB_ATOM_ATOM);
        top.DesktopOrDock = std::any_of(types.begin(), types.end(), [this](std::uint32_t type) {
            return type == m_state->TypeDesktop || type == m_state->TypeDock;
        });
        // A window manager's list also holds minimised windows, which are unmapped, so being
        // listed is enough. The root's children include windows that were never mapped, so there
        // only a viewable one counts; if its attributes cannot be read, Shown stays false.
        top.Shown = managed;
        if (!managed)
            if (xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, window), nullptr)) {
                top.Shown = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(attributes);
            }
        windows.push_back(std::move(top));
    }
    return windows;
}

// Returns how many windows were asked, not how many closed: each client decides for itself what to
// do with the request. A process of 0 or less is refused, since 0 stands for "unknown" and would
// match the windows of unrelated programs.
int X11Windows::RequestClose(pid_t process)
{
    if (!m_state->Connection || process <= 0)
        return 0;
    int asked = 0;
    for (const TopLevel& window : List()) {
        // A window that does not list WM_DELETE_WINDOW among its protocols has not agreed to
        // handle this message, so it is neither asked nor counted.
        if (window.Process != process || !window.Deletable)
            continue;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window.Window;
        message.type = m_state->Protocols;
        message.data.data32[0] = m_state->DeleteWindow;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        xcb_send_event(m_state->Connection, 0, window.Window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        ++asked;
    }
    // A round trip: the server has handled the requests above before the caller may
    // disconnect, which could otherwise drop them unsent.
    if (asked > 0)
        std::free(xcb_get_input_focus_reply(m_state->Connection, xcb_get_input_focus(m_state->Connection), nullptr));
    else
        xcb_flush(m_state->Connection);
    return asked;
}

bool X11Windows::Activate(std::uint32_t window, pid_t process)
{
    xcb_connection_t* connection = m_state->Connection;
    // Zero is let through, unlike in RequestClose: it stands for a window whose process was
    // unknown when it was listed.
    if (!connection || process < 0)
        return false;
    // Still there and still the same process's, or still of no known process (an id can be
    // reused by another window).
    xcb_get_window_attributes_reply_t* exists =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!exists)
        return false;
    std::free(exists);
    // A window listed with process 0 passes only while its process is still unknown; if it now
    // reports 812, the call is refused.
    if (m_state->ProcessOf(window, m_state->ServerKnownProcesses({window}).front()) != process)
        return false;
    const bool managed = !X11ReadCardinals(connection, m_state->Root, m_state->ClientList, XCB_ATOM_WINDOW).empty();
    if (!managed) {
        // Mapping has to come before the focus request, because the server rejects focus on a
        // window that is not viewable.
        xcb_map_window(connection, window);
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        // Reading the focus back both sends the queued requests and shows whether they worked,
        // since their errors are not reported here.
        xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        const bool focused = focus && focus->focus == window;
        std::free(focus);
        return focused;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = m_state->ActiveWindow;
    message.data.data32[0] = 2; // a pager or tool asks, on the user's behalf
    message.data.data32[1] = XCB_CURRENT_TIME;
    // The event names the target window but goes to the root, where these two masks deliver it to
    // the window manager; that manager does the raising and focusing.
    xcb_send_event(connection, 0, m_state->Root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    // The window manager acts in its own time, so its answer is polled every 10 ms for about 200
    // ms, which blocks the caller. The property is read before the deadline is tested, so at least
    // one look is taken. False means the change was not seen in time; the window may still come to
    // the front later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (;;) {
        const std::vector<std::uint32_t> active =
            X11ReadCardinals(connection, m_state->Root, m_state->ActiveWindow, XCB_ATOM_WINDOW);
        if (!active.empty() && active.front() == window)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace Velkaris::Demo::Tools
