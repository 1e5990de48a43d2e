// Locks across descriptors and processes. The other process is this test binary started
// again for its LockProbe child entry, with VELKARIS_LOCK_PROBE set.
#include "common/ChildProcess.h"
#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace Velkaris::Demo::Platform;
using Velkaris::Testing::TempFolder;

namespace {

constexpr int ExitTaken = 10;
constexpr int ExitRefused = 20;
constexpr int ReportFd = Velkaris::Testing::ChildProcess::ReportFd; // the child tells a holding parent it holds the lock here

bool Take(const std::string& kind, const QString& path, std::optional<ByteRangeLock>& range,
          std::optional<LockFile>& file)
{
    if (kind == "range") {
        range = ByteRangeLock::TryAcquire(path);
        return range.has_value();
    }
    file = LockFile::TryAcquire(path);
    return file.has_value();
}

// A child process of this binary. mode "probe": try once and exit with ExitTaken or
// ExitRefused. Mode "hold": take the lock, write one byte to ReportFd, and wait to be killed.
class Child : public Velkaris::Testing::ChildProcess
{
public:
    Child(const std::string& mode, const std::string& kind, const QString& path)
        : ChildProcess("LockProbe", "VELKARIS_LOCK_PROBE", mode + ":" + kind + ":" + QFile::encodeName(path).toStdString())
    {
    }
    bool WaitHeld() { return WaitReported(); }
};

int Probe(const std::string& kind, const QString& path)
{
    return Child("probe", kind, path).ExitCode();
}

} // namespace

VELKARIS_TEST_CHILD(LockProbe)
{
    const char* probe = std::getenv("VELKARIS_LOCK_PROBE");
    if (!probe)
        std::_Exit(2);
    const std::string request = probe;
    const auto first = request.find(':');
    const auto second = request.find(':', first + 1);
    const std::string mode = request.substr(0, first);
    const std::string kind = request.substr(first + 1, second - first - 1);
    const QString path = QFile::decodeName(QByteArray::fromStdString(request.substr(second + 1)));
    std::optional<ByteRangeLock> range;
    std::optional<LockFile> file;
    const bool taken = Take(kind, path, range, file);
    if (mode == "hold" && taken) {
        const char byte = 1;
        if (::write(ReportFd, &byte, 1) == 1)
            for (;;)
                ::pause();
    }
    range.reset();
    file.reset();
    std::_Exit(taken ? ExitTaken : ExitRefused);
}

TEST(ByteRangeLock, ExcludesSecondDescriptorAndOtherProcessUntilDestroyed)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("session.lock"));
    {
        std::optional<ByteRangeLock> held = ByteRangeLock::TryAcquire(path);
        ASSERT_TRUE(held.has_value());
        EXPECT_FALSE(ByteRangeLock::TryAcquire(path).has_value()) << "a second descriptor of this process";
        EXPECT_EQ(Probe("range", path), ExitRefused) << "another process";
    }
    // Released on destruction, for another process at once.
    EXPECT_EQ(Probe("range", path), ExitTaken);
    EXPECT_TRUE(ByteRangeLock::TryAcquire(path).has_value());
}

TEST(ByteRangeLock, HolderInAnotherProcessRefusesUsUntilItDies)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("instance.lock"));
    Child holder("hold", "range", path);
    ASSERT_TRUE(holder.WaitHeld());
    EXPECT_FALSE(ByteRangeLock::TryAcquire(path).has_value());
    holder.Kill();
    EXPECT_TRUE(ByteRangeLock::TryAcquire(path).has_value());
}

TEST(ByteRangeLock, NotInheritedByStartedProcesses)
{
    // The child is started while we hold the lock; had it inherited our descriptor it
    // would share our lock and take it.
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("versions.lock"));
    std::optional<ByteRangeLock> held = ByteRangeLock::TryAcquire(path);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(Probe("range", path), ExitRefused);
}

TEST(LockFile, TwoHoldersExcludeEachOther)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("doc.txt.lock"));
    std::optional<LockFile> first = LockFile::TryAcquire(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(LockFile::TryAcquire(path).has_value()) << "same process";
    EXPECT_EQ(Probe("file", path), ExitRefused) << "another process";
    first->Release();
    EXPECT_FALSE(QFile::exists(path)) << "released by unlinking";
    EXPECT_EQ(Probe("file", path), ExitTaken);
    EXPECT_FALSE(QFile::exists(path)) << "the child released it too";
}

TEST(LockFile, LeftByKilledProcessDoesNotBlockNextTaker)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("doc.txt.lock"));
    Child holder("hold", "file", path);
    ASSERT_TRUE(holder.WaitHeld());
    EXPECT_FALSE(LockFile::TryAcquire(path).has_value());
    holder.Kill();
    ASSERT_TRUE(QFile::exists(path)) << "a killed holder leaves its file";
    std::optional<LockFile> next = LockFile::TryAcquire(path);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(Probe("file", path), ExitRefused) << "the new holder excludes others";
}

TEST(LockFile, MovedAssignmentKeepsOneHolder)
{
    TempFolder temp;
    const QString a = temp.File(QStringLiteral("a.lock"));
    const QString b = temp.File(QStringLiteral("b.lock"));
    std::optional<LockFile> first = LockFile::TryAcquire(a);
    std::optional<LockFile> second = LockFile::TryAcquire(b);
    ASSERT_TRUE(first && second);
    *first = std::move(*second); // releases a, now holds b
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(b));
    second.reset(); // the moved-from holder must not release b
    EXPECT_TRUE(QFile::exists(b));
    EXPECT_FALSE(LockFile::TryAcquire(b).has_value());
    first.reset();
    EXPECT_FALSE(QFile::exists(b));
}

TEST(LockFile, ReleaseLeavesAnotherHoldersFileAlone)
{
    // Someone removes a held lock file and a second holder takes a new one at the path;
    // the first holder's release must not remove the second holder's file.
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("doc.txt.lock"));
    std::optional<LockFile> first = LockFile::TryAcquire(path);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(QFile::remove(path));
    std::optional<LockFile> second = LockFile::TryAcquire(path);
    ASSERT_TRUE(second.has_value());
    first.reset();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_FALSE(LockFile::TryAcquire(path).has_value()) << "the second holder still excludes others";
}
