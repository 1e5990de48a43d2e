#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace Velkaris::Demo::Platform {

// One piece of blocking work on the thread pool, awaited from a coroutine. The awaiting
// coroutine always resumes through its own thread's event queue, never inside the call that
// started the work: however quickly the work ends, the caller's code after its own call runs
// first, so "the restore is still running" is true until the event loop has turned. Whatever
// the work throws is rethrown at the co_await unchanged.
//
// Keep a PoolJob as a named local of the awaiting coroutine: a std::function made inside a
// co_await operand is destroyed twice by the compiler in use.
class PoolJob
{
public:
    explicit PoolJob(std::function<void()> work)
        : m_work(std::move(work))
    {
    }
    PoolJob(const PoolJob&) = delete;
    PoolJob& operator=(const PoolJob&) = delete;

    // co_await job.Done();
    struct Awaiter
    {
        PoolJob* Job;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> awaiting) { Job->Start(awaiting); }
        void await_resume() const
        {
            if (Job->m_error)
                std::rethrow_exception(Job->m_error);
        }
    };
    Awaiter Done() { return Awaiter{this}; }

private:
    void Start(std::coroutine_handle<> awaiting);

    std::function<void()> m_work;
    std::exception_ptr m_error;
};

// Runs blocking core work on the pool and returns its result on the awaiting thread.
template <typename Work>
auto RunOnPool(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        PoolJob job([&work] { work(); });
        co_await job.Done();
    } else {
        std::optional<Result> result;
        PoolJob job([&work, &result] { result.emplace(work()); });
        co_await job.Done();
        co_return std::move(*result);
    }
}

} // namespace Velkaris::Demo::Platform
