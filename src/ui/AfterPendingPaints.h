#pragma once

#include <QObject>

#include <coroutine>
#include <functional>

namespace Velkaris::Demo::AfterPendingPaints {

// Runs `work` on the thread of `context` once the events already queued there have been
// handled, the repaints the widgets have asked for among them: it is posted below their
// priority, so a frame already requested is painted before it. Events posted later at the
// ordinary priority go first too, so the work suits what should wait for a quiet moment of
// the event loop (notices, history menus, the icon) rather than a fixed order. Nothing runs
// when `context` is destroyed first.
void Post(QObject* context, std::function<void()> work);

// co_await AfterPendingPaints::Turn(); resumes the coroutine the same way, through the
// application object (which outlives every window).
struct Turn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting);
    void await_resume() const noexcept {}
};

} // namespace Velkaris::Demo::AfterPendingPaints
