// Starts of the program in other processes: this binary run again (see LaunchChildProcess.h).
#include "LaunchChildProcess.h"
#include "LaunchTestSupport.h"
#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "startup/SingleInstanceCoordinator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

namespace Velkaris::Demo {
namespace {

using namespace std::chrono_literals;
using Testing::LaunchChild;
using Testing::LaunchChildOptions;
using Testing::RequestRecorder;
using Testing::TempFolder;
using Clock = std::chrono::steady_clock;

// Each test owns one temporary folder, and the profiles it uses are paths inside it, so tests
// never compete for each other's profile. Within a test, children and in-process starts that use
// the default name do compete for the same one.
class SingleInstanceProcessesTest : public ::testing::Test
{
protected:
    QString Profile(const QString& name = QStringLiteral("zeth-demo")) const { return m_temp.File(name); }

    // An empty profile falls back to the default one. With waitForGo the child holds back until
    // Go(), which lets a test line up several starts first.
    std::unique_ptr<LaunchChild> Start(QStringList paths, bool waitForGo = false, int callbackDelayMs = 0,
                                       const QString& profile = {})
    {
        LaunchChildOptions options;
        options.Profile = profile.isEmpty() ? Profile() : profile;
        options.Paths = std::move(paths);
        options.WaitForGo = waitForGo;
        options.CallbackDelayMs = callbackDelayMs;
        return std::make_unique<LaunchChild>(options, m_temp.Path());
    }

    LaunchRequest Request(QStringList paths = {}) const { return LaunchRequest(m_temp.Path(), std::move(paths), true); }

    TempFolder m_temp;
};

TEST_F(SingleInstanceProcessesTest, TwentySimultaneousStartsMakeOnePrimaryAndNineteenHandOvers)
{
    constexpr int Starts = 20;
    std::vector<std::unique_ptr<LaunchChild>> children;
    // Every process is launched before the first Go(), so the cost of creating twenty processes
    // does not spread the starts out in time.
    for (int i = 0; i < Starts; ++i)
        children.push_back(Start({QStringLiteral("file-%1.txt").arg(i)}, /*waitForGo=*/true));
    for (auto& child : children)
        child->Go();

    int primaryIndex = -1;
    QStringList primaryLines; // its listener may print a request before it prints "primary"
    QStringList handedOver;
    for (int i = 0; i < Starts; ++i) {
        const std::optional<QString> first = children[i]->ReadLine(60s);
        ASSERT_TRUE(first) << "start " << i << " said nothing: " << children[i]->Errors().toStdString();
        // Anything but "forwarded" counts as the primary, so a child whose first line is already a
        // request is still recognised. That line is kept, because it belongs to the final
        // comparison.
        if (*first != QStringLiteral("forwarded")) {
            EXPECT_EQ(primaryIndex, -1) << "a second primary instance";
            primaryIndex = i;
            primaryLines.append(*first);
            continue;
        }
        EXPECT_EQ(children[i]->WaitExit(60s), 0);
        // Child i was given file-i.txt, so the expected line follows from the index. The primary's
        // own file is left out: it is not printed as a request.
        handedOver.append(QStringLiteral("request file-%1.txt").arg(i));
    }
    ASSERT_NE(primaryIndex, -1);
    ASSERT_EQ(handedOver.size(), Starts - 1);

    LaunchChild& primary = *children[primaryIndex];
    // The primary may end only now: the loop above has seen the other children exit, so no
    // hand-over is still under way.
    primary.CloseInput();
    EXPECT_EQ(primary.WaitExit(60s), 0) << primary.Errors().toStdString();
    QStringList lines = primaryLines + primary.RemainingLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.takeLast(), QStringLiteral("disposed"));
    // removeAll returns how many it removed, so this both checks that "primary" was printed once
    // and leaves only request lines behind.
    EXPECT_EQ(lines.removeAll(QStringLiteral("primary")), 1);
    // The order of arrival is up to the scheduler. Both lists get the same text sort (file-10
    // before file-2), so a lost or doubled request still shows as a difference.
    std::sort(lines.begin(), lines.end());
    std::sort(handedOver.begin(), handedOver.end());
    EXPECT_EQ(lines, handedOver) << "every accepted request arrived exactly once";
}

TEST_F(SingleInstanceProcessesTest, BusyPrimaryMakesClientsRetry)
{
    // Each request keeps the primary busy for 400 ms: one client waits for the other.
    auto primary = Start({}, false, /*callbackDelayMs=*/400);
    // Waiting for this line keeps a and b from winning the race and becoming the primary
    // themselves.
    ASSERT_EQ(primary->ReadLine(60s), QStringLiteral("primary"));
    auto a = Start({QStringLiteral("a")}, true);
    auto b = Start({QStringLiteral("b")}, true);
    a->Go();
    b->Go();
    EXPECT_EQ(a->WaitExit(60s), 0) << a->Errors().toStdString();
    EXPECT_EQ(b->WaitExit(60s), 0) << b->Errors().toStdString();

    primary->CloseInput();
    ASSERT_EQ(primary->WaitExit(60s), 0);
    QStringList lines = primary->RemainingLines();
    lines.removeAll(QStringLiteral("disposed"));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QStringList{QStringLiteral("request a"), QStringLiteral("request b")}));
}

TEST_F(SingleInstanceProcessesTest, PrimaryCutsSilentAndOversizeClientsAndServesTheNext)
{
    auto primary = Start({});
    ASSERT_EQ(primary->ReadLine(60s), QStringLiteral("primary"));
    const QString socket = Testing::SocketPathFor(Profile());

    for (const std::uint32_t length : {0u, 262'145u}) {
        Testing::RawClient client(socket);
        client.Send(Testing::LengthPrefix(length));
        EXPECT_EQ(client.ReadByte(60s), 0) << "length " << length << " refused without a payload";
    }
    // This client sends nothing at all, not even a length prefix, so only the primary's time-out
    // can end the wait.
    Testing::RawClient silent(socket);
    const auto started = Clock::now();
    // The clock starts after the connection is made, so the primary may have begun counting a
    // little earlier; the floor below leaves 50 ms for that.
    EXPECT_EQ(silent.ReadByte(30s), 0);
    // A floor only (load lengthens the wait): the client was given its whole read time-out.
    EXPECT_GE(Clock::now() - started, 650ms) << "cut when the 700 ms read time-out ends";
    EXPECT_EQ(silent.ReadByte(60s), -1);

    auto next = Start({QStringLiteral("next.txt")});
    EXPECT_EQ(next->WaitExit(60s), 0) << next->Errors().toStdString();
    primary->CloseInput();
    EXPECT_EQ(primary->WaitExit(60s), 0);
    // The refused clients left no request line, and the primary went on listening after them.
    EXPECT_EQ(primary->RemainingLines(), (QStringList{QStringLiteral("request next.txt"), QStringLiteral("disposed")}));
}

TEST_F(SingleInstanceProcessesTest, StartDuringThePrimarysExitBecomesThePrimary)
{
    // An instance on its way out: the lock still held, the listener already gone.
    LaunchChildOptions exiting;
    exiting.Role = QStringLiteral("holdlock");
    exiting.Profile = Profile();
    QDir().mkpath(Profile());
    LaunchChild old(exiting, m_temp.Path());
    // The start below must meet a lock that is already held, so the test waits until the child
    // reports it.
    ASSERT_EQ(old.ReadLine(60s), QStringLiteral("locked"));

    // The old instance ends once the new start has found it in the way and is pausing.
    RequestRecorder requests;
    LaunchPipe::Timings timings;
    timings.Deadline = 60s; // however slow the old one's exit on a loaded machine
    int retries = 0;
    timings.BeforeRetry = [&] {
        // The hook may run before several retries, but the old instance is told to end only at the
        // first.
        if (++retries == 1)
            old.CloseInput();
    };
    auto primary = SingleInstanceCoordinator::Start(Profile(), Request(), requests.Callback(),
                                                    &SingleInstanceCoordinator::AllowSetForegroundWindow, {}, timings);
    EXPECT_TRUE(primary);
    // The old instance is released only from the hook, so success without a retry would mean two
    // holders at once.
    EXPECT_GE(retries, 1) << "it had to wait for the old instance";
    EXPECT_EQ(old.WaitExit(60s), 0);
}

TEST_F(SingleInstanceProcessesTest, DisposalHandsTheProfileToTheNextProcessAtOnce)
{
    // Another process's primary instance goes away; this one takes over at once.
    auto child = Start({});
    ASSERT_EQ(child->ReadLine(60s), QStringLiteral("primary"));
    RequestRecorder requests;
    EXPECT_FALSE(SingleInstanceCoordinator::Start(Profile(), Request({QStringLiteral("to-child")}), requests.Callback()));
    child->CloseInput();
    // The request was accepted before the input closed, so it is still printed ahead of
    // "disposed".
    EXPECT_EQ(child->ReadLine(60s), QStringLiteral("request to-child"));
    EXPECT_EQ(child->ReadLine(60s), QStringLiteral("disposed"));
    // This start comes before WaitExit on purpose: the profile must be free from the disposal on,
    // not merely once the process has gone.
    auto mine = SingleInstanceCoordinator::Start(Profile(), Request(), requests.Callback());
    ASSERT_TRUE(mine);
    EXPECT_EQ(child->WaitExit(60s), 0);

    // And the other way round.
    mine->Dispose();
    // The same holds here: this process is still running and mine still exists, yet the child
    // becomes the primary.
    auto next = Start({});
    EXPECT_EQ(next->ReadLine(60s), QStringLiteral("primary"));
    next->CloseInput();
    EXPECT_EQ(next->WaitExit(60s), 0);
    EXPECT_TRUE(requests.Requests().empty());
}

TEST_F(SingleInstanceProcessesTest, OversizeRequestsEndTheStartWithOneLine)
{
    RequestRecorder requests;
    auto primary = SingleInstanceCoordinator::Start(Profile(), Request(), requests.Callback());
    ASSERT_TRUE(primary);

    QStringList glob; // what a shell makes of *.log in a big folder
    // 600 names of at most 14 characters make under 9,000 characters, so the count trips the
    // check, not the size.
    for (int i = 0; i < 600; ++i)
        glob.append(QStringLiteral("server-%1.log").arg(i));
    QStringList escaped; // few paths, but six bytes a letter in the envelope
    // 90 paths of 500 letters at six bytes each make 270,000 bytes, above the 262,145 refused in
    // the raw client test, with far fewer paths than the list above.
    for (int i = 0; i < 90; ++i)
        escaped.append(QString(500, QChar(u'л')));

    auto many = Start(glob);
    auto large = Start(escaped);
    EXPECT_EQ(many->WaitExit(60s), 1);
    // The whole error output is compared, so any extra line would fail the test.
    EXPECT_EQ(many->Errors(), QStringLiteral("The launch request contains too many paths.\n"));
    EXPECT_EQ(large->WaitExit(60s), 1);
    EXPECT_EQ(large->Errors(), QStringLiteral("The launch request exceeds the supported message size.\n"));
    EXPECT_TRUE(requests.Requests().empty());
}

TEST_F(SingleInstanceProcessesTest, AnotherProfileGetsItsOwnPrimaryInstance)
{
    RequestRecorder requests;
    auto mine = SingleInstanceCoordinator::Start(Profile(QStringLiteral("one")), Request(), requests.Callback());
    ASSERT_TRUE(mine);

    auto other = Start({QStringLiteral("for-two")}, false, 0, Profile(QStringLiteral("two")));
    // Another profile is in use by this process at the same moment, and the child still becomes a
    // primary.
    EXPECT_EQ(other->ReadLine(60s), QStringLiteral("primary"));
    auto toMine = Start({QStringLiteral("for-one")}, false, 0, Profile(QStringLiteral("one")));
    EXPECT_EQ(toMine->WaitExit(60s), 0);
    other->CloseInput();
    EXPECT_EQ(other->WaitExit(60s), 0);
    // Neither its own path nor the request meant for the other profile shows up here.
    EXPECT_EQ(other->RemainingLines(), QStringList{QStringLiteral("disposed")});
    ASSERT_EQ(requests.Requests().size(), 1u);
    EXPECT_EQ(requests.Requests()[0].Paths, QStringList{QStringLiteral("for-one")});
}

} // namespace
} // namespace Velkaris::Demo
