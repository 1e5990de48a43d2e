#include "platform/StartupWork.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

namespace Velkaris::Demo::Program {

namespace {

CapTimer& Caps()
{
    static CapTimer timer;
    return timer;
}

void StartCap(int ms, std::function<void()> fire)
{
    if (Caps())
        Caps()(ms, std::move(fire));
    else
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(fire));
}

// Work waiting for holds to end; one for the start-up work, one for the first frame.
struct Waiting
{
    struct Item
    {
        unsigned Id = 0;
        std::function<void()> Work;
    };

    int CapMs = 0;
    int Holds = 0;
    std::vector<Item> Work;
    unsigned LastId = 0;

    // A run posted by a release finds the work held again when a hold was taken meanwhile:
    // the next release posts again.
    void Run()
    {
        if (Holds > 0)
            return;
        for (Item& item : std::exchange(Work, {}))
            item.Work();
    }

    // Each piece of work has its own cap: it runs then, held or not, unless it has run.
    void RunCapped(unsigned id)
    {
        const auto found = std::find_if(Work.begin(), Work.end(), [id](const Item& item) { return item.Id == id; });
        if (found == Work.end())
            return;
        std::function<void()> work = std::move(found->Work);
        Work.erase(found);
        work();
    }

    void PostRun()
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { Run(); }, Qt::QueuedConnection);
    }

    StartupHold Hold()
    {
        ++Holds;
        return StartupHold(this, [](Waiting* waiting) {
            if (--waiting->Holds == 0 && !waiting->Work.empty())
                waiting->PostRun();
        });
    }

    void After(std::function<void()> work)
    {
        const bool first = Work.empty();
        const unsigned id = ++LastId;
        Work.push_back({id, std::move(work)});
        if (Holds == 0 && first)
            PostRun();
        // Also when nothing holds it now: a hold taken before its turn may never end.
        StartCap(CapMs, [this, id] { RunCapped(id); });
    }
};

Waiting& StartupWork()
{
    static Waiting waiting{MaxHoldMs};
    return waiting;
}

Waiting& FirstFrame()
{
    static Waiting waiting{MaxFrameHoldMs};
    return waiting;
}

} // namespace

StartupHold HoldStartupWork()
{
    return StartupWork().Hold();
}

void AfterStartupViews(std::function<void()> work)
{
    StartupWork().After(std::move(work));
}

bool StartupWorkHeld() noexcept
{
    return StartupWork().Holds > 0;
}

StartupHold HoldFirstFrame()
{
    return FirstFrame().Hold();
}

void WhenFirstFrameReady(std::function<void()> ready)
{
    FirstFrame().After(std::move(ready));
}

bool FirstFrameHeld() noexcept
{
    return FirstFrame().Holds > 0;
}

void SetCapTimer(CapTimer timer)
{
    Caps() = std::move(timer);
}

} // namespace Velkaris::Demo::Program
