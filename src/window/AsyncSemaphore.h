#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>
#include <stop_token>

namespace Velkaris::Demo {

class AsyncSemaphore;

// Holds one taken slot of an AsyncSemaphore until it is released or destroyed, so every
// exit of a coroutine (return, error, cancellation) gives the slot back. Movable.
class AsyncSemaphoreGuard
{
public:
    AsyncSemaphoreGuard() = default;
    explicit AsyncSemaphoreGuard(AsyncSemaphore& semaphore);
    ~AsyncSemaphoreGuard() { Release(); }
    AsyncSemaphoreGuard(AsyncSemaphoreGuard&& other) noexcept;
    AsyncSemaphoreGuard& operator=(AsyncSemaphoreGuard&& other) noexcept;
    AsyncSemaphoreGuard(const AsyncSemaphoreGuard&) = delete;
    AsyncSemaphoreGuard& operator=(const AsyncSemaphoreGuard&) = delete;

    bool Holds() const { return !m_semaphore.isNull(); }
    AsyncSemaphore* Semaphore() const { return m_semaphore.data(); }
    void Release();
    // Keeps the slot taken but stops holding it: whoever dismisses releases it by hand.
    void Dismiss() { m_semaphore.clear(); }

private:
    QPointer<AsyncSemaphore> m_semaphore;
};

// A semaphore of the UI thread with one slot whose waits are coroutines: waiters are served
// first come, first served; a wait ends with the cancelled error as soon as its token is
// cancelled (the waiter then leaves the queue and never takes the slot); a free slot is
// handed to the oldest waiter directly, so no later caller can overtake it. A waiter always
// resumes through the event loop. Not thread-safe; every call comes from the owning thread,
// except that a token may be cancelled from any thread.
//
// Gates that nest have an order: a semaphore with a rank may only be taken while the holder
// owns semaphores of lower rank (debug builds assert it when the holder names what it owns);
// a semaphore marked alone is never taken while another one is held.
class AsyncSemaphore : public QObject
{
    Q_OBJECT

public:
    explicit AsyncSemaphore(QObject* parent = nullptr) : QObject(parent) {}
    ~AsyncSemaphore() override;

    // Nesting order: 0 for none, else the rank (outer gates have lower ranks); alone gates
    // must not be held with another gate.
    void SetOrder(int rank, bool alone)
    {
        m_rank = rank;
        m_alone = alone;
    }
    bool Alone() const { return m_alone; }

    // Waits for the slot (no time limit) and takes it. `held` are the guards the caller
    // already owns; debug builds check them against the nesting order.
    QCoro::Task<AsyncSemaphoreGuard> AcquireAsync(std::stop_token token,
                                                   std::initializer_list<const AsyncSemaphoreGuard*> held = {});
    // Takes the slot only when it is free and nobody waits: the zero time-out try.
    bool TryAcquire();
    // Gives the slot to the oldest waiter, else frees it. Releasing a free slot does nothing.
    void Release();
    // 1 while the slot is free, else 0.
    int CurrentCount() const { return m_taken ? 0 : 1; }
    int WaiterCount() const { return int(m_waiters.size()); }

private:
    struct Waiter
    {
        std::coroutine_handle<> Handle;
        bool Granted = false;
        bool Finished = false;
        bool Abandoned = false; // the semaphore went away
    };
    struct WaitAwaiter;

    void Resume(const std::shared_ptr<Waiter>& waiter);
    void Cancel(const std::shared_ptr<Waiter>& waiter);
    void CheckOrder(std::initializer_list<const AsyncSemaphoreGuard*> held) const;

    std::deque<std::shared_ptr<Waiter>> m_waiters;
    int m_rank = 0;
    bool m_alone = false;
    bool m_taken = false;
};

} // namespace Velkaris::Demo
