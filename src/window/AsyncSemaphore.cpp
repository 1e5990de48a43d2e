/*
 * Hands one slot from holder to holder among coroutines on a single thread. AcquireAsync takes a
 * free slot at once, or queues a shared Waiter and suspends. Release and Cancel both take a Waiter
 * out of the queue and resume it, and its Granted flag tells the two outcomes apart. The slot
 * comes back through the guard, whose pointer turns null if the semaphore is destroyed first.
 */
#include "window/AsyncSemaphore.h"

#include "platform/Errors.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace Velkaris::Demo {

// Adopts a slot that is already taken; nothing is acquired here.
AsyncSemaphoreGuard::AsyncSemaphoreGuard(AsyncSemaphore& semaphore) : m_semaphore(&semaphore) {}

AsyncSemaphoreGuard::AsyncSemaphoreGuard(AsyncSemaphoreGuard&& other) noexcept : m_semaphore(other.m_semaphore)
{
    other.m_semaphore.clear();
}

AsyncSemaphoreGuard& AsyncSemaphoreGuard::operator=(AsyncSemaphoreGuard&& other) noexcept
{
    if (this != &other) {
        // The slot held so far goes back first, or overwriting the pointer would leave it taken.
        Release();
        m_semaphore = other.m_semaphore;
        other.m_semaphore.clear();
    }
    return *this;
}

void AsyncSemaphoreGuard::Release()
{
    if (AsyncSemaphore* semaphore = m_semaphore.data()) {
        // Cleared before the call, so a second Release or the destructor finds null and cannot
        // free a later holder's slot.
        m_semaphore.clear();
        semaphore->Release();
    }
}

struct AsyncSemaphore::WaitAwaiter
{
    std::shared_ptr<Waiter> State;
    bool await_ready() const noexcept { return State->Finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { State->Handle = handle; }
    void await_resume() const noexcept {}
};

AsyncSemaphore::~AsyncSemaphore()
{
    // Waiters of a semaphore that goes away end cancelled rather than hang for ever.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (const auto& waiter : waiters) {
        waiter->Abandoned = true;
        waiter->Finished = true;
        if (waiter->Handle) {
            std::coroutine_handle<> handle = waiter->Handle;
            // Posted to the application object because calls queued on this dying object would be
            // dropped.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
}

QCoro::Task<AsyncSemaphoreGuard> AsyncSemaphore::AcquireAsync(std::stop_token token,
                                                               std::initializer_list<const AsyncSemaphoreGuard*> held)
{
    CheckOrder(held);
    Platform::ThrowIfCancellationRequested(token);
    if (TryAcquire())
        co_return AsyncSemaphoreGuard(*this);
    auto waiter = std::make_shared<Waiter>();
    m_waiters.push_back(waiter);
    QPointer<AsyncSemaphore> self(this);
    // The token may be cancelled on any thread; the waiter leaves the queue on this one.
    std::stop_callback onCancel(token, [self, waiter] {
        QMetaObject::invokeMethod(
            self.data(), [self, waiter] {
                if (self)
                    self->Cancel(waiter);
            },
            Qt::QueuedConnection);
    });
    WaitAwaiter wait{waiter};
    co_await wait;
    // Checked before any member is used, since the semaphore may have been destroyed during the
    // wait.
    if (waiter->Abandoned || !self)
        Platform::ThrowCancelled();
    if (!waiter->Granted)
        Platform::ThrowCancelled();
    co_return AsyncSemaphoreGuard(*this);
}

bool AsyncSemaphore::TryAcquire()
{
    if (m_taken || !m_waiters.empty())
        return false;
    m_taken = true;
    return true;
}

void AsyncSemaphore::Release()
{
    if (!m_taken)
        return;
    if (m_waiters.empty()) {
        m_taken = false;
        return;
    }
    // The slot passes straight to the oldest waiter and stays taken.
    std::shared_ptr<Waiter> next = m_waiters.front();
    m_waiters.pop_front();
    // With A holding and B, C queued, B is granted while m_taken stays true; C waits for B's
    // release.
    next->Granted = true;
    Resume(next);
}

void AsyncSemaphore::Resume(const std::shared_ptr<Waiter>& waiter)
{
    waiter->Finished = true;
    // Queued, so Release or Cancel returns before the waiter's code runs and calls back in.
    QMetaObject::invokeMethod(
        this, [waiter] {
            if (waiter->Handle)
                waiter->Handle.resume();
        },
        Qt::QueuedConnection);
}

void AsyncSemaphore::Cancel(const std::shared_ptr<Waiter>& waiter)
{
    auto found = std::find(m_waiters.begin(), m_waiters.end(), waiter);
    if (found == m_waiters.end())
        return; // already granted: the holder releases normally
    m_waiters.erase(found);
    Resume(waiter);
}

void AsyncSemaphore::CheckOrder(std::initializer_list<const AsyncSemaphoreGuard*> held) const
{
#ifndef NDEBUG
    for (const AsyncSemaphoreGuard* guard : held) {
        const AsyncSemaphore* owned = guard ? guard->Semaphore() : nullptr;
        if (!owned)
            continue;
        Q_ASSERT_X(owned != this, "AsyncSemaphore", "a gate is taken twice by one holder");
        Q_ASSERT_X(!m_alone && !owned->m_alone, "AsyncSemaphore", "a gate that is taken alone is nested");
        // Strictly lower: holding rank 1 while taking 2 passes, but holding 2 while taking 1, or
        // two equal ranks, asserts.
        Q_ASSERT_X(owned->m_rank < m_rank, "AsyncSemaphore", "gates are taken against their order");
    }
#else
    (void)held;
#endif
}

} // namespace Velkaris::Demo
