/*
 * Deletes the staging folder an update helper left behind, after that helper has ended, and keeps
 * what is known of a rolled-back update. StartStageCleanupFromEnvironment takes the job from
 * environment variables and hands it to a detached thread, which waits, reads the helper's report
 * and then deletes with retries. The results and the completion future are shared under
 * cleanupMutex. RolledBackVersion is set before the thread starts, but RolledBackError is filled
 * in by it, so call WaitForStageCleanup before relying on that one.
 */
#include "update/UpdateService.h"

#include "platform/Errors.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSystem.h"

#include <QFile>

#include <future>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace Velkaris::Demo::Update::UpdateService {

namespace {

constexpr int CleanupAttempts = 30;
constexpr auto CleanupRetryDelay = std::chrono::seconds(1);

std::mutex cleanupMutex;
std::optional<QString> cleanupRolledBackVersion;
std::optional<QString> cleanupRolledBackError;
std::shared_future<void> cleanupDone;

// Reads without removing; the caller unsets the names afterwards. A variable that is set but empty
// gives an empty string, not nullopt, so an empty rolled-back version still counts as a rollback.
std::optional<QString> CleanupTakeVariable(const char* name)
{
    const bool present = qEnvironmentVariableIsSet(name);
    const QString value = qEnvironmentVariable(name);
    return present ? std::optional<QString>(value) : std::nullopt;
}

// Accepts surrounding blanks and a plus sign (" +42 " gives 42). Zero, negative and overflowing
// numbers give nullopt, and no cleanup starts.
std::optional<int> CleanupParsePid(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.startsWith(u'+'))
        trimmed.remove(0, 1);
    bool ok = false;
    const int value = trimmed.toInt(&ok, 10);
    return ok && value > 0 ? std::optional<int>(value) : std::nullopt;
}

// Waits for the helper only while it is this process's parent: a parent cannot be reaped and
// its number reused while it still is one, so the descriptor opened here is the helper's.
void CleanupWaitForHelper(int helperPid)
{
    // Opened before the parent check; in the other order the helper could end and its number be
    // reused in between. Without a descriptor the cleanup goes ahead unwaited, and the retries
    // have to cover a helper that is still running.
    const int fd = int(::syscall(SYS_pidfd_open, helperPid, 0));
    if (fd < 0)
        return;
    if (::getppid() == helperPid) {
        pollfd wait{fd, POLLIN, 0};
        // The descriptor becomes readable when the process ends. There is no time-out; an
        // interrupting signal just restarts the wait.
        while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
        }
    }
    ::close(fd);
}

void CleanupRun(int helperPid, QString install, QString stage, bool rolledBack)
{
    CleanupWaitForHelper(helperPid);
    if (rolledBack) {
        // Read before the folder goes: the helper's report is the only account of the failure.
        QFile report(stage + QStringLiteral("/.helper-error"));
        if (Platform::StatPath(report.fileName(), false).kind == Platform::FileKind::Regular
            && report.open(QIODevice::ReadOnly)) {
            QString text = QString::fromUtf8(report.read(65536));
            if (text.startsWith(QChar(0xFEFF)))
                text.remove(0, 1);
            std::lock_guard lock(cleanupMutex);
            cleanupRolledBackError = text;
        }
    }
    // Up to 30 tries a second apart. Ownership is checked again before each deletion because the
    // folder can change between tries. I/O and access errors are retried; any other error gives up
    // and leaves the folder in place.
    for (int attempt = 0; attempt < CleanupAttempts; ++attempt) {
        try {
            if (!IsOwnedStagingDirectory(install, stage) || !Platform::StatPath(stage, false).Exists())
                return;
            DeleteOwnedStagingDirectory(install, stage);
            return;
        } catch (const Platform::Error& error) {
            if (!error.IsInputOutput() && error.Kind() != Platform::ErrorKind::AccessDenied)
                return;
        } catch (...) {
            return;
        }
        std::this_thread::sleep_for(CleanupRetryDelay);
    }
}

} // namespace

std::optional<QString> RolledBackVersion()
{
    std::lock_guard lock(cleanupMutex);
    return cleanupRolledBackVersion;
}

std::optional<QString> RolledBackError()
{
    std::lock_guard lock(cleanupMutex);
    return cleanupRolledBackError;
}

void StartStageCleanupFromEnvironment()
{
    static const char* const names[] = {"VELKARIS_ZETH_UPDATE_HELPER_PID", "VELKARIS_ZETH_UPDATE_STAGE_DIRECTORY",
                                        "VELKARIS_ZETH_UPDATE_ROLLED_BACK_VERSION", "VELKARIS_UPDATE_HELPER_PID",
                                        "VELKARIS_UPDATE_STAGING_DIRECTORY"};
    const auto helperPid = CleanupParsePid(CleanupTakeVariable(names[0]));
    const auto stage = CleanupTakeVariable(names[1]);
    const auto rolledBack = CleanupTakeVariable(names[2]);
    // Gone before anything can start a child: a helper started later must not inherit them.
    for (const char* name : names)
        qunsetenv(name);

    const auto self = Platform::ExecutablePath();
    if (!helperPid || !stage || stage->trimmed().isEmpty() || !self)
        return; // the old edition's leftovers do not exist on this system
    // The folder holding the executable: "/opt/app/zeth" gives "/opt/app".
    const QString install = Platform::FullPath(*self).section(u'/', 0, -2);
    if (!IsOwnedStagingDirectory(install, *stage))
        return;
    // Held until the thread has been started, so neither the thread nor a reader sees the version
    // without its matching future.
    std::lock_guard lock(cleanupMutex);
    cleanupRolledBackVersion = rolledBack;
    std::packaged_task<void()> task([pid = *helperPid, install, stagePath = Platform::FullPath(*stage),
                                     failed = rolledBack.has_value()] { CleanupRun(pid, install, stagePath, failed); });
    cleanupDone = task.get_future().share();
    std::thread(std::move(task)).detach();
}

// Returns at once when no cleanup was started. The future is copied and waited for outside the
// lock, since CleanupRun needs the same mutex to store the report and would otherwise never
// finish.
void WaitForStageCleanup()
{
    std::shared_future<void> done;
    {
        std::lock_guard lock(cleanupMutex);
        done = cleanupDone;
    }
    if (done.valid())
        done.wait();
}

} // namespace Velkaris::Demo::Update::UpdateService
