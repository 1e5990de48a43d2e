#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Velkaris::Demo {

// Where the session bus is, decided once before anything of the toolkit or of ours connects
// to it. The bus library, asked for the session bus while DBUS_SESSION_BUS_ADDRESS is unset,
// looks for the user bus in the runtime folder and, when there is none, starts a bus of its
// own through `dbus-launch` (found along the PATH), which costs a start-up its time and leaves
// a daemon behind. The program never does that: an unset (or empty) address becomes the user
// bus socket's address, so a missing socket fails the connection at once and every D-Bus
// feature reports itself unavailable. An address the environment gives is kept as it is.
namespace SessionBusAddress {

// The user bus socket's address: "unix:path=" and the runtime folder's "bus", escaped as bus
// addresses require. The runtime folder is XDG_RUNTIME_DIR when absolute, else the systemd
// default "/run/user/<uid>".
QByteArray UserBusAddress(const std::optional<QString>& runtimeFolder, unsigned userId);

// Sets DBUS_SESSION_BUS_ADDRESS to UserBusAddress when it is unset or empty; returns whether it
// did. Called on the entry thread before the toolkit starts.
bool PreventAutolaunch();

} // namespace SessionBusAddress

} // namespace Velkaris::Demo
