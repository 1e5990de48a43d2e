#include "common/ManualCaps.h"
#include "platform/StartupWork.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

using namespace Velkaris::Demo;

namespace {

void Turns(int count)
{
    for (int i = 0; i < count; ++i)
        QCoreApplication::processEvents();
}

TEST(StartupWorkTest, WorkRunsOnALaterTurnOnceTheLastHoldIsDropped)
{
    Velkaris::Testing::ManualCaps caps;
    std::vector<int> ran;

    // Nothing holds it: a later turn, not inside the call.
    Program::AfterStartupViews([&] { ran.push_back(1); });
    EXPECT_TRUE(ran.empty());
    Turns(2);
    EXPECT_EQ(ran, std::vector<int>({1}));

    // Two views on their way: the work waits for both, in the order it was handed over.
    ran.clear();
    Program::StartupHold first = Program::HoldStartupWork();
    Program::StartupHold second = Program::HoldStartupWork();
    Program::AfterStartupViews([&] { ran.push_back(2); });
    Program::AfterStartupViews([&] { ran.push_back(3); });
    EXPECT_TRUE(Program::StartupWorkHeld());
    first.reset();
    Turns(3);
    EXPECT_TRUE(ran.empty());
    Program::StartupHold copy = second;
    second.reset();
    Turns(3);
    EXPECT_TRUE(ran.empty()) << "a copy of the handle still holds";
    copy.reset();
    EXPECT_FALSE(Program::StartupWorkHeld());
    EXPECT_TRUE(ran.empty());
    Turns(2);
    EXPECT_EQ(ran, std::vector<int>({2, 3}));
}

TEST(StartupWorkTest, AHoldThatIsNeverDroppedDelaysTheWorkOnlyUpToTheCap)
{
    Velkaris::Testing::ManualCaps caps;
    bool ran = false;
    Program::StartupHold stuck = Program::HoldStartupWork();
    Program::AfterStartupViews([&] { ran = true; });
    ASSERT_EQ(caps.Lengths(), std::vector<int>({Program::MaxHoldMs}));
    Turns(3);
    EXPECT_FALSE(ran) << "held until its cap";
    caps.Fire(0);
    EXPECT_TRUE(ran);
    // Work handed over later waits for the hold again, with a cap of its own.
    bool later = false;
    Program::AfterStartupViews([&] { later = true; });
    EXPECT_EQ(caps.Count(), 2u);
    Turns(3);
    EXPECT_FALSE(later);
    stuck.reset();
    Turns(2);
    EXPECT_TRUE(later);
}

TEST(StartupWorkTest, TheFirstFrameWaitsForItsOwnHoldsWithAShorterCap)
{
    Velkaris::Testing::ManualCaps caps;
    // A view on its way to its first frame holds the frame; the start's later work has holds
    // of its own, so neither waits for the other's.
    bool ready = false;
    bool later = false;
    Program::StartupHold frame = Program::HoldFirstFrame();
    Program::WhenFirstFrameReady([&] { ready = true; });
    Program::AfterStartupViews([&] { later = true; });
    EXPECT_EQ(caps.Lengths(), std::vector<int>({Program::MaxFrameHoldMs, Program::MaxHoldMs}));
    EXPECT_TRUE(Program::FirstFrameHeld());
    EXPECT_FALSE(Program::StartupWorkHeld());
    Turns(3);
    EXPECT_TRUE(later);
    EXPECT_FALSE(ready);
    Program::StartupHold work = Program::HoldStartupWork();
    frame.reset();
    EXPECT_FALSE(ready) << "ready on a later turn, not inside the release";
    Turns(2);
    EXPECT_TRUE(ready);
    work.reset();

    // A hold taken after a release but before the work's turn holds it again (a view made
    // right after another's page came in).
    ready = false;
    frame = Program::HoldFirstFrame();
    Program::WhenFirstFrameReady([&] { ready = true; });
    frame.reset();
    Program::StartupHold next = Program::HoldFirstFrame();
    Turns(3);
    EXPECT_FALSE(ready);
    next.reset();
    Turns(2);
    EXPECT_TRUE(ready);
    caps.FireAll(); // the caps of work that has run do nothing

    // A hold that never ends keeps the frame back until the cap, MaxFrameHoldMs.
    ready = false;
    Program::StartupHold stuck = Program::HoldFirstFrame();
    Program::WhenFirstFrameReady([&] { ready = true; });
    const std::size_t stuckCap = caps.Count() - 1;
    EXPECT_EQ(caps.Lengths().back(), Program::MaxFrameHoldMs);
    Turns(3);
    EXPECT_FALSE(ready);
    caps.Fire(stuckCap);
    EXPECT_TRUE(ready);

    // Each piece of work has its own cap: work handed over later is not run at an earlier
    // one's (a window of a later test, or of a later start of the same process).
    bool earlier = false;
    bool second = false;
    Program::WhenFirstFrameReady([&] { earlier = true; });
    const std::size_t earlierCap = caps.Count() - 1;
    Program::WhenFirstFrameReady([&] { second = true; });
    const std::size_t secondCap = caps.Count() - 1;
    ASSERT_NE(earlierCap, secondCap);
    caps.Fire(earlierCap);
    EXPECT_TRUE(earlier);
    Turns(3);
    EXPECT_FALSE(second);
    caps.Fire(secondCap);
    EXPECT_TRUE(second);

    // Work handed over while nothing holds it, then held before its turn by a hold that never
    // ends: its cap still runs it.
    stuck.reset();
    Turns(2);
    bool unheld = false;
    Program::WhenFirstFrameReady([&] { unheld = true; });
    Program::StartupHold late = Program::HoldFirstFrame();
    Turns(3);
    EXPECT_FALSE(unheld);
    caps.Fire(caps.Count() - 1);
    EXPECT_TRUE(unheld);
    late.reset();
    Turns(2);
}

} // namespace
