#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace Velkaris::Demo::Platform {

// An in-process lock with one slot whose wait can be cancelled. It is not tied to a
// thread: one thread may take it and another release it, as asynchronous flows need.
class OneSlotSemaphore
{
public:
    OneSlotSemaphore() = default;
    OneSlotSemaphore(const OneSlotSemaphore&) = delete;
    OneSlotSemaphore& operator=(const OneSlotSemaphore&) = delete;

    // Blocks until the slot is free or the token is cancelled (then raises the cancelled error).
    void Wait(const std::stop_token& token);
    // Takes the slot when it is free; never waits.
    bool TryWait();
    void Release();

private:
    std::mutex m_mutex;
    std::condition_variable_any m_freed;
    bool m_taken = false;
};

// Holds the slot for a scope.
class SemaphoreHold
{
public:
    SemaphoreHold(OneSlotSemaphore& semaphore, const std::stop_token& token)
        : m_semaphore(&semaphore)
    {
        semaphore.Wait(token);
    }
    ~SemaphoreHold()
    {
        if (m_semaphore)
            m_semaphore->Release();
    }
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;

private:
    OneSlotSemaphore* m_semaphore;
};

} // namespace Velkaris::Demo::Platform
