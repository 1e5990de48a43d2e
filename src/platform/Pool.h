#pragma once

#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace Velkaris::Demo::Platform {

// Runs blocking core work on the thread pool and resumes the awaiting coroutine on the
// thread that awaited (the UI thread in window code). Whatever the work throws is rethrown
// at the co_await unchanged (QtConcurrent alone would wrap it).
template <typename Work>
auto RunOnPool(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        auto future = QtConcurrent::run([work = std::move(work)]() mutable -> std::exception_ptr {
            try {
                work();
                return {};
            } catch (...) {
                return std::current_exception();
            }
        });
        if (auto error = co_await qCoro(future).result())
            std::rethrow_exception(error);
    } else {
        struct Outcome {
            std::optional<Result> value;
            std::exception_ptr error;
        };
        auto future = QtConcurrent::run([work = std::move(work)]() mutable -> Outcome {
            try {
                return Outcome{std::optional<Result>(work()), {}};
            } catch (...) {
                return Outcome{std::nullopt, std::current_exception()};
            }
        });
        Outcome outcome = co_await qCoro(future).result();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
}

} // namespace Velkaris::Demo::Platform
