#include "ui/WindowsMotionSettings.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace Velkaris::Demo {
namespace {

const QString Group = QStringLiteral("org.gnome.desktop.interface");

TEST(MotionSettingsValues, PortalValuesMapToTheSettings)
{
    const double infinity = std::numeric_limits<double>::infinity();
    WindowsMotionSettings settings(QDBusConnection(QStringLiteral("velkaris-no-bus")));
    EXPECT_TRUE(settings.Animations()) << "no answer: animations on";
    EXPECT_EQ(settings.CaretTimeoutMilliseconds(), infinity);

    struct Case
    {
        QString Key;
        QVariant Value; // invalid: the desktop gives none
        bool Animations;
        double CaretTimeout;
    };
    const Case cases[] = {
        {QStringLiteral("enable-animations"), QVariant(false), false, infinity},
        {QStringLiteral("enable-animations"), QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(true)))), true, infinity},
        {QStringLiteral("enable-animations"), QVariant(), true, infinity},
        {QStringLiteral("cursor-blink-timeout"), QVariant(10), true, 10000.0},
        {QStringLiteral("cursor-blink-timeout"), QVariant::fromValue(QDBusVariant(qint64(3))), true, 3000.0},
        {QStringLiteral("cursor-blink-timeout"), QVariant(0), true, infinity},
        {QStringLiteral("cursor-blink-timeout"), QVariant(-5), true, infinity},
        {QStringLiteral("cursor-blink-timeout"), QVariant(QStringLiteral("nonsense")), true, infinity},
        {QStringLiteral("unrelated-key"), QVariant(0), true, infinity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Key.toStdString() + " " + c.Value.toString().toStdString());
        settings.Apply(c.Key, c.Value);
        EXPECT_EQ(settings.Animations(), c.Animations);
        EXPECT_EQ(settings.CaretTimeoutMilliseconds(), c.CaretTimeout);
    }
}

// Turns the event loop until `done`, for at most `milliseconds`; whether it came.
bool ProcessEventsUntil(const std::function<bool()>& done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A settings portal on a private bus that keeps its answers back until the test lets them go,
// as a busy desktop may. It lives on its own thread, so its slowness is its own.
class SlowPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    std::atomic<bool> animations{false};
    std::atomic<int> reads{0};
    std::atomic<bool> answering{false};

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        ++reads;
        while (!answering)
            QThread::msleep(1);
        if (group == QStringLiteral("org.gnome.desktop.interface") && key == QStringLiteral("enable-animations"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(bool(animations))));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(qint64(7))));
    }

Q_SIGNALS:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

class PrivateBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        m_daemon.setProgram(daemon);
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                               QStringLiteral("--address=unix:path=") + m_temp.File(QStringLiteral("bus"))});
        m_daemon.start();
        ASSERT_TRUE(m_daemon.waitForStarted(5000));
        ASSERT_TRUE(m_daemon.waitForReadyRead(10000)) << m_daemon.readAllStandardError().toStdString();
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        ASSERT_FALSE(m_address.isEmpty());
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("velkaris-portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("velkaris-client"));
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    Testing::TempFolder m_temp;
    QProcess m_daemon;
    QString m_address;
};

TEST_F(PrivateBus, BusyPortalNeverBlocksTheEventLoopAndChangesArrive)
{
    QThread portalThread;
    SlowPortal portal;
    QDBusConnection portalBus = QDBusConnection::connectToBus(m_address, QStringLiteral("velkaris-portal"));
    ASSERT_TRUE(portalBus.isConnected());
    ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    // Registered first: the bus gives the object helpers of its own, which move with it.
    portal.moveToThread(&portalThread);
    portalThread.start();

    QDBusConnection clientBus = QDBusConnection::connectToBus(m_address, QStringLiteral("velkaris-client"));
    ASSERT_TRUE(clientBus.isConnected());

    // The event loop turns while the portal holds back its answers to the watcher's first
    // questions; the settings are read at every turn, as focus changes would. A read that
    // waited for the portal would hold the first turn until the bus's own time-out, and the
    // turns below would not come within the wait.
    int turns = 0;
    WindowsMotionSettings settings(clientBus);
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++turns;
        (void)settings.Animations();
        (void)settings.CaretTimeoutMilliseconds();
    });
    ticker.start(1);
    const bool turnedMeanwhile = ProcessEventsUntil([&] { return portal.reads.load() >= 1 && turns >= 20; }, 20000);
    EXPECT_TRUE(settings.Animations()) << "the defaults hold until the portal answers";
    portal.answering = true;
    EXPECT_TRUE(turnedMeanwhile) << "a read waited for the portal";
    EXPECT_TRUE(ProcessEventsUntil(
        [&] { return !settings.Animations() && settings.CaretTimeoutMilliseconds() == 7000.0; }, 30000))
        << "the portal's answer arrived";
    ticker.stop();

    // A change of the setting arrives as the portal's signal, without asking again.
    const int readsBefore = portal.reads.load();
    QMetaObject::invokeMethod(&portal, [&portal] {
        Q_EMIT portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                                     QDBusVariant(true));
    }, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(ProcessEventsUntil([&] { return settings.Animations(); }, 30000));
    EXPECT_EQ(portal.reads.load(), readsBefore);

    portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    portalThread.quit();
    portalThread.wait();
}

TEST(MotionSettingsPortal, MissingPortalKeepsTheDefaults)
{
    // The process's own reader without a session bus (or without a portal on it).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velkaris-test-bus");
    EXPECT_TRUE(WindowsMotionSettings::AnimationsEnabled());
    EXPECT_EQ(WindowsMotionSettings::CaretTimeout(), std::numeric_limits<double>::infinity());
}

} // namespace
} // namespace Velkaris::Demo

#include "WindowsMotionSettingsTest.moc"
