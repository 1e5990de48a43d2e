/*
 * Swaps a staged bundle into the installation with the help of a second process. The running
 * program calls ApplyStaged, which copies the installed executable into the stage, starts the copy
 * and waits for a marker file that says ready or failed. The copy enters at
 * TryHandleApplyArguments, proves its paths and its parent, takes the update lock, reports ready
 * and waits for the parent to end. ApplyBundleTransactionCore then replaces the files and starts
 * the new program, or on failure restores the backup and starts the old one. Both sides must agree
 * on the argument order and the marker names.
 */
#include "update/UpdateService.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSystem.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Velkaris::Demo::Update {

using Platform::ErrorKind;
using Platform::UniqueFd;

namespace {

constexpr auto HandOverReadyWait = std::chrono::seconds(10);
constexpr auto HandOverReadyPoll = std::chrono::milliseconds(40);
constexpr int HandOverParentWaitMs = 180'000;
constexpr auto HandOverStartCheck = std::chrono::milliseconds(1500);

[[noreturn]] void HandOverFail(ErrorKind kind, const QString& message)
{
    Platform::ThrowError(kind, message);
}

// Brings a path into the spelling that the string comparisons below rely on: "/opt/app/" becomes
// "/opt/app", while "/" keeps its slash.
QString HandOverFull(const QString& path)
{
    QString full = Platform::FullPath(path);
    while (full.size() > 1 && full.endsWith(u'/'))
        full.chop(1);
    return full;
}

// Gives an empty string for a name without a slash and for a file directly under the root, such as
// "/velkaris"; ApplyStaged refuses to go on with that.
QString HandOverFolderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QString() : path.left(slash);
}

// A decimal number as a command line gives it: blanks around it and a sign allowed.
long long HandOverParseNumber(const QString& text, long long minimum, long long maximum)
{
    bool ok = false;
    QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'+'))
        trimmed.remove(0, 1);
    const long long value = trimmed.toLongLong(&ok, 10);
    if (!ok || value < minimum || value > maximum)
        HandOverFail(ErrorKind::Format, QStringLiteral("The input string '%1' was not in a correct format.").arg(text));
    return value;
}

int HandOverPidfdOpen(int pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// The running program's file: the target of /proc/<pid>/exe.
QString HandOverProcessExecutable(int pid)
{
    char buffer[4096];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    // readlink adds no end mark and cuts a long target without saying so, hence a completely
    // filled buffer counts as a failure. The empty result cannot equal the expected path, so the
    // parent check refuses it.
    if (length <= 0 || std::size_t(length) >= sizeof buffer)
        return {};
    return QString::fromLocal8Bit(buffer, qsizetype(length));
}

// Starts a program in a session of its own, so nothing that ends this process's session or
// process group ends it too; it stays this process's child.
int HandOverSpawn(const QString& executable, const QStringList& arguments, const QString& workingDirectory,
                  const QList<QPair<QByteArray, QByteArray>>& addedEnvironment)
{
    const QByteArray program = Platform::PathBytes(executable);
    QList<QByteArray> argumentBytes{program};
    for (const QString& argument : arguments)
        argumentBytes.append(argument.toLocal8Bit());
    // argv and envp hold bare pointers into argumentBytes and environmentBytes, so those lists
    // must stay alive and unchanged until posix_spawn returns.
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    QList<QByteArray> environmentBytes;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        bool replaced = false;
        // The "=" belongs to the comparison: adding A has to replace "A=1" but keep "AB=1". The
        // inherited entry is dropped so that the child does not find two values under one name.
        for (const auto& [name, value] : addedEnvironment)
            replaced = replaced || text.startsWith(QByteArray(name + '='));
        if (!replaced)
            environmentBytes.append(text);
    }
    for (const auto& [name, value] : addedEnvironment)
        environmentBytes.append(name + '=' + value);
    std::vector<char*> envp;
    for (QByteArray& entry : environmentBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec and blocked ones stay blocked. Both are reset, or
    // the child could inherit a state in which, for example, SIGTERM does nothing.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray folder = Platform::PathBytes(workingDirectory);
    // The folder is changed in the child alone; this process keeps its own working directory.
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return result == 0 ? int(pid) : -1;
}

// The exit code of a child that ended, nothing while it runs.
std::optional<int> HandOverTryReap(int pid)
{
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done != pid)
        return std::nullopt;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by a signal is reported the way shells do it: SIGKILL is 9 and gives 137.
    return 128 + WTERMSIG(status);
}

void HandOverCopyExecutable(const QString& from, const QString& to, const std::stop_token& token)
{
    UniqueFd source = Platform::OpenForRead(from);
    // O_EXCL makes the open fail if the name is already taken, even by a symbolic link, so no
    // existing file is overwritten.
    UniqueFd target(::open(Platform::PathBytes(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0700));
    if (!target.IsOpen())
        Platform::ThrowErrno(errno, QStringLiteral("create"), to);
    // The mode given to open is reduced by the umask; the one given to fchmod is not.
    if (::fchmod(target.Get(), 0755) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("chmod"), to);
    Platform::Sha256::CopyFile(source.Get(), target.Get(), token);
    Platform::FlushToDisk(target.Get());
    // Linux refuses to run a file that is still open for writing, so the descriptor has to be
    // closed before the helper is spawned.
    target.Close();
}

bool HandOverExists(const QString& path)
{
    return Platform::StatPath(path, false).Exists();
}

void ValidateStagedUpdate(const StagedUpdate& staged, const QString& executable, const QString& install)
{
    // Ties the stage to this installation before its manifest is read: the recorded folder must be
    // the one the executable lies in, the stage must be accepted as belonging to it, and the
    // executable must carry the expected name.
    if (HandOverFull(staged.InstallDirectory) != install
        || !UpdateService::IsOwnedStagingDirectory(install, staged.StageDirectory)
        || executable.mid(executable.lastIndexOf(u'/') + 1) != QLatin1String(UpdateService::ExecutableName)
        || !UpdateService::IsSha256(staged.ArchiveSha256))
        HandOverFail(ErrorKind::InvalidData, QStringLiteral("The staged Zeth update does not belong to this installation."));
}

} // namespace

namespace UpdateService {

// Start time in clock ticks since boot. A process number can be given out again after its process
// ended, but number and start time together tell the two apart. Returns nothing if the process is
// gone or the line does not parse.
std::optional<std::uint64_t> ProcessStartTicks(int pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    // The command name may hold anything, brackets included: the fields follow the last one.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // close + 2 steps over the bracket and the blank after it. For "41 (a) b) S 1 ..." index 0 is
    // "S", which is field 3, so index 19 is field 3 + 19 = 22.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 22 of the line is the start time; the list begins at field 3.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const qulonglong ticks = fields[19].toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(ticks) : std::nullopt;
}

// Runs in the program that is being updated and returns once the helper is ready, with HandedOff
// set. The program then has to end within three minutes, because the helper waits for that before
// it changes the bundle files. If this throws, HandedOff was not set.
void ApplyStaged(StagedUpdate& staged, const QString& currentExecutable, const std::stop_token& token)
{
    const QString executable = HandOverFull(currentExecutable);
    const QString install = HandOverFolderOf(executable);
    if (install.isEmpty())
        HandOverFail(ErrorKind::InvalidData, QStringLiteral("The installed executable has no parent directory."));
    ValidateStagedUpdate(staged, executable, install);
    const QString stage = HandOverFull(staged.StageDirectory);
    // The manifest hash recorded in staged is used here and passed on to the helper, so both
    // processes check the bundle against the same manifest.
    const BundleManifest manifest = ReadManifest(stage, staged.ManifestSha256);
    VerifyBundleManifest(stage + QStringLiteral("/bundle"), manifest);

    const QString helperFolder = stage + QStringLiteral("/helper");
    if (::mkdir(Platform::PathBytes(helperFolder).constData(), 0700) != 0 && errno != EEXIST)
        Platform::ThrowErrno(errno, QStringLiteral("mkdir"), helperFolder);
    const QString installed = install + u'/' + QLatin1String(ExecutableName);
    if (!HandOverExists(installed))
        Platform::ThrowError(ErrorKind::FileNotFound,
                             QStringLiteral("The installed Zeth bundle is missing velkaris. ") + installed);
    const QString helper = helperFolder + u'/' + QLatin1String(ExecutableName);
    // The helper is a copy of the installed program, not of the one in the bundle, so the version
    // in use now carries out the swap. ApplyFromHelperArguments insists on being run from this
    // place.
    HandOverCopyExecutable(installed, helper, token);

    const auto startTicks = ProcessStartTicks(int(::getpid()));
    const QString ready = stage + QStringLiteral("/.helper-ready");
    // ApplyFromHelperArguments reads these by index, from the switch at 0 to the manifest hash at
    // 6, and accepts exactly seven entries. A new argument needs a change on both sides.
    QStringList arguments{QLatin1String(HelperSwitch), ready, install, stage, QString::number(::getpid()),
                          QString::number(startTicks.value_or(0)), staged.ManifestSha256};
    const int pid = HandOverSpawn(helper, arguments, helperFolder, {});
    if (pid <= 0)
        HandOverFail(ErrorKind::InputOutput, QStringLiteral("Could not start the Zeth update helper."));

    const QString errorFile = stage + QStringLiteral("/.helper-error");
    const auto deadline = std::chrono::steady_clock::now() + HandOverReadyWait;
    try {
        // Looks about every 40 ms for 10 seconds, which makes some 250 rounds. The error file is
        // looked at before the exit code, because its text tells more than a bare code 1.
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline)
                HandOverFail(ErrorKind::TimeOut, QStringLiteral("The Zeth update helper did not become ready in time."));
            Platform::ThrowIfCancellationRequested(token);
            if (HandOverExists(errorFile)) {
                QFile file(errorFile);
                QString text;
                if (file.open(QIODevice::ReadOnly))
                    text = QString::fromUtf8(file.read(65536));
                // TryWriteHelperError starts its report with a byte order mark; if decoding leaves
                // it in, it must not show up in the message.
                if (text.startsWith(QChar(0xFEFF)))
                    text.remove(0, 1);
                HandOverFail(ErrorKind::InputOutput, text);
            }
            // The helper writes this file after it has checked this process's identity and taken
            // the update lock, so from here on just the end of this process is awaited.
            if (HandOverExists(ready)) {
                staged.HandedOff = true;
                return;
            }
            if (const auto code = HandOverTryReap(pid))
                HandOverFail(ErrorKind::InputOutput,
                             QStringLiteral("The update helper exited before becoming ready with code %1.").arg(*code));
            std::this_thread::sleep_for(HandOverReadyPoll);
        }
    } catch (...) {
        if (!HandOverTryReap(pid)) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        throw;
    }
}

// Called when the helper has already failed, so problems with the path or the file are passed over
// quietly and do not cover the first error with a second.
void TryWriteHelperError(const QStringList& arguments, const QString& message)
{
    // Four entries are enough to find the stage, so a call with the wrong number of arguments can
    // still be reported.
    if (arguments.size() < 4)
        return;
    const QString install = HandOverFull(arguments[2]);
    const QString stage = HandOverFull(arguments[3]);
    // The same path checks as in ApplyFromHelperArguments, repeated because they may be the very
    // thing that failed there. Without them a faulty command line would decide where a file is
    // written.
    if (!IsOwnedStagingDirectory(install, stage) || HandOverFull(arguments[1]) != stage + QStringLiteral("/.helper-ready"))
        return;
    const QString path = stage + QStringLiteral("/.helper-error");
    UniqueFd fd(::open(Platform::PathBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       0600));
    if (!fd.IsOpen())
        return;
    try {
        Platform::WriteAll(fd.Get(), QByteArray("\xEF\xBB\xBF") + message.toUtf8());
        Platform::FlushToDisk(fd.Get());
        fd.Close();
    } catch (const Platform::Error&) {
        // Nobody could read a half-written report either; the exit code still says it failed.
    }
}

// The result tells two roles apart. Nothing means an ordinary start that should go on; a number is
// the exit code of a finished helper run, 0 for success and 1 for failure.
std::optional<int> TryHandleApplyArguments(const QStringList& arguments)
{
    StartStageCleanupFromEnvironment();
    if (arguments.isEmpty() || arguments[0] != QLatin1String(HelperSwitch))
        return std::nullopt;
    QString message;
    try {
        ApplyFromHelperArguments(arguments);
        return 0;
    } catch (const Platform::Error& error) {
        message = error.Message();
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    }
    TryWriteHelperError(arguments, message);
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    return 1;
}

// The order carries the guarantee: paths, manifest, parent and lock are checked before the ready
// file appears, and the swap begins after the parent has ended. A failure up to that point leaves
// the installed bundle files as they were.
void ApplyFromHelperArguments(const QStringList& arguments)
{
    if (arguments.size() != 7)
        HandOverFail(ErrorKind::InvalidData, QStringLiteral("The Zeth update helper arguments are invalid."));
    const QString ready = HandOverFull(arguments[1]);
    const QString install = HandOverFull(arguments[2]);
    const QString stage = HandOverFull(arguments[3]);
    if (!IsOwnedStagingDirectory(install, stage) || ready != stage + QStringLiteral("/.helper-ready"))
        HandOverFail(ErrorKind::InvalidData, QStringLiteral("The Zeth update helper paths failed validation."));
    const auto self = Platform::ExecutablePath();
    if (!self)
        HandOverFail(ErrorKind::InvalidOperation, QStringLiteral("The helper executable path is unavailable."));
    // Keeps the installed program from acting as the helper when it is started with the switch
    // itself.
    if (HandOverFull(*self) != stage + QStringLiteral("/helper/") + QLatin1String(ExecutableName))
        HandOverFail(ErrorKind::InvalidOperation,
                     QStringLiteral("The Zeth updater must run from its staged helper directory."));
    const int parentPid = int(HandOverParseNumber(arguments[4], INT32_MIN, INT32_MAX));
    const long long parentStart = HandOverParseNumber(arguments[5], INT64_MIN, INT64_MAX);
    const BundleManifest manifest = ReadManifest(stage, arguments[6]);
    // Checked again although ApplyStaged did so, because time has passed since then and this
    // process is the one that installs the files.
    VerifyBundleManifest(stage + QStringLiteral("/bundle"), manifest);

    // The parent is held by a process descriptor, so a reused number can never stand in for it
    // once its identity was proven below.
    UniqueFd parent(parentPid > 0 ? HandOverPidfdOpen(parentPid) : -1);
    // For a number of 0 or less no system call was made, so errno would say nothing about this
    // case and ESRCH is used.
    if (!parent.IsOpen())
        Platform::ThrowErrno(parentPid > 0 ? errno : ESRCH, QStringLiteral("open the update parent process"));
    const auto ticks = ProcessStartTicks(parentPid);
    const QString parentExecutable = HandOverProcessExecutable(parentPid);
    // Signal 0 delivers nothing and asks whether the process behind the descriptor still exists. A
    // yes after the start time and path were read means the number was not reused in between, so
    // both belong to that process. Asked earlier, it would not prove this.
    const bool alive = ::syscall(SYS_pidfd_send_signal, parent.Get(), 0, nullptr, 0) == 0;
    if (!alive || !ticks || (long long)(*ticks) != parentStart
        || parentExecutable != install + u'/' + QLatin1String(ExecutableName))
        HandOverFail(ErrorKind::InvalidOperation,
                     QStringLiteral("The update parent process identity does not match the installed Velkaris process."));

    // The variable has to stay in scope to the end, so that the lock covers the wait, the swap and
    // the start of the new program.
    auto lock = Platform::ByteRangeLock::TryAcquire(install + u'/' + QLatin1String(LockFileName));
    if (!lock)
        HandOverFail(ErrorKind::LockViolation, QStringLiteral("Another Velkaris update holds the update lock."));

    Platform::WriteNewFileThrough(ready, std::as_bytes(std::span("ready", 5)), 0600);
    Platform::SyncFolder(stage);

    pollfd wait{parent.Get(), POLLIN, 0};
    int polled = 0;
    do {
        // A process descriptor becomes readable when its process ends. An interrupted call is
        // repeated, as a signal to the helper says nothing about the parent.
        polled = ::poll(&wait, 1, HandOverParentWaitMs);
    } while (polled < 0 && errno == EINTR);
    // Zero means the time ran out and a negative value that poll failed; either way the swap has
    // not begun.
    if (polled <= 0)
        HandOverFail(ErrorKind::TimeOut, QStringLiteral("The running Velkaris window did not close before the update timeout."));

    const QString failedVersion = manifest.Version;
    // The two start actions differ in what they tell the program: after a rollback the old version
    // is given failedVersion, while the new one gets no such note.
    ApplyBundleTransactionCore(install, stage, manifest, &StartAndVerifyInstalledApplication,
                               [failedVersion](const QString& executable, const QString& stageDirectory) {
                                   StartApplicationWithCleanup(executable, stageDirectory, failedVersion);
                               });
}

// Returns normally when the new files are in place and verifyStartup did not throw. Otherwise it
// throws, even after a successful rollback, so a restored installation is not mistaken for an
// updated one. How a program is started is left to the two actions, which must both be set.
void ApplyBundleTransactionCore(const QString& installDirectory, const QString& stageDirectory,
                                const BundleManifest& manifest, const StartAction& verifyStartup,
                                const StartAction& restartAfterRollback)
{
    if (!verifyStartup)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("verifyStartup"));
    if (!restartAfterRollback)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("restartAfterRollback"));
    const QString backup = stageDirectory + QStringLiteral("/backup");
    // Unlike the helper folder, an existing backup folder is an error: it may hold the old files
    // of an earlier run, which must not be mixed with new ones. A stage therefore goes through
    // here once.
    if (::mkdir(Platform::PathBytes(backup).constData(), 0700) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("mkdir"), backup);
    std::vector<AppliedStep> steps;
    const QString executable = installDirectory + u'/' + QLatin1String(ExecutableName);
    try {
        if (manifest.Files)
            for (const auto& entry : *manifest.Files) {
                // Null entries are passed over here but refused by VerifyInstalledBundle below,
                // which leads to the rollback.
                if (!entry)
                    continue;
                const QString source = stageDirectory + QStringLiteral("/bundle/") + entry->Name;
                const QString target = installDirectory + u'/' + entry->Name;
                const bool existed = HandOverExists(target);
                if (existed) {
                    // The backup is a second name of the installed file, made before the swap:
                    // at every instant the installed name holds a whole program, old or new.
                    Platform::HardLink(target, backup + u'/' + entry->Name);
                    // The second name has to be on disk before the swap takes the first one away;
                    // otherwise a power cut could leave the old file without a name.
                    Platform::SyncFolder(backup);
                    Platform::MoveReplace(source, target);
                } else {
                    // There is nothing to back up here. The step is noted with Existed false,
                    // which tells RollBackBundle to delete the file and not to look for a saved
                    // one.
                    Platform::MoveNoReplace(source, target);
                }
                Platform::SyncFolder(installDirectory);
                steps.push_back(AppliedStep{entry->Name, existed});
            }
        // Has to come before verifyStartup, so that a damaged program is not run.
        VerifyInstalledBundle(installDirectory, manifest);
        verifyStartup(executable, stageDirectory);
    } catch (const std::exception& updateError) {
        const QString updateMessage = dynamic_cast<const Platform::Error*>(&updateError)
            ? static_cast<const Platform::Error&>(updateError).Message()
            : QString::fromUtf8(updateError.what());
        const std::exception_ptr updateInner = std::current_exception();
        QString rollbackMessage;
        try {
            // The files go back first, because the restart needs the old program under the
            // installed name. An error from the restart is reported in the same way as one from
            // the rollback.
            RollBackBundle(installDirectory, backup, steps);
            restartAfterRollback(executable, stageDirectory);
        } catch (const Platform::Error& rollbackError) {
            rollbackMessage = rollbackError.Message();
        } catch (const std::exception& rollbackError) {
            rollbackMessage = QString::fromUtf8(rollbackError.what());
        }
        if (!rollbackMessage.isNull())
            throw Platform::Error(ErrorKind::InputOutput,
                                  QStringLiteral("The Zeth update failed and rollback also failed. The complete backup "
                                                 "is preserved at '")
                                      + backup + QStringLiteral("'. Update error: ") + updateMessage
                                      + QStringLiteral(" Rollback error: ") + rollbackMessage,
                                  updateInner);
        throw Platform::Error(ErrorKind::InputOutput,
                              QStringLiteral("The Zeth update failed. The previous bundle was restored. ") + updateMessage,
                              updateInner);
    }
}

// Looks at the files in the install folder, not at the stage, so the result of the moves is what
// gets checked. Names are compared without regard to case: "A.so" and "a.so" count as duplicates.
// A manifest without files gives an empty list, and IsSupportedFileSet decides on that.
void VerifyInstalledBundle(const QString& installDirectory, const BundleManifest& manifest)
{
    QStringList names;
    if (manifest.Files)
        for (const auto& entry : *manifest.Files) {
            if (!entry || !IsBundleFileName(entry->Name) || names.contains(entry->Name, Qt::CaseInsensitive))
                HandOverFail(ErrorKind::InvalidData,
                             QStringLiteral("The staged bundle manifest contains an invalid installed file entry."));
            names.append(entry->Name);
            const QString path = installDirectory + u'/' + entry->Name;
            const Platform::FileInfo info = Platform::StatPath(path, false);
            // Kind and length are compared first, so a file that already differs there is not read
            // for its hash. The hash is hexadecimal text and may be in capitals or small letters.
            if (info.kind != Platform::FileKind::Regular || info.length != entry->Length
                || HashFileSync(path).compare(entry->Sha256, Qt::CaseInsensitive) != 0)
                HandOverFail(ErrorKind::InvalidData,
                             QStringLiteral("The installed Zeth bundle file failed validation: ") + entry->Name + u'.');
        }
    if (!IsSupportedFileSet(names))
        HandOverFail(ErrorKind::InvalidData, QStringLiteral("The installed Zeth bundle is incomplete."));
    VerifyElfX64(installDirectory + u'/' + QLatin1String(ExecutableName));
}

// The program gets no arguments; the helper's process number and the stage folder reach it through
// its environment. The returned number is that of a child of this process, which lets the caller
// use HandOverTryReap on it.
int StartApplicationWithCleanup(const QString& executable, const QString& stageDirectory,
                                const std::optional<QString>& rolledBackVersion)
{
    QList<QPair<QByteArray, QByteArray>> environment{
        {QByteArrayLiteral("VELKARIS_ZETH_UPDATE_HELPER_PID"), QByteArray::number(::getpid())},
        {QByteArrayLiteral("VELKARIS_ZETH_UPDATE_STAGE_DIRECTORY"), Platform::PathBytes(stageDirectory)}};
    if (rolledBackVersion)
        environment.append({QByteArrayLiteral("VELKARIS_ZETH_UPDATE_ROLLED_BACK_VERSION"), rolledBackVersion->toUtf8()});
    const int pid = HandOverSpawn(executable, {}, HandOverFolderOf(executable), environment);
    if (pid <= 0)
        HandOverFail(ErrorKind::InputOutput, QStringLiteral("Could not start Velkaris after applying the Zeth bundle."));
    return pid;
}

// Startup counts as good if the process still runs after 1500 ms, looked at about every 20 ms,
// some 75 times. An exit with code 0 is a failure too. Inside the transaction the exception starts
// the rollback; on success the program is left running.
void StartAndVerifyInstalledApplication(const QString& executable, const QString& stageDirectory)
{
    const int pid = StartApplicationWithCleanup(executable, stageDirectory, std::nullopt);
    const auto deadline = std::chrono::steady_clock::now() + HandOverStartCheck;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto code = HandOverTryReap(pid))
            HandOverFail(ErrorKind::InputOutput,
                         QStringLiteral("The updated Velkaris process exited during startup with code %1.").arg(*code));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Catches an exit during the last sleep, after which the loop is not entered again.
    if (const auto code = HandOverTryReap(pid))
        HandOverFail(ErrorKind::InputOutput,
                     QStringLiteral("The updated Velkaris process exited during startup with code %1.").arg(*code));
}

// Undoes the steps from last to first. If a was replaced and then b was added, b is deleted and
// after that the saved a is moved back to its old name. Moving takes the file out of the backup
// folder, so the same steps cannot be undone twice.
void RollBackBundle(const QString& installDirectory, const QString& backupDirectory,
                    const std::vector<AppliedStep>& steps)
{
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        const QString target = installDirectory + u'/' + step->Name;
        if (step->Existed) {
            const QString saved = backupDirectory + u'/' + step->Name;
            // The installed file may have vanished since the swap, so the kind of move follows
            // what is found now.
            if (HandOverExists(target))
                Platform::MoveReplace(saved, target);
            else
                Platform::MoveNoReplace(saved, target);
        } else if (HandOverExists(target)) {
            Platform::RemoveFile(target);
        }
        Platform::SyncFolder(installDirectory);
    }
}

} // namespace UpdateService

} // namespace Velkaris::Demo::Update
