#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QTimer;

namespace Velkaris::Demo::Logs {

// Following a log: the once-a-second timer, whether following is on, the tick that runs (one
// at a time) and the end of a console source, which ends following for good once a tick
// finds no further output.
class LogTailing
{
public:
    static constexpr int IntervalMs = 1000;

    // The timer is a child of `owner` and calls `tick` on each timeout.
    LogTailing(QObject* owner, bool following, std::function<void()> tick);

    bool Following() const noexcept { return m_following; }
    // Switches following on or off; false when refused (an ended console cannot be followed
    // again).
    bool SetFollowing(bool on);
    // Stops the timer for good (the view closes).
    void Stop();

    // A tick spans awaits: false while one runs, so the same change is never read twice.
    bool BeginTick();
    void EndTick() noexcept { m_tickRunning = false; }
    bool TickRunning() const noexcept { return m_tickRunning; }

    // The console source ended with this message.
    void ConsoleEnded(const QString& message) { m_consoleEnd = message; }
    bool ConsoleHasEnded() const noexcept { return m_consoleEnd.has_value(); }
    // After a tick that found nothing new: an ended console stops following, and its message
    // is what the status line shows; none otherwise.
    std::optional<QString> FinishEndedConsole();

    QTimer* Timer() const noexcept { return m_timer; }

private:
    QTimer* m_timer = nullptr;
    bool m_following = false;
    bool m_tickRunning = false;
    std::optional<QString> m_consoleEnd;
};

} // namespace Velkaris::Demo::Logs
