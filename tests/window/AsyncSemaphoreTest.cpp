/*
 * Checks a semaphore with one slot for coroutines on the event loop: its queue order,
 * cancellation, and release through the guard. Waiters are started while the slot is taken, and
 * one Release() then lets it pass from waiter to waiter. Both tests end by checking that the count
 * is back at 1, since a lost slot would block later users for good.
 */
#include "WindowTestSupport.h"

#include "platform/Errors.h"
#include "window/AsyncSemaphore.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QTimer>

#include <stdexcept>
#include <vector>

namespace Velkaris::Testing {
namespace {

using Demo::AsyncSemaphore;
using Demo::AsyncSemaphoreGuard;

// Takes the slot, notes the order, holds it until `release` is set, then gives it back.
QCoro::Task<> TakeAndNote(AsyncSemaphore& gate, std::stop_token token, int index, std::vector<int>& order,
                          std::vector<int>& cancelled, const bool& release)
{
    try {
        AsyncSemaphoreGuard held = co_await gate.AcquireAsync(token);
        order.push_back(index);
        // `release` is read through a reference on each pass; the 1 ms timer suspends the
        // coroutine so that the event loop goes on running meanwhile.
        while (!release) {
            QTimer turn;
            turn.setSingleShot(true);
            turn.start(1);
            co_await turn;
        }
    } catch (const Demo::Platform::Error& error) {
        if (error.Kind() == Demo::Platform::ErrorKind::Cancelled)
            cancelled.push_back(index);
    }
}

TEST(AsyncSemaphoreTest, WaitersAreServedInArrivalOrderAndACancelledOneNeverTakesTheSlot)
{
    AsyncSemaphore gate;
    // Taking the slot first forces all four tasks below to queue.
    ASSERT_TRUE(gate.TryAcquire());
    std::vector<int> order;
    std::vector<int> cancelled;
    // Already set, so each holder leaves at once and the single Release() below serves the whole
    // queue.
    bool release = true;
    std::stop_source third;
    std::stop_source none;
    // A QCoro task runs at once up to its first suspension, so the waiters queue as 1, 2, 3, 4.
    // The dropped tasks run on and use this test's locals; the two waits below account for all
    // four.
    for (int index = 1; index <= 4; ++index)
        TakeAndNote(gate, index == 3 ? third.get_token() : none.get_token(), index, order, cancelled, release);
    EXPECT_EQ(gate.WaiterCount(), 4);
    // The zero time-out try never overtakes the queue.
    EXPECT_FALSE(gate.TryAcquire());
    third.request_stop();
    ASSERT_TRUE(ProcessEventsUntil([&] { return cancelled.size() == 1; }));
    EXPECT_EQ(gate.WaiterCount(), 3);
    gate.Release();
    ASSERT_TRUE(ProcessEventsUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(cancelled, std::vector<int>{3});
    EXPECT_EQ(gate.CurrentCount(), 1);
    EXPECT_TRUE(gate.TryAcquire());
}

TEST(AsyncSemaphoreTest, TheGuardReleasesOnAnExceptionAndATokenCancelledBeforeTheWaitFailsAtOnce)
{
    AsyncSemaphore gate;
    // The exception leaves while `held` is alive, so its destructor has to give the slot back.
    auto failing = [](AsyncSemaphore& semaphore) -> QCoro::Task<> {
        AsyncSemaphoreGuard held = co_await semaphore.AcquireAsync({});
        throw std::runtime_error("failed inside");
    };
    bool threw = false;
    try {
        Wait(failing(gate));
    } catch (const std::runtime_error&) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(gate.CurrentCount(), 1);

    std::stop_source stopped;
    stopped.request_stop();
    bool cancelled = false;
    try {
        // The slot is free here, yet a token already stopped must win: the call fails and the
        // count stays at 1.
        Wait(gate.AcquireAsync(stopped.get_token()));
    } catch (const Demo::Platform::Error& error) {
        cancelled = error.Kind() == Demo::Platform::ErrorKind::Cancelled;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(gate.CurrentCount(), 1);
}

} // namespace
} // namespace Velkaris::Testing
