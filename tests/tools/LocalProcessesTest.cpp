/*
 * Checks how processes that hold files are described and closed, using real `sleep` children as
 * the holders. Describe turns process ids or blocked files into owners, and the closing calls then
 * act on those owners, so the tests alter an owner in between to see which calls are refused.
 * HoldingChild is the parent of each target and tells whether it has ended.
 */
#include "HoldingChild.h"

#include "common/ErrorTesting.h"
#include "common/QStringPrinter.h"
#include "common/TestSupport.h"
#include "tools/LocalProcesses.h"
#include "tools/LockedFileInspection.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace Velkaris::Testing {
namespace {

namespace Processes = Demo::Tools::LocalProcesses;
namespace Inspection = Demo::Tools::LockedFileInspection;

// Any kernel thread this process can see (none inside some containers).
std::optional<pid_t> AnyKernelThread()
{
    DIR* proc = opendir("/proc");
    std::optional<pid_t> found;
    // If /proc cannot be opened, the loop never runs and the result is empty.
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        // Names that are not numbers, such as "self", become 0 and are passed over.
        const int id = std::atoi(entry->d_name);
        if (id <= 0)
            continue;
        // A process may end while it is read: plain reads then give nothing, where a stream
        // would throw.
        std::string text;
        if (const int fd = ::open(("/proc/" + std::to_string(id) + "/stat").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            char block[1024];
            ssize_t got = 0;
            while ((got = ::read(fd, block, sizeof block)) > 0)
                text.append(block, std::size_t(got));
            ::close(fd);
        }
        // The process name stands in parentheses and may itself contain spaces or a closing
        // parenthesis, so the last one in the text marks its end.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        unsigned long flags = 0;
        // Reading starts at the state letter, two characters after the parenthesis. That letter
        // and five numbers are skipped, and the next number is the flags field. Skipped items do
        // not count in sscanf's result, so 1 means the flags were read. In "2 (kthreadd) S 0 0 0 0
        // -1 2129984" the flags are 0x208040, which contain the tested bit.
        if (std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %lu", &flags) == 1 && (flags & 0x00200000ul)) {
            found = id;
            break;
        }
    }
    if (proc)
        closedir(proc);
    return found;
}

TEST(LocalProcessesTest, DescribeGivesOneOwnerPerIdInAscendingOrder)
{
    // The repeated 12 must be merged and the 7 moved to the front, whatever processes have these
    // numbers at the moment.
    const std::vector<Processes::Owner> owners = Processes::Describe(std::vector<pid_t>{12, 7, 12});
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0].Id, 7);
    EXPECT_EQ(owners[1].Id, 12);

    TempFolder folder;
    const QString file = folder.File(QStringLiteral("held.txt"));
    WriteFileBytes(file, "x");
    HoldingChild child({file});
    const Processes::Owner owner = Processes::Describe(std::vector<pid_t>{child.Pid()}).front();
    EXPECT_EQ(owner.Name, QStringLiteral("sleep"));
    EXPECT_EQ(owner.Label(), QStringLiteral("sleep (PID %1)").arg(child.Pid()));
    EXPECT_NE(owner.Started, 0u);
    EXPECT_TRUE(owner.CanClose);
}

TEST(LocalProcessesTest, ProtectedAndSharedHoldersAreNotClosable)
{
    std::vector<std::pair<std::string, pid_t>> cases{
        {"init", 1}, {"our own process", getpid()}, {"our session's leader", getsid(0)}, {"our parent", getppid()}};
    // The case is added only where a kernel thread can be seen, so the test also runs in
    // containers that show none.
    if (const std::optional<pid_t> kernel = AnyKernelThread())
        cases.emplace_back("a kernel thread", *kernel);
    for (const auto& [name, id] : cases) {
        const std::vector<Processes::Owner> owners = Processes::Describe(std::vector<pid_t>{id});
        ASSERT_EQ(owners.size(), 1u) << name;
        EXPECT_FALSE(owners.front().CanClose) << name;
    }

    // Alone each child would be closable; together on one file neither is, also where one of
    // them holds a second file alone.
    TempFolder folder;
    const QString shared = folder.File(QStringLiteral("shared.txt"));
    const QString own = folder.File(QStringLiteral("own.txt"));
    WriteFileBytes(shared, "x");
    WriteFileBytes(own, "y");
    HoldingChild first({shared, own});
    HoldingChild second({shared});
    // The first child holds both files and the second only the shared one. Being the only holder
    // of its own file must not make the first closable again.
    const std::vector<Inspection::BlockedItem> items{{shared, {first.Pid(), second.Pid()}}, {own, {first.Pid()}}};
    for (const Processes::Owner& owner : Processes::Describe(items))
        EXPECT_FALSE(owner.CanClose) << owner.ToString().toStdString();
    // The same two processes described by id alone are closable, since plain ids say nothing of a
    // shared file.
    for (const Processes::Owner& owner : Processes::Describe(std::vector<pid_t>{first.Pid(), second.Pid()}))
        EXPECT_TRUE(owner.CanClose) << owner.ToString().toStdString();
}

TEST(LocalProcessesTest, AnOwnerWhoseStartChangedIsNeitherAskedNorEnded)
{
    TempFolder folder;
    const QString file = folder.File(QStringLiteral("held.txt"));
    WriteFileBytes(file, "x");
    HoldingChild child({file});
    Processes::Owner owner = Processes::Describe(std::vector<pid_t>{child.Pid()}).front();
    ASSERT_TRUE(owner.CanClose);
    // Process numbers are reused, so an owner is recognised by its number together with its start.
    // Shifting the start by one makes the living child look like a later process with the same
    // number.
    owner.Started += 1;
    EXPECT_FALSE(Processes::TryForceClose(owner, {}, true));
    Processes::ForceClose({owner}, {});
    Processes::RequestClose({owner}, {});
    // A signal sent by mistake would need a moment to act, so the child is checked only after a
    // pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(child.Ended());

    // Here the start is right and only the flag forbids closing, so the two conditions are tested
    // apart.
    Processes::Owner notClosable = Processes::Describe(std::vector<pid_t>{child.Pid()}).front();
    notClosable.CanClose = false;
    EXPECT_FALSE(Processes::TryForceClose(notClosable, {}, true));
    EXPECT_FALSE(child.Ended());
}

TEST(LocalProcessesTest, TryForceCloseWithWaitingReturnsOnlyOnceTheProcessEnded)
{
    TempFolder folder;
    const QString file = folder.File(QStringLiteral("held.txt"));
    WriteFileBytes(file, "x");
    HoldingChild waited({file});
    const Processes::Owner owner = Processes::Describe(std::vector<pid_t>{waited.Pid()}).front();
    ASSERT_TRUE(Processes::TryForceClose(owner, {}, true));
    // Ended already: a zombie waiting to be reaped, nothing held any more.
    EXPECT_TRUE(waited.Ended());

    HoldingChild ended({file});
    // ForceClose is not relied on to wait for the end, so the child is polled with a generous
    // limit, unlike the single check above.
    Processes::ForceClose(Processes::Describe(std::vector<pid_t>{ended.Pid()}), {});
    EXPECT_TRUE(ended.EndsWithin(std::chrono::seconds(60)));

    std::stop_source cancelled;
    // Stop is requested before the call, so it must raise Cancelled without having signalled the
    // child, which the last check confirms.
    cancelled.request_stop();
    HoldingChild kept({file});
    EXPECT_EQ(ErrorRaisedBy([&] {
                  Processes::TryForceClose(Processes::Describe(std::vector<pid_t>{kept.Pid()}).front(),
                                           cancelled.get_token(), true);
              }).Kind(),
              Demo::Platform::ErrorKind::Cancelled);
    EXPECT_FALSE(kept.Ended());
}

} // namespace
} // namespace Velkaris::Testing
