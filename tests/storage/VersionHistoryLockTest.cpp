// The version store's lock: another process holding "versions.lock" refuses our
// operations at once, operations of one process wait briefly for each other. The other
// process is this test binary started again for its VersionStoreProbe child entry, with
// VELKARIS_VERSIONS_PROBE set.
#include "common/ChildProcess.h"
#include "common/ErrorTesting.h"
#include "common/TestSupport.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "storage/VersionHistory.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

using Velkaris::Testing::ErrorRaisedBy;
namespace {

constexpr int ExitStored = 10;
constexpr int ExitLocked = 20;
constexpr int ExitOtherError = 30;
constexpr int ReportFd = Velkaris::Testing::ChildProcess::ReportFd; // a holding child reports here that it holds the lock

constexpr std::int64_t Limit = 1 << 20;

// A child process of this binary. Mode "hold": take the store lock, write one byte to
// ReportFd and wait to be killed. Mode "capture": capture the document once and exit
// with ExitStored, ExitLocked or ExitOtherError.
class Child : public Velkaris::Testing::ChildProcess
{
public:
    Child(const std::string& mode, const QString& root, const QString& document)
        : ChildProcess("VersionStoreProbe", "VELKARIS_VERSIONS_PROBE",
                       mode + "\n" + QFile::encodeName(root).toStdString() + "\n" + QFile::encodeName(document).toStdString())
    {
    }
    bool WaitHeld() { return WaitReported(); }
};

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

VELKARIS_TEST_CHILD(VersionStoreProbe)
{
    const char* probe = std::getenv("VELKARIS_VERSIONS_PROBE");
    if (!probe)
        std::_Exit(ExitOtherError);
    const QList<QByteArray> parts = QByteArray(probe).split('\n');
    const std::string mode = parts.value(0).toStdString();
    const VersionHistory store(QFile::decodeName(parts.value(1)), Limit, Limit);
    try {
        if (mode == "hold") {
            const VersionHistory::Lock lock = store.AcquireLock({});
            const char byte = 1;
            if (::write(ReportFd, &byte, 1) == 1)
                for (;;)
                    ::pause();
            std::_Exit(ExitOtherError);
        }
        store.CaptureCoreAsync(QFile::decodeName(parts.value(2)), std::nullopt, std::nullopt, {});
        std::_Exit(ExitStored);
    } catch (const Error& error) {
        std::_Exit(error.Kind() == ErrorKind::LockViolation ? ExitLocked : ExitOtherError);
    }
}

TEST(VersionStoreLock, AnotherProcessHoldingTheStoreRefusesUsAtOnce)
{
    TempFolder temp;
    const QString root = temp.File(QStringLiteral("store"));
    const QString legacy = temp.File(QStringLiteral("legacy"));
    const QString doc = temp.File(QStringLiteral("a.txt"));
    WriteFileBytes(doc, "content");
    const VersionHistory store(root, Limit, Limit, legacy);
    const VersionSnapshot ours = *store.CaptureCoreAsync(doc, std::nullopt, std::nullopt, {});

    // An old-edition version to read while the lock is held elsewhere.
    const QString sum = Platform::Sha256Hex("content", false);
    QDir().mkpath(legacy + QStringLiteral("/blobs"));
    WriteFileBytes(legacy + QStringLiteral("/blobs/") + sum, "content");
    WriteFileBytes(legacy + QStringLiteral("/manifest.json"),
                   "{\"versions\": [{\"path\": \"" + doc.toUtf8() + "\", \"id\": \"0123456789abcdef\", \"checksum\": \""
                       + sum.toUtf8() + "\", \"bytes\": 7, \"captured_millis\": 5}]}");
    const VersionSnapshot old{QStringLiteral("0123456789abcdef"), doc, 5, 7, sum, std::nullopt, true};

    Child holder("hold", root, doc);
    ASSERT_TRUE(holder.WaitHeld());
    WriteFileBytes(doc, "changed");
    const std::vector<std::function<void()>> operations = {
        [&] { store.CaptureCoreAsync(doc, std::nullopt, std::nullopt, {}); },
        [&] { store.ListAsync(doc, {}); },
        [&] { store.ReadAsync(doc, ours, {}); },
    };
    for (std::size_t i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(i);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ErrorRaisedBy(operations[i]).Kind(), ErrorKind::LockViolation);
        EXPECT_LT(MillisecondsSince(start), 1000) << "no in-process wait for another process";
    }
    EXPECT_EQ(store.ReadAsync(doc, old, {}), QByteArray("content")) << "old-edition versions need no lock";
}

TEST(VersionStoreLock, CaptureInAnotherProcessIsRefusedWhileWeHoldTheStore)
{
    TempFolder temp;
    const QString root = temp.File(QStringLiteral("store"));
    const QString doc = temp.File(QStringLiteral("a.txt"));
    WriteFileBytes(doc, "content");
    const VersionHistory store(root, Limit, Limit);
    {
        const VersionHistory::Lock lock = store.AcquireLock({});
        EXPECT_EQ(Child("capture", root, doc).ExitCode(), ExitLocked);
    }
    EXPECT_TRUE(store.ListAsync(doc, {}).empty()) << "the refused capture stored nothing";
    EXPECT_EQ(Child("capture", root, doc).ExitCode(), ExitStored);
    EXPECT_EQ(store.ListAsync(doc, {}).size(), 1u);
}

TEST(VersionStoreLock, OperationsOfOneProcessWaitForEachOther)
{
    TempFolder temp;
    const QString root = temp.File(QStringLiteral("store"));
    const QString doc = temp.File(QStringLiteral("a.txt"));
    WriteFileBytes(doc, "content");
    const VersionHistory first(root, Limit, Limit);
    // Another object for the same folder, spelled differently, shares the wait.
    const VersionHistory second(temp.File(QStringLiteral("store/../store/")), Limit, Limit);

    std::optional<VersionHistory::Lock> held = first.AcquireLock({});
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    const std::optional<VersionSnapshot> stored = second.CaptureCoreAsync(doc, std::nullopt, std::nullopt, {});
    releaser.join();
    EXPECT_TRUE(stored.has_value());
    EXPECT_GE(MillisecondsSince(start), 90) << "it waited for the holder";
}

TEST(VersionStoreLock, WaitingIsCancellable)
{
    TempFolder temp;
    const QString root = temp.File(QStringLiteral("store"));
    const QString doc = temp.File(QStringLiteral("a.txt"));
    WriteFileBytes(doc, "content");
    const VersionHistory store(root, Limit, Limit);
    const VersionHistory::Lock held = store.AcquireLock({});

    std::stop_source cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const Error error = ErrorRaisedBy([&] { store.ListAsync(doc, cancel.get_token()); });
    canceller.join();
    EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
    EXPECT_LT(MillisecondsSince(start), 1500);
}
