#pragma once

#include "startup/LaunchPipe.h"
#include "platform/LaunchRequest.h"

#include <QPointer>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

class QObject;

namespace Velkaris::Demo {

// Requests that the launch pipe accepted and no window has taken yet. Many producers (the
// listener's thread), one consumer (the UI thread, which drains it into the launch target
// window). A request is queued before the pipe acknowledges it, so an acknowledged request
// is never lost while the program runs.
class LaunchQueue
{
public:
    LaunchQueue();
    ~LaunchQueue();
    LaunchQueue(const LaunchQueue&) = delete;
    LaunchQueue& operator=(const LaunchQueue&) = delete;

    // The process's queue: it exists before the application object, which drains it.
    static LaunchQueue& Process();

    // The request callback of the launch pipe: queues the request and posts a drain to the
    // drain target, then returns (so the pipe acknowledges "queued", before any file opens).
    // Raises the cancelled error, queuing nothing, when the token is already cancelled, and
    // an invalid-operation error once the queue stopped accepting.
    void Forward(const LaunchRequest& request, std::stop_token token);
    // Forward as the callback SingleInstanceCoordinator::Start takes.
    LaunchPipe::RequestCallback Callback();

    // Ends accepting when the queue is empty, atomically with that check, and returns true;
    // from then on Forward refuses (the pipe answers "refused", and the sending start
    // tries again until this instance has released the profile). Returns false, changing
    // nothing, while requests wait: they must be served first.
    bool StopAcceptingIfEmpty();

    // The oldest request, taken out of the queue; nothing when it is empty.
    std::optional<LaunchRequest> TryDequeue();
    bool IsEmpty() const;

    // From now on every forwarded request posts `drain` to the thread of `context` (the UI
    // thread for the application object). Requests queued before wait for the consumer's
    // own first drain.
    void PostDrainsTo(QObject* context, std::function<void()> drain);

private:
    mutable std::mutex m_mutex;
    std::deque<LaunchRequest> m_requests;
    bool m_accepting = true;
    QPointer<QObject> m_drainContext;
    std::function<void()> m_drain;
};

} // namespace Velkaris::Demo
