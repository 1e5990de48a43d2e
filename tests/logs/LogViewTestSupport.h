#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <stdexcept>
#include <optional>

namespace Velkaris::Testing {

// Runs the event loop until `done` holds; false when `milliseconds` passed first.
inline bool ProcessLogEventsUntil(const std::function<bool()>& done, int milliseconds = 60'000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// Waits for what a view does after its first page: the page's line numbers come with the
// line index and change the view's labels, and with them the heights of its text and strip,
// so a test that reads a position or a height waits for them first.
template <typename View>
bool WaitForPageLineNumbers(const View& view)
{
    return ProcessLogEventsUntil([&view] {
        const auto& numbers = view.PageLineNumbers();
        return !numbers.empty() && numbers.front().has_value();
    });
}

// "L00001\n" …: seven bytes a line, so page n (80 lines) starts at 560 × (n − 1).
inline QByteArray NumberedLogLines(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += QByteArray("L") + QByteArray::number(i).rightJustified(5, '0') + '\n';
    return bytes;
}

// Runs a coroutine of the view to its end under the event loop and gives its result; what it
// threw is thrown here (caught inside the runner: waiting on a throwing task would hang).
template <typename T>
T RunLogTask(QCoro::Task<T> task, int milliseconds = 60'000)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    QCoro::Task<> running = runner();
    if (!ProcessLogEventsUntil([&] { return done; }, milliseconds))
        throw std::runtime_error("the log view's task did not end");
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void RunLogTask(QCoro::Task<> task, int milliseconds = 60'000)
{
    auto wrapped = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    RunLogTask<bool>(wrapped(std::move(task)), milliseconds);
}

} // namespace Velkaris::Testing
