/*
 * Builds the address of the user's bus socket from the runtime folder or the user id, and exports
 * it only when the environment holds no address yet.
 */
#include "startup/SessionBusAddress.h"

#include "platform/FileSystem.h"

#include <QDir>

#include <unistd.h>

namespace Velkaris::Demo::SessionBusAddress {

namespace {

// Bytes a bus address may carry unescaped; every other byte is written as %XX.
bool IsOptionallyEscaped(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '/' || c == '.' || c == '\\' || c == '*';
}

QByteArray EscapeValue(const QByteArray& value)
{
    static constexpr char Hex[] = "0123456789abcdef";
    QByteArray escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (IsOptionallyEscaped(c)) {
            escaped.append(c);
        } else {
            // The shift needs an unsigned byte: a negative char would give an index outside Hex. A
            // space (0x20) becomes %20 and the byte 0xC3 becomes %c3.
            const auto byte = static_cast<unsigned char>(c);
            escaped.append('%').append(Hex[byte >> 4]).append(Hex[byte & 0xF]);
        }
    }
    return escaped;
}

} // namespace

QByteArray UserBusAddress(const std::optional<QString>& runtimeFolder, unsigned userId)
{
    QString folder;
    if (runtimeFolder && QDir::isAbsolutePath(*runtimeFolder))
        folder = QDir::cleanPath(*runtimeFolder);
    else
        folder = QStringLiteral("/run/user/") + QString::number(userId);
    // A cleaned path ends in a slash only when it is the root, so "/" gives "/bus" and
    // "/run/user/1000" gives "/run/user/1000/bus".
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return "unix:path=" + EscapeValue(Platform::PathBytes(folder + QStringLiteral("bus")));
}

bool PreventAutolaunch()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    // Stays empty for an unset or empty variable, which leads to the folder built from the user
    // id.
    std::optional<QString> runtime;
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return qputenv("DBUS_SESSION_BUS_ADDRESS", UserBusAddress(runtime, unsigned(::getuid())));
}

} // namespace Velkaris::Demo::SessionBusAddress
