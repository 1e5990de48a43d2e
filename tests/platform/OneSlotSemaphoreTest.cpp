/*
 * Exercises OneSlotSemaphore with waiters on other threads while the test thread holds the slot.
 * Each test takes the slot first, so that a later Wait has to block or be cancelled, then checks
 * with TryWait who holds it. Outcomes come back through futures or an atomic counter.
 */
#include "platform/Errors.h"
#include "platform/OneSlotSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace Velkaris::Demo::Platform;

namespace {
// Waits until the semaphore's waiter is (very likely) blocked; the outcome does not depend
// on it, only which branch the test exercises.
void LetWaiterBlock()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
} // namespace

TEST(OneSlotSemaphore, CancellingAWaiterRaisesCancelledAndLeavesTheSlotTaken)
{
    OneSlotSemaphore semaphore;
    // An empty stop token can't be cancelled; this call returns at once because the slot is still
    // free.
    semaphore.Wait({});
    std::stop_source cancel;
    // Both endings become an ErrorKind, so the test thread can tell a wrongly taken slot from a
    // cancelled wait.
    auto waiter = std::async(std::launch::async, [&] {
        try {
            semaphore.Wait(cancel.get_token());
            return ErrorKind::InvalidOperation; // took a slot it should not have
        } catch (const Error& error) {
            return error.Kind();
        }
    });
    LetWaiterBlock();
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    cancel.request_stop();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), ErrorKind::Cancelled);
    // The cancelled waiter must not have given back a slot it did not hold.
    EXPECT_FALSE(semaphore.TryWait());
    semaphore.Release();
    EXPECT_TRUE(semaphore.TryWait());
}

TEST(OneSlotSemaphore, ReleaseFromAnotherThreadWakesOneWaiter)
{
    OneSlotSemaphore semaphore;
    semaphore.Wait({});
    std::atomic<int> entered = 0;
    auto first = std::async(std::launch::async, [&] { semaphore.Wait({}); ++entered; });
    auto second = std::async(std::launch::async, [&] { semaphore.Wait({}); ++entered; });
    LetWaiterBlock();
    EXPECT_EQ(entered.load(), 0);
    std::thread([&] { semaphore.Release(); }).join();
    // Exactly one waiter gets the slot; the other gets it after the next release.
    while (entered.load() == 0)
        std::this_thread::yield();
    // Gives the second waiter time to get in wrongly before the count is checked.
    LetWaiterBlock();
    EXPECT_EQ(entered.load(), 1);
    semaphore.Release();
    first.wait();
    second.wait();
    EXPECT_EQ(entered.load(), 2);
    EXPECT_FALSE(semaphore.TryWait()) << "the second waiter still holds the slot";
}

TEST(OneSlotSemaphore, AlreadyCancelledTokenDoesNotWaitForATakenSlot)
{
    OneSlotSemaphore semaphore;
    ASSERT_TRUE(semaphore.TryWait());
    std::stop_source cancel;
    cancel.request_stop();
    EXPECT_THROW(semaphore.Wait(cancel.get_token()), Error);
    {
        // The slot must be free before the hold is made, since its empty token could not end the
        // wait.
        semaphore.Release();
        SemaphoreHold hold(semaphore, {});
        EXPECT_FALSE(semaphore.TryWait());
    }
    EXPECT_TRUE(semaphore.TryWait()) << "the hold gave the slot back";
}
