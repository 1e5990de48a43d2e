#pragma once

#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <QCoroTask>

#include <exception>

namespace Velkaris::Demo {

// Runs blocking core work on the thread pool and resumes the awaiting window coroutine on
// the UI thread; whatever the work throws is rethrown at the co_await unchanged. The work
// is a callable that the awaiting coroutine keeps as a named local (it outlives the wait),
// passing results back through its captures: temporaries with owning captures inside a
// co_await expression are not safe with the compiler in use.
template <typename Work>
QCoro::Task<> OnPool(Work* work)
{
    struct Failure
    {
        std::exception_ptr Error;
    };
    QFuture<Failure> future = QtConcurrent::run([work]() -> Failure {
        try {
            (*work)();
            return {};
        } catch (...) {
            return Failure{std::current_exception()};
        }
    });
    const Failure failure = co_await qCoro(future).waitForFinished();
    if (failure.Error)
        std::rethrow_exception(failure.Error);
}

} // namespace Velkaris::Demo
