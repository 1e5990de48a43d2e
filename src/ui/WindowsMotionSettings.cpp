#include "ui/WindowsMotionSettings.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <limits>
#include <mutex>

namespace Velkaris::Demo {

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString InterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString AnimationsKey = QStringLiteral("enable-animations");
const QString CaretTimeoutKey = QStringLiteral("cursor-blink-timeout");

// The portal wraps the value in one or two variant layers depending on its version.
QVariant Unwrap(QVariant value)
{
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

// The process's watcher, made on the application's thread at the first read (asked for
// from another thread, it is made there later and the defaults hold meanwhile); nothing
// without an application object.
WindowsMotionSettings* Shared()
{
    static std::mutex mutex;
    static QPointer<WindowsMotionSettings> shared;
    static QPointer<QCoreApplication> requestedFor;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return nullptr;
    std::lock_guard lock(mutex);
    if (shared || requestedFor == application)
        return shared.data();
    requestedFor = application;
    const auto create = [application] {
        auto* created = WindowsMotionSettings::ConnectingToSessionBus(application);
        std::lock_guard innerLock(mutex);
        shared = created;
    };
    if (QThread::currentThread() == application->thread()) {
        shared = WindowsMotionSettings::ConnectingToSessionBus(application);
        return shared.data();
    }
    QMetaObject::invokeMethod(application, create, Qt::QueuedConnection);
    return nullptr;
}

} // namespace

WindowsMotionSettings::WindowsMotionSettings(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(QString())
{
    Attach(std::move(bus));
}

WindowsMotionSettings* WindowsMotionSettings::ConnectingToSessionBus(QObject* parent)
{
    auto* settings = new WindowsMotionSettings(QDBusConnection(QString()), parent);
    // Connecting is a round trip to the bus daemon (and, with a daemon that hangs, the bus
    // library's whole time-out): it happens on the pool, and the defaults hold until then.
    auto promise = std::make_shared<QPromise<QDBusConnection>>();
    QFuture<QDBusConnection> connected = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise] {
        promise->addResult(QDBusConnection::sessionBus());
        promise->finish();
    });
    connected.then(settings, [settings](QDBusConnection bus) { settings->Attach(std::move(bus)); });
    return settings;
}

void WindowsMotionSettings::Attach(QDBusConnection bus)
{
    m_bus = std::move(bus);
    if (!m_bus.isConnected())
        return;
    // The bus finds the slot's parameter types by name, and QDBusVariant has no name until it
    // is registered: early in a process nothing else has done so, connect() then refuses and
    // the change signal would never be heard.
    qRegisterMetaType<QDBusVariant>();
    if (!m_bus.connect(PortalService, PortalPath, SettingsInterface, QStringLiteral("SettingChanged"), this,
                       SLOT(OnSettingChanged(QString, QString, QDBusVariant))))
        qWarning("Velkaris: cannot follow the desktop's motion settings: %s", qPrintable(m_bus.lastError().message()));
    Refresh();
}

void WindowsMotionSettings::StartWatching()
{
    Shared();
}

bool WindowsMotionSettings::AnimationsEnabled()
{
    const WindowsMotionSettings* settings = Shared();
    return settings ? settings->Animations() : true;
}

double WindowsMotionSettings::CaretTimeout()
{
    const WindowsMotionSettings* settings = Shared();
    return settings ? settings->CaretTimeoutMilliseconds() : std::numeric_limits<double>::infinity();
}

bool WindowsMotionSettings::Animations() const
{
    return m_animations.load(std::memory_order_relaxed) != 0;
}

double WindowsMotionSettings::CaretTimeoutMilliseconds() const
{
    // The desktop keeps the time-out in seconds.
    const std::int64_t seconds = m_caretTimeoutSeconds.load(std::memory_order_relaxed);
    return seconds > 0 ? double(seconds) * 1000.0 : std::numeric_limits<double>::infinity();
}

void WindowsMotionSettings::Refresh()
{
    Ask(AnimationsKey);
    Ask(CaretTimeoutKey);
}

void WindowsMotionSettings::Apply(const QString& key, const QVariant& wrapped)
{
    const QVariant value = Unwrap(wrapped);
    if (key == AnimationsKey) {
        const bool known = value.isValid() && value.canConvert<bool>();
        m_animations.store(known ? int(value.toBool()) : -1, std::memory_order_relaxed);
    } else if (key == CaretTimeoutKey) {
        bool ok = false;
        const qlonglong seconds = value.isValid() ? value.toLongLong(&ok) : 0;
        m_caretTimeoutSeconds.store(ok ? seconds : 0, std::memory_order_relaxed);
    }
}

void WindowsMotionSettings::OnSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group == InterfaceGroup)
        Apply(key, value.variant());
}

void WindowsMotionSettings::Ask(const QString& key)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(PortalService, PortalPath, SettingsInterface, QStringLiteral("Read"));
    call << InterfaceGroup << key;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        // No portal, or no such setting: the default stays.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            Apply(key, reply.arguments().constFirst());
    });
}

} // namespace Velkaris::Demo
