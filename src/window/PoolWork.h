#pragma once

#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace Velkaris::Demo {

// Runs blocking core work on the thread pool and resumes the awaiting window coroutine on
// the UI thread; whatever the work throws is rethrown at the co_await unchanged.
template <typename Work>
auto OnPool(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        struct Failure
        {
            std::exception_ptr Error;
        };
        QFuture<Failure> future = QtConcurrent::run([work = std::move(work)]() mutable -> Failure {
            try {
                work();
                return {};
            } catch (...) {
                return Failure{std::current_exception()};
            }
        });
        const Failure failure = co_await qCoro(future).waitForFinished();
        if (failure.Error)
            std::rethrow_exception(failure.Error);
    } else {
        struct Outcome
        {
            std::optional<Result> Value;
            std::exception_ptr Error;
        };
        QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable -> Outcome {
            try {
                return Outcome{std::optional<Result>(work()), {}};
            } catch (...) {
                return Outcome{std::nullopt, std::current_exception()};
            }
        });
        Outcome outcome = co_await qCoro(future).waitForFinished();
        if (outcome.Error)
            std::rethrow_exception(outcome.Error);
        co_return std::move(*outcome.Value);
    }
}

} // namespace Velkaris::Demo
