/*
 * Runs a body on its own thread and hands its end, normal or by exception, to the owner through
 * the shared lock and condition.
 */
#include "documents/FollowerThread.h"

#include <utility>

namespace Velkaris::Demo {

FollowerThread::~FollowerThread()
{
    if (!m_thread.joinable())
        return;
    // Wakes a body blocked in Await, which would otherwise keep the join waiting.
    Update([this] { m_abandoned = true; });
    m_thread.join();
}

void FollowerThread::Start(std::function<void()> body)
{
    m_thread = std::thread([this, body = std::move(body)] {
        std::exception_ptr error;
        try {
            body();
        } catch (...) {
            error = std::current_exception();
        }
        // Error and end are published under one lock, so a waiter that sees m_done also sees
        // m_error.
        Update([&] {
            m_error = error;
            m_done = true;
        });
    });
}

void FollowerThread::Finish()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_done; });
    if (m_error)
        std::rethrow_exception(m_error);
}

} // namespace Velkaris::Demo
