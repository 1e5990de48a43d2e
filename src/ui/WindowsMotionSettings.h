#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>

class QDBusPendingCallWatcher;

namespace Velkaris::Demo {

// The desktop's motion preferences: whether animations are on and after how long the text
// caret stops blinking. They come from the desktop settings portal, read once without
// waiting and then kept current by the portal's change signal, so a change of the setting
// takes effect without a restart and a read never blocks (the UI thread asks at focus gain
// and activation). Until the portal answered, and without a portal, the defaults hold:
// animations on, a caret that blinks without end.
class WindowsMotionSettings : public QObject
{
    Q_OBJECT

public:
    // Thread-safe reads of the process's settings (watching the session bus, started on the
    // application's thread at the first read; the bus is reached on the pool, so no read
    // ever waits for it).
    static bool AnimationsEnabled();
    // Milliseconds after which the caret stops blinking; +infinity when the desktop gives
    // none or a value that is not positive.
    static double CaretTimeout();
    // Starts watching now rather than at the first read (the application calls it once its
    // first window is on screen, so the portal's answers are in by the time anyone asks).
    static void StartWatching();
    // The process's watcher: made at once with the defaults, following the session bus
    // once the pool has connected to it.
    static WindowsMotionSettings* ConnectingToSessionBus(QObject* parent);

    // A watcher of the portal on the given bus; the process's own one uses the session bus.
    // Lives on the thread that creates it, which needs an event loop for the answers.
    explicit WindowsMotionSettings(QDBusConnection bus, QObject* parent = nullptr);

    bool Animations() const;
    double CaretTimeoutMilliseconds() const;
    // Asks the portal again for both settings, without waiting for the answer.
    void Refresh();
    // Takes one setting's value as the portal gives it (also the change signal's value).
    void Apply(const QString& key, const QVariant& value);

private Q_SLOTS:
    void OnSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void Attach(QDBusConnection bus);
    void Ask(const QString& key);

    QDBusConnection m_bus;
    // -1: not known (animations on); 0 or 1.
    std::atomic<int> m_animations{-1};
    // Seconds; 0 or less: none.
    std::atomic<std::int64_t> m_caretTimeoutSeconds{0};
};

} // namespace Velkaris::Demo
