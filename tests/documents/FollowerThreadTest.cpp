#include "documents/FollowerThread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace Velkaris::Demo;

namespace {

// A producer hands numbers to the thread one at a time; the thread sums what it was given.
struct Summer
{
    std::vector<int> handed;     // shared, under the thread's lock
    std::size_t taken = 0;       // shared, under the thread's lock
    int sum = 0;                 // the thread's own until it ends
    bool* abandoned = nullptr;   // set by the thread when its owner gave up on it
    FollowerThread thread;       // last: it goes first

    void Start(int count)
    {
        thread.Start([this, count] {
            for (int i = 0; i < count; ++i) {
                const std::optional<int> next =
                    thread.Await([&] { return handed.size() > std::size_t(i); }, [&] { return handed[std::size_t(i)]; });
                if (!next) {
                    if (abandoned)
                        *abandoned = true;
                    return;
                }
                if (*next < 0)
                    throw std::runtime_error("negative");
                sum += *next;
                thread.Update([&] { taken = std::size_t(i) + 1; });
            }
        });
    }
    void Hand(int value)
    {
        thread.Update([&] { handed.push_back(value); });
    }
};

} // namespace

TEST(FollowerThreadTest, FollowsTheProducerAndLetsItWaitForProgress)
{
    Summer summer;
    summer.Start(3);
    summer.Hand(1);
    summer.thread.WaitUntil([&] { return summer.taken == 1; });
    EXPECT_EQ(summer.taken, 1u);
    summer.Hand(2);
    summer.Hand(4);
    summer.thread.Finish();
    EXPECT_EQ(summer.sum, 7);
}

TEST(FollowerThreadTest, WhatTheBodyRaisedReachesBothWaits)
{
    Summer summer;
    summer.Start(3);
    summer.Hand(-1);
    // Progress that will never come: the wait ends with the body's error instead.
    EXPECT_THROW(summer.thread.WaitUntil([&] { return summer.taken == 3; }), std::runtime_error);
    EXPECT_THROW(summer.thread.Finish(), std::runtime_error);
}

TEST(FollowerThreadTest, DestroyingItReleasesABodyWaitingForTheProducer)
{
    bool abandoned = false;
    {
        Summer summer;
        summer.abandoned = &abandoned;
        summer.Start(2);
        summer.Hand(5);
        summer.thread.WaitUntil([&] { return summer.taken == 1; });
        // The second number never comes: the owner gives up, as a read does when it fails.
    }
    EXPECT_TRUE(abandoned);
}
