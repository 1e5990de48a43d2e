#pragma once

#include "update/UpdateService.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Update {

// What the main window asks of the self-update, as awaitable operations on the UI thread.
// The program's own service runs the blocking client on the pool; tests put a scripted one
// in its place.
class UpdateServicePort
{
public:
    virtual ~UpdateServicePort() = default;

    // The newest published stable release newer than `currentVersion`, validated; none when
    // there is none.
    virtual QCoro::Task<std::optional<UpdateRelease>> CheckLatestAsync(QString currentVersion,
                                                                       std::stop_token token) = 0;
    // Published releases, newest first as the service lists them.
    virtual QCoro::Task<std::vector<ReleaseNotes>> GetReleaseHistoryAsync(std::stop_token token) = 0;
    // The release downloaded, verified and unpacked beside the executable.
    virtual QCoro::Task<std::shared_ptr<StagedUpdate>> StageAsync(UpdateRelease release, QString executable,
                                                                  std::stop_token token) = 0;
    // Starts the helper that swaps the program in once this process has ended; completes when
    // the helper is ready. The caller then closes every window.
    virtual QCoro::Task<> ApplyStagedAsync(std::shared_ptr<StagedUpdate> staged, QString executable,
                                           std::stop_token token) = 0;
    // Deletes the staging folder unless it was handed to the helper.
    virtual QCoro::Task<> DisposeAsync(std::shared_ptr<StagedUpdate> staged) = 0;
};

// The program's service over the release client (`UpdateService`), its blocking work on the pool.
std::shared_ptr<UpdateServicePort> MakeProgramUpdateService();

// The web host of the public release pages (the one the release service's pages live on).
QString ReleasePageHost();
// The path every release page lies under.
inline constexpr const char* ReleasePagePathPrefix = "/Tolvek/Velkaris/releases/";

} // namespace Velkaris::Demo::Update
