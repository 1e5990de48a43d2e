/*
 * Watches single files in real temporary folders and checks which changes reach the callback, how
 * often, and what happens when the folder goes. The tests serve the Qt event loop themselves
 * through Serve, since notifications are counted only while it runs. Callbacks write to local
 * counters by reference, so those counters have to outlive the watch.
 */
#include "common/TestSupport.h"

#include "platform/DirectoryWatcher.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <functional>
#include <vector>

namespace Velkaris::Testing {
namespace {

using Demo::Platform::DirectoryWatcher;

// Serves the event loop for a while; true as soon as `done` holds.
bool Serve(const std::function<bool()>& done, int milliseconds)
{
    // With an empty predicate this just serves events for the whole time, which is how the tests
    // show that no further call comes.
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done && done())
            return true;
    }
    // Asks once more after the deadline, since the condition may have come true at the last
    // moment.
    return done && done();
}

TEST(DirectoryWatcherTest, OnlyChangesOfTheWatchedNameAreReportedOncePerBurst)
{
    TempFolder folder;
    const QString watched = folder.File("watched.txt");
    WriteFileBytes(watched, "one\n");
    int calls = 0;
    bool lost = false;
    auto watch = DirectoryWatcher::Watch(watched, [&](bool gone) {
        ++calls;
        // Once set, the flag stays set, so a later ordinary call cannot hide a reported loss.
        lost = lost || gone;
    });
    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool reported;
    };
    const std::vector<Case> cases = {
        {"another file of the folder", [&] { WriteFileBytes(folder.File("other.txt"), "x"); }, false},
        {"written in place", [&] { WriteFileBytes(watched, "two\n"); }, true},
        {"replaced by a rename", [&] {
             WriteFileBytes(folder.File("staged.tmp"), "three\n");
             // A failed assertion here leaves only the lambda, not the test; the checks in the
             // loop still run. The rename puts a new file under the watched name without writing
             // to the old one.
             ASSERT_EQ(std::rename(QFile::encodeName(folder.File("staged.tmp")).constData(),
                                   QFile::encodeName(watched).constData()), 0);
         }, true},
        {"removed", [&] { QFile::remove(watched); }, true},
        {"created again", [&] { WriteFileBytes(watched, "four\n"); }, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Lets late events of the previous case arrive before the counter is reset; otherwise they
        // would count for this one.
        Serve(nullptr, 50);
        calls = 0;
        test.change();
        Serve(nullptr, 300);
        if (test.reported) {
            // A write is several events (create, modify, close): the batch calls once.
            EXPECT_GE(calls, 1);
            // Two calls are allowed because the events of one change may fall into two batches.
            EXPECT_LE(calls, 2);
        } else {
            EXPECT_EQ(calls, 0);
        }
        EXPECT_FALSE(lost);
        EXPECT_FALSE(watch->IsLost());
    }

    // The folder itself goes: the watch says so once and is lost.
    calls = 0;
    QFile::remove(watched);
    QFile::remove(folder.File("other.txt"));
    const QString removed = folder.Path();
    ASSERT_TRUE(QDir(removed).removeRecursively());
    // Waits for the flag and not for a fixed time, so the test goes on as soon as the loss is
    // reported.
    EXPECT_TRUE(Serve([&] { return lost; }, 3000));
    EXPECT_TRUE(watch->IsLost());
    watch.reset();
    EXPECT_TRUE(QDir().mkpath(removed)); // the temporary folder's clean-up expects it
}

TEST(DirectoryWatcherTest, WatchesOfOneFolderShareItAndAMissingFolderFailsAsNotFound)
{
    TempFolder folder;
    // The count is shared by the whole process, so the checks compare with this starting value and
    // not with zero.
    const int before = DirectoryWatcher::FolderCount();
    int firstCalls = 0;
    int secondCalls = 0;
    auto first = DirectoryWatcher::Watch(folder.File("a.txt"), [&](bool) { ++firstCalls; });
    auto second = DirectoryWatcher::Watch(folder.File("b.txt"), [&](bool) { ++secondCalls; });
    // Two watches, one folder: the count rises by one, and it returns to the start only after both
    // watches have ended.
    EXPECT_EQ(DirectoryWatcher::FolderCount(), before + 1);
    WriteFileBytes(folder.File("b.txt"), "b");
    EXPECT_TRUE(Serve([&] { return secondCalls > 0; }, 3000));
    EXPECT_EQ(firstCalls, 0);
    // Ending one watch keeps the other's folder watched.
    second.reset();
    WriteFileBytes(folder.File("a.txt"), "a");
    EXPECT_TRUE(Serve([&] { return firstCalls > 0; }, 3000));
    first.reset();
    EXPECT_EQ(DirectoryWatcher::FolderCount(), before);

    try {
        DirectoryWatcher::Watch(folder.File("missing/c.txt"), [](bool) {});
        ADD_FAILURE() << "a missing folder was watched";
    } catch (const Demo::Platform::Error& error) {
        // The error is both of the not-found kind and an input-output error, so callers can test
        // for either.
        EXPECT_EQ(error.Kind(), Demo::Platform::ErrorKind::FileNotFound);
        EXPECT_TRUE(error.IsInputOutput());
    }
}

} // namespace
} // namespace Velkaris::Testing
