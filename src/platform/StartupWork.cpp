#include "platform/StartupWork.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>
#include <vector>

namespace Velkaris::Demo::Program {

namespace {

// Work waiting for holds to end; one for the start-up work, one for the first frame.
struct Waiting
{
    int CapMs = 0;
    int Holds = 0;
    std::vector<std::function<void()>> Work;
    // Counts the hand-overs, so that the cap of an earlier batch never runs a later one early.
    unsigned Batch = 0;

    // A run posted by a release finds the work held again when a hold was taken meanwhile:
    // the next release posts again. The cap runs it held or not.
    void Run(bool capped = false)
    {
        if (Holds > 0 && !capped)
            return;
        auto work = std::exchange(Work, {});
        ++Batch;
        for (auto& item : work)
            item();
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
        Work.push_back(std::move(work));
        if (Holds == 0) {
            if (first)
                PostRun();
            return;
        }
        if (first) {
            const unsigned batch = Batch;
            QTimer::singleShot(CapMs, QCoreApplication::instance(), [this, batch] {
                if (Batch == batch && !Work.empty())
                    Run(true);
            });
        }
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

} // namespace Velkaris::Demo::Program
