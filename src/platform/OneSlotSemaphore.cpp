/*
 * Keeps a taken flag under a mutex; each release wakes at most one waiter.
 */
#include "platform/OneSlotSemaphore.h"

#include "platform/Errors.h"

namespace Velkaris::Demo::Platform {

void OneSlotSemaphore::Wait(const std::stop_token& token)
{
    std::unique_lock lock(m_mutex);
    // The result is the predicate's value: false means cancelled while still taken, and a free
    // slot wins over a cancelled token.
    if (!m_freed.wait(lock, token, [this] { return !m_taken; }))
        ThrowCancelled();
    m_taken = true;
}

bool OneSlotSemaphore::TryWait()
{
    std::lock_guard lock(m_mutex);
    if (m_taken)
        return false;
    m_taken = true;
    return true;
}

void OneSlotSemaphore::Release()
{
    {
        std::lock_guard lock(m_mutex);
        m_taken = false;
    }
    m_freed.notify_one();
}

} // namespace Velkaris::Demo::Platform
