// The line index's passes for the log view: pause, opt-in, one pass at a time on the pool.

#include "logs/LogIndexing.h"

#include "logs/LogModel.h"
#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"
#include "platform/Pool.h"

#include <optional>

namespace Velkaris::Demo::Logs {

namespace {

bool IndexingCancelled(const std::exception_ptr& failure)
{
    return Platform::KindOf(failure) == Platform::ErrorKind::Cancelled;
}

// The length now, or none when the file cannot be asked.
std::optional<ByteCount> IndexingLength(const LogModel& model)
{
    try {
        return model.Length();
    } catch (const Platform::Error&) {
        return std::nullopt;
    }
}

} // namespace

LogIndexing::LogIndexing(bool paused, bool optedIn, ByteCount length) : m_shared(std::make_shared<Shared>())
{
    // Set before Paused, because WaitsForOptIn reads it: in the other order a large file the user
    // had already opted into would start out paused.
    m_shared->OptedIn = optedIn;
    m_shared->Paused = paused || WaitsForOptIn(length);
}

bool LogIndexing::PauseForLargeFile(ByteCount length)
{
    if (!WaitsForOptIn(length))
        return false;
    m_shared->Paused = true;
    // Running stays true until the pass itself has ended, so BeginPass refuses a second pass while
    // the first is still unwinding.
    m_shared->Cancel.request_stop();
    return true;
}

bool LogIndexing::Toggle()
{
    if (m_shared->Running) {
        m_shared->Paused = true;
        m_shared->Cancel.request_stop();
        return false;
    }
    m_shared->Paused = !m_shared->Paused;
    if (m_shared->Paused)
        return false;
    // Ending a pause counts as the opt-in, so PauseForLargeFile no longer holds the file back
    // however far it grows.
    m_shared->OptedIn = true;
    return true;
}

bool LogIndexing::BeginPass(const LogModel& model, ByteCount length)
{
    if (m_shared->Paused || m_shared->Running)
        return false;
    if (model.Index()->IndexedEnd() >= FileOffset::AtLength(length))
        return false;
    // Set here, before the coroutine exists, so two callers cannot both begin. RunPassAsync has to
    // follow a true result, as it is what clears the flag.
    m_shared->Running = true;
    return true;
}

QCoro::Task<LogIndexing::PassResult> LogIndexing::RunPassAsync(std::shared_ptr<LogModel> model, ByteCount length,
                                                                std::stop_token lifetime)
{
    // The coroutine keeps the shared state itself and does not touch `this` after the await, so
    // the LogIndexing object may go while a pass runs.
    const std::shared_ptr<Shared> shared = m_shared;
    // A stop request cannot be taken back, so each pass needs a new source; a reused one would
    // cancel it at once.
    shared->Cancel = std::stop_source();
    const std::stop_source cancel = shared->Cancel;
    const std::shared_ptr<LogOpenFile> file = model->File();
    const std::shared_ptr<LogLineIndex> index = model->Index();
    const std::int64_t generation = model->Generation();
    PassResult ended;
    const std::optional<LogLineIndex::Pass> pass = file ? index->PlanPass(length) : std::nullopt;
    if (!pass) {
        shared->Running = false;
        co_return ended;
    }

    LogLineIndex::PassResult result;
    auto count = [file, index, pass, cancel, lifetime, &result] {
        std::stop_source both;
        const std::stop_token own = cancel.get_token();
        std::stop_callback stopOwn(own, [&both] { both.request_stop(); });
        std::stop_callback stopLifetime(lifetime, [&both] { both.request_stop(); });
        result = LogLineIndex::RunPass(file->Reader, *pass, both.get_token());
    };
    try {
        co_await Platform::RunOnPool(count);
    } catch (...) {
        ended.Failure = std::current_exception();
    }
    shared->Running = false;
    // Tested before the failure: an error or a stop in a pass over a file since reopened is
    // reported as Stale.
    if (generation != model->Generation() || index != model->Index()) {
        ended.End = PassEnd::Stale;
        co_return ended;
    }
    if (ended.Failure) {
        ended.End = IndexingCancelled(ended.Failure) ? PassEnd::Cancelled : PassEnd::Failed;
        co_return ended;
    }
    index->Apply(result);
    const std::optional<ByteCount> now = IndexingLength(*model);
    // The total holds only for the length that was counted. If 1000 bytes were planned and the
    // file now has 1200, or its length cannot be read, the total becomes unknown.
    model->SetTotalLines(result.ReachedEnd && result.TotalLines && now == pass->Length
                             ? std::optional<LineCount>(LineCount(*result.TotalLines))
                             : std::nullopt);
    ended.End = PassEnd::Applied;
    ended.Start = pass->Start.Offset;
    co_return ended;
}

} // namespace Velkaris::Demo::Logs
