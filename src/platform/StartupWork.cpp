#include "platform/StartupWork.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>
#include <vector>

namespace Velkaris::Demo::Program {

namespace {

struct Waiting
{
    int Holds = 0;
    std::vector<std::function<void()>> Work;
    // Counts the hand-overs, so that the cap of an earlier batch never runs a later one early.
    unsigned Batch = 0;
};

Waiting& State()
{
    static Waiting waiting;
    return waiting;
}

void RunWaiting()
{
    auto work = std::exchange(State().Work, {});
    ++State().Batch;
    for (auto& item : work)
        item();
}

void PostRunWaiting()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { RunWaiting(); }, Qt::QueuedConnection);
}

} // namespace

StartupHold HoldStartupWork()
{
    ++State().Holds;
    return StartupHold(&State(), [](Waiting*) {
        if (--State().Holds == 0 && !State().Work.empty())
            PostRunWaiting();
    });
}

void AfterStartupViews(std::function<void()> work)
{
    Waiting& state = State();
    const bool first = state.Work.empty();
    state.Work.push_back(std::move(work));
    if (state.Holds == 0) {
        if (first)
            PostRunWaiting();
        return;
    }
    if (first) {
        const unsigned batch = state.Batch;
        QTimer::singleShot(MaxHoldMs, QCoreApplication::instance(), [batch] {
            if (State().Batch == batch && !State().Work.empty())
                RunWaiting();
        });
    }
}

bool StartupWorkHeld() noexcept
{
    return State().Holds > 0;
}

} // namespace Velkaris::Demo::Program
