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
    while (!ran && clock.elapsed() < 10 * Program::MaxHoldMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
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

} // namespace
