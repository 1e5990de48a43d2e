#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace Velkaris::Demo {

// A helper thread that follows what a producer does (hashing the chunks a read fills), with
// the lock and the condition the two share. The producer changes the shared state through
// Update; the thread waits for it with Await; Finish waits for the thread's end and rethrows
// what it raised. Destroying the object abandons the thread and joins it, so an owner keeps
// it as its last member: it then goes first, while everything the thread uses still exists.
class FollowerThread
{
public:
    FollowerThread() = default;
    ~FollowerThread();
    FollowerThread(const FollowerThread&) = delete;
    FollowerThread& operator=(const FollowerThread&) = delete;

    // Runs the body on the thread; called once, when everything the body uses exists.
    void Start(std::function<void()> body);

    // Changes the shared state under the lock and wakes the other side.
    template <class Change>
    void Update(Change&& change)
    {
        {
            const std::lock_guard lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }

    // On the thread: waits until `ready()` holds, then returns `read()`, both under the lock;
    // none once the object is being destroyed (the body should then return).
    template <class Ready, class Read>
    auto Await(Ready&& ready, Read&& read) -> std::optional<decltype(read())>
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_abandoned || ready(); });
        if (m_abandoned)
            return std::nullopt;
        return read();
    }

    // On the producer: waits until `ready()` holds under the lock or the body has ended;
    // rethrows what the body raised.
    template <class Ready>
    void WaitUntil(Ready&& ready)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done || ready(); });
        if (m_error)
            std::rethrow_exception(m_error);
    }

    // Waits until the body has ended; rethrows what it raised. What the body wrote before
    // it ended is then visible to the caller.
    void Finish();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_abandoned = false;
    bool m_done = false;
    std::exception_ptr m_error;
    std::thread m_thread;
};

} // namespace Velkaris::Demo
