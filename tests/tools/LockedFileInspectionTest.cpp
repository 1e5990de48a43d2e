/*
 * Runs the inspection against real folders, symbolic links and child processes that keep files
 * open. Select turns a path into a target carrying its file identity, Inspect walks that target
 * for held objects, and FindProcessIds answers for a single path. The tests hand the result of
 * Select to Inspect, so a target can go stale between the two calls, and one test makes that
 * happen on purpose.
 */
#include "HoldingChild.h"

#include "common/ErrorTesting.h"
#include "common/QStringPrinter.h"
#include "common/TestSupport.h"
#include "tools/LocalProcesses.h"
#include "tools/LockedFileInspection.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace Velkaris::Testing {
namespace {

namespace Inspection = Demo::Tools::LockedFileInspection;
using Demo::Platform::ErrorKind;

// A fatal assertion in a helper leaves just the helper, so the calling test goes on after a failed
// mkpath.
void MakeFolder(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

TEST(LockedFileInspectionTest, SelectRefusesWhatIsNoPlainLocalObject)
{
    TempFolder folder;
    MakeFolder(folder.File(QStringLiteral("real/inner")));
    WriteFileBytes(folder.File(QStringLiteral("real/inner/file.txt")), "x");
    // The link's target is relative and resolves against the folder holding the link, so
    // link/inner/file.txt does exist and is refused for the link alone, not as missing.
    ASSERT_EQ(symlink("real", QFile::encodeName(folder.File(QStringLiteral("link"))).constData()), 0);

    struct Case
    {
        QString Path;
        QString Message;
    };
    const std::vector<Case> cases{
        {QStringLiteral("relative/file.txt"), Inspection::NotPlainPathText},
        {QStringLiteral("/"), Inspection::NotLocalFixedText},
        {QStringLiteral("/dev/shm"), Inspection::NotLocalFixedText},
        {QStringLiteral("/proc/cpuinfo"), Inspection::NotLocalFixedText},
        {folder.File(QStringLiteral("link/inner/file.txt")), Inspection::ThroughLinkText},
        {folder.File(QStringLiteral("link")), Inspection::ThroughLinkText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        const auto error = ErrorRaisedBy([&] { Inspection::Select(c.Path); });
        EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
        EXPECT_EQ(error.Message(), c.Message);
    }
    EXPECT_EQ(ErrorRaisedBy([&] { Inspection::Select(folder.File(QStringLiteral("missing"))); }).Kind(),
              ErrorKind::FileNotFound);

    // A folder is selected without its trailing separator and with its kind.
    const Inspection::Target selected = Inspection::Select(folder.File(QStringLiteral("real/inner/")));
    EXPECT_EQ(selected.Path, folder.File(QStringLiteral("real/inner")));
    EXPECT_TRUE(selected.Directory);
    struct stat st{};
    ASSERT_EQ(stat(QFile::encodeName(selected.Path).constData(), &st), 0);
    EXPECT_EQ(selected.FileId.Volume, std::uint64_t(st.st_dev));
    EXPECT_EQ(selected.FileId.IdLow, std::uint64_t(st.st_ino));
}

TEST(LockedFileInspectionTest, ContainsPathNeedsASeparatorAfterTheRootAndComparesExactly)
{
    const QString root = QStringLiteral("/data");
    struct Case
    {
        QString Path;
        bool Inside;
    };
    // "/data2" begins with the five characters of the root but continues with 2 instead of a
    // separator, so a bare prefix test would wrongly accept it.
    for (const Case& c : std::vector<Case>{{QStringLiteral("/data/x.txt"), true},
                                           {QStringLiteral("/data"), true},
                                           {QStringLiteral("/data2"), false},
                                           {QStringLiteral("/DATA/x"), false},
                                           {QStringLiteral("/dat"), false}}) {
        EXPECT_EQ(Inspection::ContainsPath(root, c.Path), c.Inside) << c.Path.toStdString();
    }
    EXPECT_TRUE(Inspection::ContainsPath(QStringLiteral("/data/"), QStringLiteral("/data/x")));
}

TEST(LockedFileInspectionTest, InspectListsHeldObjectsWithTheirHoldersAndDropsOnesLetGoBetweenProbes)
{
    TempFolder folder;
    const QString root = folder.File(QStringLiteral("tree"));
    MakeFolder(root + QStringLiteral("/a/b"));
    const QString held = root + QStringLiteral("/a/b/held.log");
    const QString released = root + QStringLiteral("/a/released.log");
    const QString free = root + QStringLiteral("/free.txt");
    for (const QString& file : {held, released, free})
        WriteFileBytes(file, "data\n");

    HoldingChild holder({held});
    // Held in an optional so that the callback can destroy this child, and with it the hold on
    // released.log, before the test's scope ends.
    std::optional<HoldingChild> leaving(std::in_place, std::vector<QString>{released});
    HoldingChild both({held});

    const Inspection::Target target = Inspection::Select(root);
    // Inspect runs the callback between its probes. released.log is still held at the first and
    // free at the second, so it drops out, leaving held.log as the one item.
    const std::vector<Inspection::BlockedItem> items =
        Inspection::Inspect(target, {}, [&leaving] { leaving.reset(); });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Path, held);
    std::vector<pid_t> expected{holder.Pid(), both.Pid()};
    // Process ids need not grow with start order, while Inspect reports them ascending, so the
    // expected pair is sorted.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(items[0].ProcessIds, expected);
    EXPECT_EQ(Inspection::FindProcessIds(held), expected);

    // A file target is probed itself.
    const std::vector<Inspection::BlockedItem> single = Inspection::Inspect(Inspection::Select(held), {});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].ProcessIds, expected);
    holder.End();
    both.End();
    EXPECT_TRUE(Inspection::Inspect(target, {}).empty());
}

TEST(LockedFileInspectionTest, InspectStopsAtALinkOrMountInsideAndAtAReplacedTarget)
{
    TempFolder folder;
    const QString root = folder.File(QStringLiteral("tree"));
    MakeFolder(root + QStringLiteral("/one/two/three"));
    const QString link = root + QStringLiteral("/one/two/three/elsewhere");
    ASSERT_EQ(symlink("/tmp", QFile::encodeName(link).constData()), 0);
    // The link sits three folders below the root, so the walk has to descend to meet it, and the
    // message names the link's own path.
    const auto error = ErrorRaisedBy([&] { Inspection::Inspect(Inspection::Select(root), {}); });
    EXPECT_EQ(error.Message(), Inspection::LinkInsideText + link);

    // Deleted and created again under its name: another object, whatever its inode number.
    const QString file = folder.File(QStringLiteral("again.txt"));
    WriteFileBytes(file, "first");
    // The target keeps the identity of the first file. A file system may hand the freed inode
    // number to the next file, so a matching path and number do not prove it is the same object.
    const Inspection::Target chosen = Inspection::Select(file);
    ASSERT_TRUE(QFile::remove(file));
    WriteFileBytes(file, "second");
    const auto replaced = ErrorRaisedBy([&] { Inspection::Inspect(chosen, {}); });
    EXPECT_EQ(replaced.Kind(), ErrorKind::InputOutput);
    EXPECT_EQ(replaced.Message(), Inspection::ReplacedText);

    std::stop_source cancelled;
    // The stop is requested before the call, so Inspect has to notice a token that is already set
    // on entry.
    cancelled.request_stop();
    EXPECT_EQ(ErrorRaisedBy([&] { Inspection::Inspect(Inspection::Select(file), cancelled.get_token()); }).Kind(),
              ErrorKind::Cancelled);
}

} // namespace
} // namespace Velkaris::Testing
