#pragma once

#include "logs/engine/LogUnits.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <stop_token>

namespace Velkaris::Demo::Logs {

class LogModel;

// Counting the lines of the model's file: passes of the line index on the pool, one at a
// time, each applied only to the file it counted; paused by the user, and held back for a
// large file until the user opts in.
class LogIndexing
{
public:
    // Files this long or longer wait for the user's opt-in.
    static constexpr ByteCount LargeFileBytes{134217728};

    // How a pass ended.
    enum class PassEnd {
        // Nothing left to count.
        Nothing,
        Applied,
        // The file was reopened meanwhile: the pass counted another file.
        Stale,
        // Stopped by the user or by the view's end.
        Cancelled,
        Failed,
    };
    struct PassResult
    {
        PassEnd End = PassEnd::Nothing;
        std::exception_ptr Failure;
        // Where the applied pass began.
        FileOffset Start;
    };

    LogIndexing(bool paused, bool optedIn, ByteCount length);

    bool Paused() const noexcept { return m_shared->Paused; }
    bool OptedIn() const noexcept { return m_shared->OptedIn; }
    bool Running() const noexcept { return m_shared->Running; }
    // Whether a file of that length waits for the opt-in.
    bool WaitsForOptIn(ByteCount length) const noexcept { return length >= LargeFileBytes && !OptedIn(); }

    // A file grown past the large size pauses counting until the user opts in; true when it
    // did now.
    bool PauseForLargeFile(ByteCount length);
    // The user's toggle: a running pass stops and counting pauses; else the pause flips, and
    // ending it opts in. True when a pass may start.
    bool Toggle();
    // Stops the running pass without pausing.
    void StopPass() { m_shared->Cancel.request_stop(); }

    // Marks a pass as running when the index lacks part of the model's file and counting is
    // neither paused nor running; true when the caller should run it.
    bool BeginPass(const LogModel& model, ByteCount length);
    // Plans and runs the begun pass on the pool; applies it, and the total line count when
    // it reached the end, while the model's file is still the one it counted. Stops with
    // `lifetime` as well as with StopPass.
    QCoro::Task<PassResult> RunPassAsync(std::shared_ptr<LogModel> model, ByteCount length, std::stop_token lifetime);

private:
    // Kept alive by a running pass.
    struct Shared
    {
        bool Paused = false;
        bool OptedIn = false;
        bool Running = false;
        std::stop_source Cancel;
    };
    std::shared_ptr<Shared> m_shared;
};

} // namespace Velkaris::Demo::Logs
