// The version store's lock: another process holding "versions.lock" refuses our
// operations at once, operations of one process wait briefly for each other. The other
// process is this test binary started again for its VersionStoreProbe child entry, with
// VELKARIS_VERSIONS_PROBE set.
#include "common/ChildProcess.h"
#include "common/ErrorTesting.h"
#include "common/TestSupport.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FolderSlots.h"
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

// Waits until a thread of this process waits for the store folder's slot; false when none did
// within a time far longer than it takes.
bool WaitForWaiter(const QString& root)
{
    const QString key = Platform::FolderSlot::KeyOf(root);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Platform::FolderSlot::Waiting(key) == 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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
        store.CaptureCore(QFile::decodeName(parts.value(2)), std::nullopt, std::nullopt, {});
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
    const VersionSnapshot ours = *store.CaptureCore(doc, std::nullopt, std::nullopt, {});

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
        [&] { store.CaptureCore(doc, std::nullopt, std::nullopt, {}); },
        [&] { store.List(doc, {}); },
        [&] { store.Read(doc, ours, {}); },
    };
    // The holder keeps the lock to the end, so an operation that waited for another process
    // would not come back at all; each is refused with the lock error instead.
    for (std::size_t i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ErrorRaisedBy(operations[i]).Kind(), ErrorKind::LockViolation);
    }
    EXPECT_EQ(store.Read(doc, old, {}), QByteArray("content")) << "old-edition versions need no lock";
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
    EXPECT_TRUE(store.List(doc, {}).empty()) << "the refused capture stored nothing";
    EXPECT_EQ(Child("capture", root, doc).ExitCode(), ExitStored);
    EXPECT_EQ(store.List(doc, {}).size(), 1u);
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

    // The holder lets go once the capture is seen waiting for it.
    std::optional<VersionHistory::Lock> held = first.AcquireLock({});
    bool sawWaiting = false;
    std::thread releaser([&] {
        sawWaiting = WaitForWaiter(root);
        held.reset();
    });
    const std::optional<VersionSnapshot> stored = second.CaptureCore(doc, std::nullopt, std::nullopt, {});
    releaser.join();
    EXPECT_TRUE(sawWaiting) << "it waited for the holder";
    EXPECT_TRUE(stored.has_value());
}

TEST(VersionStoreLock, WaitingIsCancellable)
{
    TempFolder temp;
    const QString root = temp.File(QStringLiteral("store"));
    const QString doc = temp.File(QStringLiteral("a.txt"));
    WriteFileBytes(doc, "content");
    const VersionHistory store(root, Limit, Limit);
    const VersionHistory::Lock held = store.AcquireLock({});

    // Cancelled while it waits: a wait that missed the cancellation would end at its limit with
    // the lock error instead.
    std::stop_source cancel;
    bool sawWaiting = false;
    std::thread canceller([&] {
        sawWaiting = WaitForWaiter(root);
        cancel.request_stop();
    });
    const Error error = ErrorRaisedBy([&] { store.List(doc, cancel.get_token()); });
    canceller.join();
    EXPECT_TRUE(sawWaiting);
    EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
}
