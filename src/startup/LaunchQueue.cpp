/*
 * Passes launch requests from the pipe's listener thread to the UI thread through a deque guarded
 * by one mutex. Forward stores a request before posting the drain, so the drain can find it there.
 */
#include "startup/LaunchQueue.h"

#include "platform/Errors.h"

#include <QMetaObject>
#include <QObject>

namespace Velkaris::Demo {

LaunchQueue::LaunchQueue() = default;
LaunchQueue::~LaunchQueue() = default;

LaunchQueue& LaunchQueue::Process()
{
    static LaunchQueue queue;
    return queue;
}

void LaunchQueue::Forward(const LaunchRequest& request, std::stop_token token)
{
    Platform::ThrowIfCancellationRequested(token);
    QPointer<QObject> context;
    std::function<void()> drain;
    {
        std::lock_guard guard(m_mutex);
        if (!m_accepting)
            Platform::ThrowError(Platform::ErrorKind::InvalidOperation, QStringLiteral("The Velkaris instance is shutting down."));
        m_requests.push_back(request);
        // Copied under the lock, because PostDrainsTo may replace both members once it is
        // released.
        context = m_drainContext;
        drain = m_drain;
    }
    // With no target yet, or one already destroyed, the request just stays queued.
    if (context && drain)
        QMetaObject::invokeMethod(context.data(), std::move(drain), Qt::QueuedConnection);
}

LaunchPipe::RequestCallback LaunchQueue::Callback()
{
    // Captures this, so the queue must outlive the callback.
    return [this](const LaunchRequest& request, std::stop_token token) { Forward(request, std::move(token)); };
}

bool LaunchQueue::StopAcceptingIfEmpty()
{
    std::lock_guard guard(m_mutex);
    if (!m_requests.empty())
        return false;
    // Nothing sets this back to true, so the refusal is final.
    m_accepting = false;
    return true;
}

std::optional<LaunchRequest> LaunchQueue::TryDequeue()
{
    std::optional<LaunchRequest> oldest;
    std::lock_guard guard(m_mutex);
    if (!m_requests.empty()) {
        oldest.emplace(std::move(m_requests.front()));
        m_requests.pop_front();
    }
    return oldest;
}

bool LaunchQueue::IsEmpty() const
{
    std::lock_guard guard(m_mutex);
    // May be outdated once the lock is released; shutdown must rely on StopAcceptingIfEmpty
    // instead.
    return m_requests.empty();
}

void LaunchQueue::PostDrainsTo(QObject* context, std::function<void()> drain)
{
    std::lock_guard guard(m_mutex);
    m_drainContext = context;
    m_drain = std::move(drain);
}

} // namespace Velkaris::Demo
