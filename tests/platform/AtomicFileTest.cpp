/*
 * Checks that an atomic write either replaces its target whole or leaves the old bytes alone, and
 * that no pending file stays behind in either case. Failures come from the fault counter, from a
 * stop token or from a path that names no file. The fault counter is shared state, so a test that
 * arms it has to clear it again.
 */
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace Velkaris::Demo::Platform;
using Velkaris::Testing::TempFolder;

namespace {
// The pending names start with a dot, so without the Hidden filter the listing would skip them and
// the count would be zero whatever was left behind.
int PendingFiles(const QString& folder)
{
    return int(QDir(folder).entryList({QStringLiteral(".*.pending")}, QDir::Files | QDir::Hidden).size());
}
} // namespace

TEST(AtomicFile, WritesCreatesFolderAndLeavesNoPendingFile)
{
    TempFolder temp;
    const QString target = temp.File(QStringLiteral("a/b/settings.json"));
    AtomicWriteFile(target, "one", {});
    AtomicWriteFile(target, "two", {});
    EXPECT_EQ(Velkaris::Testing::ReadFileBytes(target), QByteArray("two"));
    EXPECT_EQ(PendingFiles(temp.File(QStringLiteral("a/b"))), 0);
}

TEST(AtomicFile, FailureAtEveryStepKeepsOldTarget)
{
    TempFolder temp;
    const QString target = temp.File(QStringLiteral("f.json"));
    AtomicWriteFile(target, "old", {});
    for (int step = 1; step <= 4; ++step) { // create, write, flush, move
        Faults::FailNth(step);
        EXPECT_THROW(AtomicWriteFile(target, "new", {}), Error) << step;
        // Disarmed before the checks, so that a fault still pending cannot strike the reads below
        // or the next round.
        Faults::Clear();
        EXPECT_EQ(Velkaris::Testing::ReadFileBytes(target), QByteArray("old")) << step;
        EXPECT_EQ(PendingFiles(temp.Path()), 0) << step;
    }
}

TEST(AtomicFile, CancelledWriteKeepsOldTarget)
{
    TempFolder temp;
    const QString target = temp.File(QStringLiteral("f.json"));
    AtomicWriteFile(target, "old", {});
    std::stop_source source;
    source.request_stop();
    try {
        AtomicWriteFile(target, "new", source.get_token());
        // Reached only if the write did not throw.
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Cancelled);
    }
    EXPECT_EQ(Velkaris::Testing::ReadFileBytes(target), QByteArray("old"));
    EXPECT_EQ(PendingFiles(temp.Path()), 0);
}

TEST(AtomicFile, TargetWithoutFileNameIsRefused)
{
    for (const QString& bad : {QString(), QStringLiteral("/")}) {
        try {
            AtomicWriteFile(bad, "x", {});
            FAIL() << bad.toStdString();
        } catch (const Error& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Некорректный путь."));
        }
    }
}
