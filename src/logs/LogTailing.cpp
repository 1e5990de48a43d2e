// Following a log: the tail timer, the running tick and a console source's end.

#include "logs/LogTailing.h"

#include <QObject>
#include <QTimer>

#include <utility>

namespace Velkaris::Demo::Logs {

LogTailing::LogTailing(QObject* owner, bool following, std::function<void()> tick)
    : m_timer(new QTimer(owner)), m_following(following)
{
    m_timer->setInterval(IntervalMs);
    // With `owner` as the context object, the connection ends when the owner is destroyed, so
    // `tick` is not called after that.
    QObject::connect(m_timer, &QTimer::timeout, owner, [tick = std::move(tick)] { tick(); });
    if (m_following)
        m_timer->start();
}

bool LogTailing::SetFollowing(bool on)
{
    // Only switching on is refused after a console's end; switching off still goes through.
    if (on && m_consoleEnd)
        return false;
    m_following = on;
    if (on)
        m_timer->start(IntervalMs);
    else
        m_timer->stop();
    return true;
}

void LogTailing::Stop()
{
    m_timer->stop();
}

bool LogTailing::BeginTick()
{
    if (m_tickRunning)
        return false;
    m_tickRunning = true;
    return true;
}

std::optional<QString> LogTailing::FinishEndedConsole()
{
    if (!m_consoleEnd)
        return std::nullopt;
    m_following = false;
    // The end message stays stored, so SetFollowing(true) keeps being refused and a later call
    // returns the same message.
    m_timer->stop();
    return m_consoleEnd;
}

} // namespace Velkaris::Demo::Logs
