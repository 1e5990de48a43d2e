#include "ui/WindowsMotionSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <limits>
#include <mutex>

namespace Velkaris::Demo {

namespace {

const QString kInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
// A portal that does not answer must not stall the caller for long.
constexpr int kPortalTimeoutMs = 250;

std::mutex g_readerMutex;
WindowsMotionSettings::SettingReader g_reader;

std::optional<QVariant> Read(const QString& key)
{
    WindowsMotionSettings::SettingReader reader;
    {
        std::lock_guard lock(g_readerMutex);
        reader = g_reader;
    }
    return reader ? reader(kInterfaceGroup, key) : WindowsMotionSettings::ReadPortalSetting(kInterfaceGroup, key);
}

// The portal wraps the value in one or two variant layers depending on its version.
QVariant Unwrap(QVariant value)
{
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

std::optional<QVariant> WindowsMotionSettings::ReadPortalSetting(const QString& group, const QString& key)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.Settings"),
        QStringLiteral("Read"));
    call << group << key;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QVariant value = Unwrap(reply.arguments().constFirst());
    if (!value.isValid())
        return std::nullopt;
    return value;
}

void WindowsMotionSettings::SetSettingReader(SettingReader reader)
{
    std::lock_guard lock(g_readerMutex);
    g_reader = std::move(reader);
}

bool WindowsMotionSettings::AnimationsEnabled()
{
    const std::optional<QVariant> value = Read(QStringLiteral("enable-animations"));
    if (!value || !value->canConvert<bool>())
        return true;
    return value->toBool();
}

double WindowsMotionSettings::CaretTimeout()
{
    // The desktop keeps the time-out in seconds.
    const std::optional<QVariant> value = Read(QStringLiteral("cursor-blink-timeout"));
    bool ok = false;
    const qlonglong seconds = value ? value->toLongLong(&ok) : 0;
    if (!ok || seconds <= 0)
        return std::numeric_limits<double>::infinity();
    return double(seconds) * 1000.0;
}

} // namespace Velkaris::Demo
