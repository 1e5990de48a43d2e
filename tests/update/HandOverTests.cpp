/*
 * Runs an update from staging to clean-up with real programs and checks which program the install
 * folder holds afterwards. The fixture installs the old program, serves an archive over loopback
 * and stages it; a hand-over then lets a helper swap the program and start the result. These run
 * in separate processes, so the tests follow them through report and marker files that the
 * functions below poll for. A file named stop in the install folder ends the started programs. The
 * swap tests call the transaction directly, with callbacks in place of start and restart.
 */
#include "UpdateArchives.h"
#include "UpdateTestSupport.h"

#include "common/ChildProcess.h"
#include "common/TestSupport.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Velkaris::Testing {
namespace {

using namespace UpdateTest;
using Demo::Update::StagedUpdate;
using Demo::Update::UpdateRelease;
namespace UpdateService = Demo::Update::UpdateService;
namespace Platform = Demo::Platform;

// A missing, unreadable or empty file gives the same empty array, so a caller that must tell them
// apart checks for existence itself, as HandOverMarker does.
QByteArray HandOverRead(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QFile::copy does not overwrite, so an existing target is removed first. A failed ASSERT_TRUE
// returns from this function only; the calling test goes on.
void HandOverInstall(const QString& from, const QString& to)
{
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to));
    ::chmod(to.toLocal8Bit().constData(), 0755);
}

// The first report of that kind and build in the install folder, waited for.
QString HandOverWaitReport(const QString& install, const QString& kind, const QString& build, int seconds = 20)
{
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // The pattern fixes kind and build and leaves the rest of the name open, so "started" and
        // "new" match started-new-*.txt. With several matches, the first by name is read.
        const QStringList found =
            QDir(install).entryList({kind + u'-' + build + QStringLiteral("-*.txt")}, QDir::Files);
        if (!found.isEmpty())
            return QString::fromUtf8(HandOverRead(install + u'/' + found.front()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A timeout is returned as text and not raised as a failure, so the caller's comparison prints
    // which report did not come. A caller that ignores the result simply goes on.
    return QStringLiteral("(no %1 report of %2)").arg(kind, build);
}

// The path is looked at once more after the loop, so one that vanishes right at the deadline still
// counts as gone.
bool HandOverWaitGone(const QString& path, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (QFileInfo::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !QFileInfo::exists(path);
}

// Gives a null string for a missing marker. A marker without the UTF-8 byte-order mark gets a
// prefix, so it matches neither the expected message nor "no marker", not even when the file is
// empty.
QString HandOverMarker(const QString& path)
{
    const QByteArray bytes = HandOverRead(path);
    if (!QFileInfo::exists(path))
        return {};
    // The mark is three bytes, so the message starts at the fourth.
    return bytes.startsWith("\xEF\xBB\xBF") ? QString::fromUtf8(bytes.mid(3))
                                             : QStringLiteral("(no byte-order mark) ") + QString::fromUtf8(bytes);
}

// Gives each test its own install folder with the old program in it and a server for the new one.
// StageProgram must come before HandOver, which passes the staged folder and digests on to the
// installed program.
class UpdateHandOver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(m_install);
        HandOverInstall(QStringLiteral(VELKARIS_UPDATE_PROGRAM_old), m_install + "/velkaris");
    }

    void TearDown() override
    {
        // Every program the helper started ends on this file.
        WriteFileBytes(m_install + "/stop", "");
        // The pause gives the programs time to notice the file before the fixture's folder and
        // server are destroyed.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    // Stages `program` as release 0.2.0 from the loopback service.
    std::unique_ptr<StagedUpdate> StageProgram(const QString& program)
    {
        const QByteArray archive = BuildArchive({{"velkaris", HandOverRead(program)}});
        m_server.Route(DownloadPath("v0.2.0"), TestReply{200, archive});
        UpdateRelease release;
        release.Version = "0.2.0";
        release.TagName = "v0.2.0";
        release.ReleasePageUri = m_server.Base() + PagePath("v0.2.0");
        // The size and digest are taken from the very bytes the server sends, so the release
        // metadata agrees with the download.
        release.ArchiveUri = m_server.Base() + DownloadPath("v0.2.0");
        release.ArchiveSize = archive.size();
        release.ApiSha256 = Platform::ToHex(Platform::Sha256::Hash(archive));
        auto staged = UpdateService::Stage(*Client(m_server), release, m_install + "/velkaris", {});
        staged->HandedOff = true; // the old program hands it over, not this test
        return staged;
    }

    // Runs the installed old program's hand-over; its exit code.
    int HandOver(const StagedUpdate& staged)
    {
        QProcess old;
        // Passes the program's error output through to the test log, where it explains an
        // unexpected exit code.
        old.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        old.start(m_install + "/velkaris", {"--hand-over", staged.StageDirectory, staged.ManifestSha256,
                                             staged.ArchiveSha256, staged.Version});
        // -1 stands for a program that did not start or was still running after 30 seconds. It
        // differs from the 0 that the tests ask for.
        if (!old.waitForFinished(30000))
            return -1;
        return old.exitCode();
    }

    // m_folder has to be declared before m_install, whose initializer reads its path; members are
    // built in declaration order.
    TempFolder m_folder;
    QString m_install = m_folder.Path() + "/install";
    UpdateTestServer m_server;
};

// The good path: the order of the checks follows the order of events, from the helper's ready file
// through the start of the new program to the removal of the staging folder. The ready file lies
// in that folder and so has to be looked for before the waits.
TEST_F(UpdateHandOver, SwapsStartsTheNewProgramAndCleansUp)
{
    auto staged = StageProgram(QStringLiteral(VELKARIS_UPDATE_PROGRAM_new));
    const QString stage = staged->StageDirectory;
    // A link in the staging folder to a folder outside: the clean-up removes the link only.
    const QString outside = m_folder.Path() + "/outside";
    QDir().mkpath(outside);
    WriteFileBytes(outside + "/keep.txt", "keep");
    ASSERT_EQ(::symlink(outside.toLocal8Bit().constData(), (stage + "/link").toLocal8Bit().constData()), 0);
    ASSERT_EQ(HandOver(*staged), 0);
    EXPECT_TRUE(QFileInfo::exists(stage + "/.helper-ready"));
    // Started by the helper, past its first 1.5 s, with the variables read and removed.
    EXPECT_EQ(HandOverWaitReport(m_install, "started", "new"), "new\n-");
    EXPECT_EQ(HandOverRead(m_install + "/velkaris"), HandOverRead(VELKARIS_UPDATE_PROGRAM_new));
    // The permissions are masked down to the owner's execute bit, so the other bits may differ
    // without failing the test.
    EXPECT_EQ(QFileInfo(m_install + "/velkaris").permissions() & QFileDevice::ExeOwner, QFileDevice::ExeOwner);
    EXPECT_EQ(HandOverWaitReport(m_install, "cleaned", "new"), "-");
    EXPECT_TRUE(HandOverWaitGone(stage)) << "the staging folder stays after the helper ended";
    EXPECT_EQ(HandOverRead(outside + "/keep.txt"), "keep");
    // The lock file stays in the install folder after a finished update; only the staging folder
    // is expected to go.
    EXPECT_TRUE(QFileInfo::exists(m_install + "/.velkaris-zeth.update.lock"));
    // The pattern leaves the build open, so a restart of the old program would be counted too and
    // make this 2.
    EXPECT_EQ(QDir(m_install).entryList({"started-*"}).size(), 1);
}

// The new program here ends during startup with code 3, which has to turn up in the message. The
// old program must be back byte for byte, and the report of its restart is the sign that the
// rollback is through.
TEST_F(UpdateHandOver, NewProgramThatExitsIsRolledBack)
{
    auto staged = StageProgram(QStringLiteral(VELKARIS_UPDATE_PROGRAM_exit3));
    const QString stage = staged->StageDirectory;
    ASSERT_EQ(HandOver(*staged), 0);
    // The second line is "-" after a good update; after a rollback it names the version that
    // failed.
    EXPECT_EQ(HandOverWaitReport(m_install, "started", "old"), "old\n0.2.0");
    EXPECT_EQ(HandOverRead(m_install + "/velkaris"), HandOverRead(VELKARIS_UPDATE_PROGRAM_old));
    EXPECT_EQ(HandOverWaitReport(m_install, "cleaned", "old"),
              "The Zeth update failed. The previous bundle was restored. The updated Velkaris process exited during "
              "startup with code 3.");
    EXPECT_TRUE(HandOverWaitGone(stage));
}

// Runs the helper directly with hand-made arguments. Each case spoils one thing in an otherwise
// good call, so a refusal can be traced to that one check.
TEST_F(UpdateHandOver, HelperRefusesWhatItCannotProve)
{
    auto staged = StageProgram(QStringLiteral(VELKARIS_UPDATE_PROGRAM_new));
    const QString stage = staged->StageDirectory;
    // No hand-over has run in this test, so it makes the helper folder itself. Both folders get
    // the same program; only the place it runs from differs.
    QDir().mkpath(stage + "/helper");
    QDir().mkpath(stage + "/elsewhere");
    HandOverInstall(m_install + "/velkaris", stage + "/helper/velkaris");
    HandOverInstall(m_install + "/velkaris", stage + "/elsewhere/velkaris");

    // A running installed program to stand as the parent.
    QProcess parent;
    parent.start(m_install + "/velkaris", {});
    ASSERT_TRUE(parent.waitForStarted());
    // The result is not needed. The call only holds the test back until the parent has got through
    // its clean-up at start.
    HandOverWaitReport(m_install, "cleaned", "old");
    const int pid = int(parent.processId());
    // Process ids are reused, so the id alone does not identify the parent. Together with the
    // start time it does.
    const auto ticks = UpdateService::ProcessStartTicks(pid);
    ASSERT_TRUE(ticks);

    const QString ready = stage + "/.helper-ready";
    // The cases change entries by index: 1 is the ready file, 2 the install folder, 3 the staging
    // folder, 4 the parent's id, 5 its start time and 6 the manifest digest. With the switch at 0
    // the list has seven entries, so six and eight are both refused.
    const QStringList good{"--velkaris-apply-zeth-bundle", ready, m_install, stage, QString::number(pid),
                           QString::number(*ticks), staged->ManifestSha256};
    const char* const identity = "The update parent process identity does not match the installed Velkaris process.";
    // Here helper names the staging subfolder whose copy is run, and marker tells whether the
    // refusal is also written to .helper-error. The two cases with failing paths expect no marker
    // in the staging folder, just the message on the error output.
    struct Case
    {
        const char* name;
        std::function<QStringList()> arguments;
        const char* helper;
        const char* expected;
        bool marker;
    } cases[] = {
        {"six arguments", [&] { return good.mid(0, 6); }, "helper", "The Zeth update helper arguments are invalid.", true},
        {"eight arguments", [&] { return good + QStringList{"x"}; }, "helper", "The Zeth update helper arguments are invalid.", true},
        {"ready path elsewhere", [&] { QStringList a = good; a[1] = m_install + "/.helper-ready"; return a; }, "helper",
         "The Zeth update helper paths failed validation.", false},
        {"stage not in the install folder", [&] { QStringList a = good; a[2] = m_folder.Path(); return a; }, "helper",
         "The Zeth update helper paths failed validation.", false},
        {"helper outside \"helper\"", [&] { return good; }, "elsewhere",
         "The Zeth updater must run from its staged helper directory.", true},
        {"start time one tick later", [&] { QStringList a = good; a[5] = QString::number(*ticks + 1); return a; }, "helper",
         identity, true},
        {"start time one tick earlier", [&] { QStringList a = good; a[5] = QString::number(*ticks - 1); return a; }, "helper",
         identity, true},
        {"another program", [&] {
             // The id and start time of the test process fit each other, so the start-time check
             // cannot be what refuses this case; the process is simply not the installed program.
             QStringList a = good;
             a[4] = QString::number(::getpid());
             a[5] = QString::number(*UpdateService::ProcessStartTicks(::getpid()));
             return a;
         }, "helper", identity, true},
        {"another manifest", [&] { QStringList a = good; a[6] = QString(64, u'0'); return a; }, "helper",
         "The staged bundle manifest changed after download.", true},
    };
    for (const Case& c : cases) {
        // A marker left from the previous case would make a case that expects none fail, or hide
        // that a new one was not written.
        QFile::remove(stage + "/.helper-error");
        QProcess helper;
        helper.start(stage + u'/' + QLatin1String(c.helper) + "/velkaris", c.arguments());
        ASSERT_TRUE(helper.waitForFinished(20000)) << c.name;
        EXPECT_EQ(helper.exitCode(), 1) << c.name;
        // A missing marker reads as a null string, which compares equal to the QString() expected
        // where marker is false.
        EXPECT_EQ(HandOverMarker(stage + "/.helper-error"), c.marker ? QString::fromUtf8(c.expected) : QString()) << c.name;
        EXPECT_EQ(QString::fromUtf8(helper.readAllStandardError()).trimmed(), QString::fromUtf8(c.expected)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(ready)) << c.name;
    }

    // A second helper for the same install folder waits for nobody: the lock is taken.
    auto lock = Platform::ByteRangeLock::TryAcquire(m_install + "/.velkaris-zeth.update.lock");
    // The test process holds the lock from here to the reset, so the second helper has to meet it
    // as taken.
    ASSERT_TRUE(lock);
    QProcess second;
    // The arguments are the unchanged good ones, which leaves the lock as the reason for the
    // refusal.
    second.start(stage + "/helper/velkaris", good);
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(HandOverMarker(stage + "/.helper-error"), QStringLiteral("Another Velkaris update holds the update lock."));
    EXPECT_FALSE(QFileInfo::exists(ready));
    EXPECT_EQ(HandOverRead(m_install + "/velkaris"), HandOverRead(VELKARIS_UPDATE_PROGRAM_old));
    lock.reset();

    // Lets the parent end by itself; the QProcess destructor would otherwise kill it while it is
    // still running.
    WriteFileBytes(m_install + "/stop", "");
    parent.waitForFinished(5000);
}

TEST_F(UpdateHandOver, RunningProgramFailsWithTheHelpersReason)
{
    auto staged = StageProgram(QStringLiteral(VELKARIS_UPDATE_PROGRAM_new));
    // This test process is not the installed program: the helper refuses it, and the
    // hand-over fails with that reason and leaves the installed files alone.
    Demo::Update::StagedUpdate& update = *staged;
    // StageProgram sets this flag, which leaves the staging folder to the helper. Cleared, it
    // gives the folder back to the staged update, and the last check of this test relies on that.
    update.HandedOff = false;
    const QString message = ErrorMessage([&] { UpdateService::ApplyStaged(update, m_install + "/velkaris", {}); });
    EXPECT_EQ(message, "The update parent process identity does not match the installed Velkaris process.");
    EXPECT_FALSE(update.HandedOff);
    // The helper folder already holds the copy: a second hand-over of the same update fails.
    EXPECT_FALSE(ErrorMessage([&] { UpdateService::ApplyStaged(update, m_install + "/velkaris", {}); }).isEmpty());
    EXPECT_EQ(HandOverRead(m_install + "/velkaris"), HandOverRead(VELKARIS_UPDATE_PROGRAM_old));
    // The staged update was made for m_install, so a program path one folder up has to be refused.
    EXPECT_EQ(ErrorMessage([&] { UpdateService::ApplyStaged(update, m_folder.Path() + "/velkaris", {}); }),
              "The staged Zeth update does not belong to this installation.");
    // The path is copied first because reset() destroys the object that update refers to.
    const QString stage = update.StageDirectory;
    staged.reset();
    EXPECT_FALSE(QFileInfo::exists(stage));
}

// The clean-up at start trusts its variables only when they name a helper and a staging folder
// of this install; it waits only for a helper that is still its parent.
TEST_F(UpdateHandOver, CleanupAtStartTrustsOnlyWhatItCanCheck)
{
    // Both folders have the same form of name; they differ only in that one lies in the install
    // folder and the other beside it.
    const QString owned = m_install + "/.velkaris-zeth-update-00000000000000000000000000000003";
    const QString elsewhere = m_folder.Path() + "/.velkaris-zeth-update-00000000000000000000000000000004";
    // A running process that is not the program's parent (this test is its parent).
    QProcess bystander;
    bystander.start("sleep", {"30"});
    ASSERT_TRUE(bystander.waitForStarted());
    const QString other = QString::number(bystander.processId());
    // removed is about the folder in the install directory. It stays when the helper id is no
    // positive number and when the variable names the other folder; it goes when the id is that of
    // a running process which is not the program's parent, since there is nothing to wait for.
    struct Case
    {
        const char* name;
        const char* pid; // nullptr: unset
        QString stage;
        bool removed;
    } cases[] = {
        {"no variables", nullptr, QString(), false},
        {"helper id 0", "0", owned, false},
        {"negative helper id", "-5", owned, false},
        {"helper id not a number", "abc", owned, false},
        {"staging folder of another folder", "1", elsewhere, false},
        {"a running process that is not its parent", "OTHER", owned, true},
        {"a helper id with blanks and a sign", " +1 ", owned, true},
    };
    for (const Case& c : cases) {
        // Made anew for each case, since a case with removed set deletes the first folder.
        QDir().mkpath(owned + "/helper");
        QDir().mkpath(elsewhere);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // "OTHER" is a placeholder in the table; the id of the sleeping process is known only at
        // run time.
        if (c.pid)
            environment.insert("VELKARIS_ZETH_UPDATE_HELPER_PID", QLatin1String(c.pid) == QLatin1String("OTHER") ? other : QString::fromLatin1(c.pid));
        if (!c.stage.isEmpty())
            environment.insert("VELKARIS_ZETH_UPDATE_STAGE_DIRECTORY", c.stage);
        program.setProcessEnvironment(environment);
        program.start(m_install + "/velkaris", {});
        ASSERT_TRUE(program.waitForStarted()) << c.name;
        // This report shows that the clean-up has finished. Looking at the folders any earlier
        // could find one that is about to be removed.
        EXPECT_EQ(HandOverWaitReport(m_install, "cleaned", "old"), "-") << c.name;
        EXPECT_EQ(!QFileInfo::exists(owned), c.removed) << c.name;
        EXPECT_TRUE(QFileInfo::exists(elsewhere)) << c.name;
        WriteFileBytes(m_install + "/stop", "");
        EXPECT_TRUE(program.waitForFinished(10000)) << c.name;
        // The next case starts a program in the same install folder. A stop file left there would
        // end it, and an old report would satisfy the next wait before the new program has done
        // anything.
        QFile::remove(m_install + "/stop");
        for (const QString& report : QDir(m_install).entryList({"*.txt"}, QDir::Files))
            QFile::remove(m_install + u'/' + report);
    }
    bystander.kill();
    bystander.waitForFinished();
}

// --- Interrupted swaps --------------------------------------------------------------------------

// The swap and the rollback in a child that dies at its n-th file operation, as a helper
// killed at that moment would.
VELKARIS_TEST_CHILD(UpdateSwapInterrupted)
{
    // The parts are the step number, the mode, the install folder, the staging folder and the
    // manifest digest, in the order the parent test joins them. None of them may contain the
    // separator.
    const QStringList parts = qEnvironmentVariable("VELKARIS_UPDATE_SWAP").split(u'|');
    const QString install = parts[2];
    const QString stage = parts[3];
    // The manifest is read before the fault is armed, so its file operations are not counted among
    // the steps of the swap.
    const auto manifest = UpdateService::ReadManifest(stage, parts[4]);
    const bool failStart = parts[1] == QLatin1String("rollback");
    Platform::Faults::ExitNth(parts[0].toInt());
    try {
        // The first callback stands for starting the new program and the second for restarting the
        // old one. In rollback mode the first throws, which sends the transaction into its
        // rollback; the error that comes out afterwards is expected and dropped.
        UpdateService::ApplyBundleTransactionCore(
            install, stage, manifest,
            [failStart](const QString&, const QString&) {
                if (failStart)
                    Platform::ThrowError(Platform::ErrorKind::InputOutput, QStringLiteral("start failed"));
            },
            [](const QString&, const QString&) {});
    } catch (const Platform::Error&) {
    }
    // The fault is cleared first so that it cannot strike while the marker is written. The marker
    // thus means that the transaction ran to its end, in rollback mode too.
    Platform::Faults::Clear();
    WriteFileBytes(stage + "/completed", "");
}

// Raises n from 1 until a child gets through without reaching its n-th operation, so each earlier
// step has been the point of death once. If the last operation is number 12, the child with n = 13
// completes and ends the loop.
TEST(UpdateSwap, KilledAtAnyStepLeavesARunnableProgram)
{
    const QByteArray oldProgram = ElfImage("old program");
    const QByteArray newProgram = ElfImage("new program");
    for (const char* mode : {"apply", "rollback"}) {
        bool completed = false;
        for (int n = 1; n < 40 && !completed; ++n) {
            // Each round needs an untouched install, because the child before it may have stopped
            // halfway.
            TempFolder folder;
            const QString install = folder.Path();
            const QString stage = install + "/.velkaris-zeth-update-00000000000000000000000000000001";
            QDir().mkpath(stage + "/bundle");
            WriteFileBytes(install + "/velkaris", oldProgram);
            WriteFileBytes(stage + "/bundle/velkaris", newProgram);
            Demo::Update::BundleManifest manifest;
            manifest.Version = "0.2.0";
            manifest.ArchiveSha256 = QString(64, u'A');
            manifest.Files.emplace();
            manifest.Files->push_back(Demo::Update::BundleFile{"velkaris", newProgram.size(),
                                                                Platform::ToHex(Platform::Sha256::Hash(newProgram))});
            // The digest is taken from the same bytes that are written, as the child hands it to
            // ReadManifest along with the folder.
            const QByteArray bytes = UpdateService::SerializeManifest(manifest);
            WriteFileBytes(stage + "/bundle-manifest.json", bytes);
            const QString sha = Platform::ToHex(Platform::Sha256::Hash(bytes));

            ChildProcess child("UpdateSwapInterrupted", "VELKARIS_UPDATE_SWAP",
                               QStringLiteral("%1|%2|%3|%4|%5").arg(n).arg(mode, install, stage, sha).toStdString());
            // The code is 0 for a child cut short as well as for one that finished, so only the
            // completed file tells them apart.
            EXPECT_EQ(child.ExitCode(), 0);
            completed = QFileInfo::exists(stage + "/completed");
            // A missing program reads as an empty array and matches neither image, so this also
            // catches a moment with no program in place.
            const QByteArray installed = HandOverRead(install + "/velkaris");
            EXPECT_TRUE(installed == oldProgram || installed == newProgram) << mode << " step " << n;
            EXPECT_NO_THROW(UpdateService::VerifyElfX64(install + "/velkaris")) << mode << " step " << n;
            if (completed) {
                // Comparing through std::string compares the text of mode; two plain pointers
                // would be compared by address.
                EXPECT_EQ(installed, QByteArray(mode == std::string("apply") ? newProgram : oldProgram)) << mode;
            }
        }
        // Fails when 39 steps were not enough to get through, in which case the later steps would
        // have gone untested.
        EXPECT_TRUE(completed) << mode;
    }
}

// Both callbacks throw, so the start fails and then the restart within the rollback. The
// transaction gets its manifest as an object, which is why no manifest file is written here.
TEST(UpdateSwap, FailedRollbackKeepsTheBackupAndSaysWhere)
{
    TempFolder folder;
    const QString install = folder.Path();
    const QString stage = install + "/.velkaris-zeth-update-00000000000000000000000000000002";
    QDir().mkpath(stage + "/bundle");
    const QByteArray oldProgram = ElfImage("old");
    const QByteArray newProgram = ElfImage("new");
    WriteFileBytes(install + "/velkaris", oldProgram);
    WriteFileBytes(stage + "/bundle/velkaris", newProgram);
    Demo::Update::BundleManifest manifest;
    manifest.Version = "0.2.0";
    manifest.Files.emplace();
    manifest.Files->push_back(Demo::Update::BundleFile{"velkaris", newProgram.size(),
                                                        Platform::ToHex(Platform::Sha256::Hash(newProgram))});
    const QString message = ErrorMessage([&] {
        UpdateService::ApplyBundleTransactionCore(
            install, stage, manifest,
            [](const QString&, const QString&) { Platform::ThrowError(Platform::ErrorKind::InputOutput, "no start"); },
            [](const QString&, const QString&) { Platform::ThrowError(Platform::ErrorKind::InputOutput, "no restart"); });
    });
    // The message has to carry both errors, the update's first, and the path of the backup.
    EXPECT_EQ(message, "The Zeth update failed and rollback also failed. The complete backup is preserved at '" + stage
                           + "/backup'. Update error: no start Rollback error: no restart");
    // The old program is already back in place, because only the restart that follows the restore
    // has failed.
    EXPECT_EQ(HandOverRead(install + "/velkaris"), oldProgram);
}

} // namespace
} // namespace Velkaris::Testing
