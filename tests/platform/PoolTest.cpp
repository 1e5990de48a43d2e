/*
 * Checks how coroutines awaiting RunOnPool get a result or an exception back. The helpers write
 * through pointers into the test's locals, and RunUntilDone turns the event loop that lets them
 * resume.
 */
#include "platform/Errors.h"
#include "platform/Pool.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace Velkaris::Demo::Platform;

namespace {

template <typename Task>
void RunUntilDone(Task& task)
{
    // Turns the loop in slices of up to 10 ms and gives up after 10 seconds, so a lost resumption
    // fails instead of hanging.
    QElapsedTimer clock;
    clock.start();
    while (!task.isReady() && clock.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(task.isReady());
}

QCoro::Task<> Square(int value, int* result)
{
    *result = co_await RunOnPool([value] { return value * value; });
}

QCoro::Task<> Fail(std::optional<Error>* caught)
{
    try {
        co_await RunOnPool([] { throw Error(ErrorKind::InvalidData, QStringLiteral("сломано")); });
    } catch (const Error& error) {
        caught->emplace(error);
    }
}

} // namespace

TEST(Pool, TheAwaitingCodeResumesOnlyThroughTheEventLoopOnItsOwnThread)
{
    // Work that ends at once must still not resume the coroutine inside the starting call.
    int result = 0;
    auto task = Square(7, &result);
    // Sleeping processes no events, so finished work still can't resume the coroutine: result
    // stays 0 until RunUntilDone.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result, 0);
    RunUntilDone(task);
    EXPECT_EQ(result, 49);
}

TEST(Pool, WhatTheWorkThrowsIsRethrownUnchanged)
{
    std::optional<Error> caught;
    auto task = Fail(&caught);
    RunUntilDone(task);
    ASSERT_TRUE(caught) << "no error reached the awaiting code";
    EXPECT_EQ(caught->Kind(), ErrorKind::InvalidData);
    EXPECT_EQ(caught->Message(), QStringLiteral("сломано"));
}
