/*
 * Adapts the blocking update functions to awaitable calls. Each method of the service captures its
 * arguments by value in a lambda, passes that to Platform::RunOnPool and resumes with the outcome,
 * so the work owns what it uses while the caller is suspended. A staged update travels as a shared
 * pointer from staging to hand-over or disposal, and the class itself keeps no state.
 */
#include "update/UpdateServicePort.h"

#include "platform/Pool.h"

#include <QUrl>

namespace Velkaris::Demo::Update {

namespace {

class ProgramUpdateService final : public UpdateServicePort
{
public:
    QCoro::Task<std::optional<UpdateRelease>> CheckLatestAsync(QString currentVersion, std::stop_token token) override
    {
        auto check = [currentVersion, token] { return UpdateService::CheckLatest(currentVersion, token); };
        co_return co_await Platform::RunOnPool(check);
    }

    QCoro::Task<std::vector<ReleaseNotes>> GetReleaseHistoryAsync(std::stop_token token) override
    {
        auto load = [token] { return UpdateService::GetReleaseHistory(token); };
        co_return co_await Platform::RunOnPool(load);
    }

    QCoro::Task<std::shared_ptr<StagedUpdate>> StageAsync(UpdateRelease release, QString executable,
                                                          std::stop_token token) override
    {
        auto stage = [release, executable, token] {
            return std::shared_ptr<StagedUpdate>(UpdateService::Stage(release, executable, token));
        };
        co_return co_await Platform::RunOnPool(stage);
    }

    QCoro::Task<> ApplyStagedAsync(std::shared_ptr<StagedUpdate> staged, QString executable,
                                   std::stop_token token) override
    {
        auto apply = [staged, executable, token] { UpdateService::ApplyStaged(*staged, executable, token); };
        co_await Platform::RunOnPool(apply);
    }

    QCoro::Task<> DisposeAsync(std::shared_ptr<StagedUpdate> staged) override
    {
        if (!staged)
            co_return;
        // Deletes the folder on the pool; left to the last shared pointer's destructor, the
        // deletion would run on whichever thread dropped it. A null pointer has already completed
        // above without any work.
        auto dispose = [staged] { staged->Dispose(); };
        co_await Platform::RunOnPool(dispose);
    }

};

} // namespace

std::shared_ptr<UpdateServicePort> MakeProgramUpdateService()
{
    return std::make_shared<ProgramUpdateService>();
}

QString ReleasePageHost()
{
    static const QString host = QUrl(UpdateEndpoints::Public().ReleasePageAddress(QStringLiteral("v0.0.0"))).host();
    return host;
}

} // namespace Velkaris::Demo::Update
