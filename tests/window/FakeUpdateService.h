/*
 * Plays the update service from a script: tests fill in answers and failures, then read back the
 * calls and their order. Each operation writes its call down first, and all but the disposal then
 * wait briefly, so callers go through a real suspension. A staged update travels from StageAsync
 * through ApplyStagedAsync to DisposeAsync, and its HandedOff flag tells the last one how the
 * hand-over went. CheckFailure is used up by one check, while the other failures repeat until the
 * test clears them.
 */
#pragma once

#include "platform/Errors.h"
#include "update/UpdateServicePort.h"

#include <QCoroTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Velkaris::Testing {

// A scripted update service: each check takes the next scripted answer (none once they run
// out), loads and installs answer from fields, and every call is written to `Calls`.
class FakeUpdateService : public Demo::Update::UpdateServicePort
{
public:
    using UpdateRelease = Demo::Update::UpdateRelease;
    using ReleaseNotes = Demo::Update::ReleaseNotes;
    using StagedUpdate = Demo::Update::StagedUpdate;

    // Version "1.2.0" gives the tag "v1.2.0" and a page address ending in the same tag.
    static UpdateRelease Release(const QString& version, std::optional<QString> notes = std::nullopt)
    {
        UpdateRelease release;
        release.Version = version;
        release.TagName = QStringLiteral("v") + version;
        release.ReleasePageUri = QStringLiteral("https://github.com/Tolvek/Velkaris/releases/tag/v") + version;
        release.ArchiveUri = QStringLiteral("https://example.invalid/archive.zip");
        release.Notes = std::move(notes);
        return release;
    }

    // An empty optional in the queue is an answer too: it reports no release for one check and
    // uses up a turn.
    std::deque<std::optional<UpdateRelease>> Answers;
    // Raised by the next check instead of an answer.
    std::optional<Demo::Platform::ErrorKind> CheckFailure;
    // Runs while a check is under way (before it answers).
    std::function<void()> DuringCheck;
    std::vector<ReleaseNotes> History;
    std::optional<Demo::Platform::ErrorKind> HistoryFailure;
    // While set, a history load waits (it still ends on cancellation).
    bool HoldHistory = false;
    std::optional<Demo::Platform::ErrorKind> StageFailure;
    std::optional<Demo::Platform::ErrorKind> ApplyFailure;
    // Shared, so a test that keeps a copy of the pointer can still read the calls after the
    // service is gone.
    std::shared_ptr<std::vector<QString>> Calls = std::make_shared<std::vector<QString>>();
    int Checks = 0;
    int HistoryLoads = 0;

    QCoro::Task<std::optional<UpdateRelease>> CheckLatestAsync(QString currentVersion, std::stop_token) override
    {
        ++Checks;
        Calls->push_back(QStringLiteral("check ") + currentVersion);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Runs before the failure and the answers are looked at, so the hook can still change the
        // outcome of this very check.
        if (DuringCheck)
            DuringCheck();
        // The exchange clears the failure as it reads it. The failed check takes nothing from
        // Answers, so the next check gets the answer that was waiting.
        if (const auto failure = std::exchange(CheckFailure, std::nullopt))
            Demo::Platform::ThrowError(*failure, QStringLiteral("Сервис обновлений недоступен."));
        if (Answers.empty())
            co_return std::nullopt;
        std::optional<UpdateRelease> answer = Answers.front();
        Answers.pop_front();
        co_return answer;
    }

    QCoro::Task<std::vector<ReleaseNotes>> GetReleaseHistoryAsync(std::stop_token token) override
    {
        ++HistoryLoads;
        Calls->push_back(QStringLiteral("history"));
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Polls every 5 ms, so the load goes on soon after the test clears HoldHistory or the
        // token is stopped.
        while (HoldHistory && !token.stop_requested())
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // Tested ahead of HistoryFailure, so a stopped load ends as cancelled even when a failure
        // is set.
        if (token.stop_requested())
            Demo::Platform::ThrowCancelled();
        if (HistoryFailure)
            Demo::Platform::ThrowError(*HistoryFailure, QStringLiteral("Нет связи."));
        co_return History;
    }

    QCoro::Task<std::shared_ptr<StagedUpdate>> StageAsync(UpdateRelease release, QString, std::stop_token) override
    {
        Calls->push_back(QStringLiteral("stage ") + release.Version);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (StageFailure)
            Demo::Platform::ThrowError(*StageFailure, QStringLiteral("Архив повреждён."));
        co_return std::make_shared<StagedUpdate>(release.Version, QStringLiteral("/nonexistent/install"),
                                                 QStringLiteral("/nonexistent/install/stage"), QString(), QString());
    }

    // Needs a non-null staged update. HandedOff is set only on success, so after an ApplyFailure
    // the later disposal is recorded as "dispose kept".
    QCoro::Task<> ApplyStagedAsync(std::shared_ptr<StagedUpdate> staged, QString, std::stop_token) override
    {
        Calls->push_back(QStringLiteral("hand-over ") + staged->Version);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (ApplyFailure)
            Demo::Platform::ThrowError(*ApplyFailure, QStringLiteral("Помощник не запустился."));
        staged->HandedOff = true;
    }

    QCoro::Task<> DisposeAsync(std::shared_ptr<StagedUpdate> staged) override
    {
        // A null update is accepted and recorded as "dispose kept", just like one never handed
        // over.
        Calls->push_back(QStringLiteral("dispose ") + (staged && staged->HandedOff ? QStringLiteral("handed") : QStringLiteral("kept")));
        co_return;
    }

};

} // namespace Velkaris::Testing
