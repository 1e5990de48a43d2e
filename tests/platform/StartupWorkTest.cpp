#include "platform/StartupWork.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace Velkaris::Demo;

namespace {

void Turns(int count)
{
    for (int i = 0; i < count; ++i)
        QCoreApplication::processEvents();
}

// Turns the event loop until `done` or until `clock` reaches `limitMs`.
void TurnUntil(const bool& done, const QElapsedTimer& clock, qint64 limitMs)
{
    while (!done && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Whether work handed over when `clock` started may still be held: a machine that stalled the
// test for a whole cap lets the cap run it, as designed, and then nothing is left to check.
bool WithinCap(const QElapsedTimer& clock, int capMs)
{
    return clock.elapsed() < capMs - 20;
}

TEST(StartupWorkTest, WorkRunsOnALaterTurnOnceTheLastHoldIsDropped)
{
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
    bool ran = false;
    Program::StartupHold stuck = Program::HoldStartupWork();
    Program::AfterStartupViews([&] { ran = true; });
    QElapsedTimer clock;
    clock.start();
    TurnUntil(ran, clock, 10 * Program::MaxHoldMs);
    EXPECT_TRUE(ran);
    EXPECT_GE(clock.elapsed(), Program::MaxHoldMs - 50);
    // Work handed over later waits for the hold again, with a cap of its own.
    bool later = false;
    Program::AfterStartupViews([&] { later = true; });
    Turns(3);
    EXPECT_FALSE(later);
    stuck.reset();
    Turns(2);
    EXPECT_TRUE(later);
}

TEST(StartupWorkTest, TheFirstFrameWaitsForItsOwnHoldsWithAShorterCap)
{
    // A view on its way to its first frame holds the frame; the start's later work has holds
    // of its own, so neither waits for the other's.
    bool ready = false;
    bool later = false;
    Program::StartupHold frame = Program::HoldFirstFrame();
    QElapsedTimer handed;
    handed.start();
    Program::WhenFirstFrameReady([&] { ready = true; });
    Program::AfterStartupViews([&] { later = true; });
    EXPECT_TRUE(Program::FirstFrameHeld());
    EXPECT_FALSE(Program::StartupWorkHeld());
    Turns(3);
    EXPECT_TRUE(later);
    if (WithinCap(handed, Program::MaxFrameHoldMs)) {
        EXPECT_FALSE(ready);
    }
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
    handed.restart();
    Program::WhenFirstFrameReady([&] { ready = true; });
    frame.reset();
    Program::StartupHold next = Program::HoldFirstFrame();
    Turns(3);
    if (WithinCap(handed, Program::MaxFrameHoldMs)) {
        EXPECT_FALSE(ready);
    }
    next.reset();
    Turns(2);
    EXPECT_TRUE(ready);

    // A hold that never ends keeps the frame back for MaxFrameHoldMs only.
    ready = false;
    Program::StartupHold stuck = Program::HoldFirstFrame();
    Program::WhenFirstFrameReady([&] { ready = true; });
    QElapsedTimer clock;
    clock.start();
    TurnUntil(ready, clock, 10 * Program::MaxFrameHoldMs);
    EXPECT_TRUE(ready);
    EXPECT_GE(clock.elapsed(), Program::MaxFrameHoldMs - 20);
    EXPECT_LT(clock.elapsed(), Program::MaxHoldMs);

    // Each piece of work has its own cap: work handed over later is not run at an earlier
    // one's (a window of a later test, or of a later start of the same process).
    bool earlier = false;
    bool second = false;
    Program::WhenFirstFrameReady([&] { earlier = true; });
    QElapsedTimer half;
    half.start();
    TurnUntil(earlier, half, Program::MaxFrameHoldMs / 2); // half a cap: the earlier work stays held
    Program::WhenFirstFrameReady([&] { second = true; });
    QElapsedTimer since;
    since.start();
    TurnUntil(earlier, since, 10 * Program::MaxFrameHoldMs);
    EXPECT_TRUE(earlier);
    if (WithinCap(since, Program::MaxFrameHoldMs)) {
        EXPECT_FALSE(second);
    }
    TurnUntil(second, since, 10 * Program::MaxFrameHoldMs);
    EXPECT_TRUE(second);
    EXPECT_GE(since.elapsed(), Program::MaxFrameHoldMs - 20);

    // Work handed over while nothing holds it, then held before its turn by a hold that never
    // ends: its cap still runs it.
    stuck.reset();
    Turns(2);
    bool unheld = false;
    Program::WhenFirstFrameReady([&] { unheld = true; });
    Program::StartupHold late = Program::HoldFirstFrame();
    since.restart();
    TurnUntil(unheld, since, 10 * Program::MaxFrameHoldMs);
    EXPECT_TRUE(unheld);
    EXPECT_GE(since.elapsed(), Program::MaxFrameHoldMs - 20);
    late.reset();
    Turns(2);
}

} // namespace
