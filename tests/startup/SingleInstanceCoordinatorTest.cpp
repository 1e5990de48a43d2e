/*
 * Runs the rule of one primary instance per profile against real lock files and Unix sockets in
 * temporary folders. Start returns a coordinator to the first caller; a later one hands its
 * request to the primary's callback and gets a null pointer, or ends with an error when it cannot.
 * RequestRecorder callbacks show who received what, and an extra recorder named unused belongs to
 * starts that should not become primary. Timing cases are steered by latches, stop tokens and the
 * BeforeRetry hook. Objects a callback refers to are declared before the coordinator or thread
 * using them, and that order must be kept.
 */
#include "LaunchTestSupport.h"
#include "common/ErrorTesting.h"
#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "startup/SingleInstanceCoordinator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <future>
#include <latch>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace Velkaris::Demo {
using Velkaris::Testing::ErrorRaisedBy;
namespace {

using namespace std::chrono_literals;
using Platform::Error;
using Platform::ErrorKind;
using Testing::RequestRecorder;
using Testing::IsListening;
using Testing::SocketPathFor;
using Testing::TempFolder;
using Clock = std::chrono::steady_clock;

// Reads what was written to a temporary FILE*.
QString Contents(std::FILE* file)
{
    // A stream that was just written must be flushed or repositioned before it is read. Rewinding
    // then makes the whole text readable from its start.
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[1024];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, file))
        bytes.append(buffer, qsizetype(count));
    return QString::fromUtf8(bytes);
}

class SingleInstanceCoordinatorTest : public ::testing::Test
{
protected:
    // Only a path: the folder does not exist until a start or the test itself creates it.
    QString Profile(const QString& name = QStringLiteral("zeth-demo")) const { return m_temp.File(name); }
    LaunchRequest Request(QStringList paths, bool activate = true) const
    {
        return LaunchRequest(m_temp.Path(), std::move(paths), activate);
    }
    // Changes the deadline alone; the other timings keep their defaults.
    static LaunchPipe::Timings Deadline(std::chrono::milliseconds deadline)
    {
        LaunchPipe::Timings timings;
        timings.Deadline = deadline;
        return timings;
    }

    // Set once, by whichever comes first; waited for by another thread.
    class OnceSignal
    {
    public:
        void Set()
        {
            // The exchange returns the old value, so only the first caller counts down. A second
            // countdown would take the latch below zero, which is undefined behaviour, and several
            // tests do call Set() twice.
            if (!m_set.exchange(true))
                m_latch.count_down();
        }
        void Wait() { m_latch.wait(); }

    private:
        std::atomic<bool> m_set = false;
        std::latch m_latch{1};
    };

    // Timings that count the start's retries in `retries`.
    static LaunchPipe::Timings CountingRetries(std::atomic<int>& retries)
    {
        LaunchPipe::Timings timings;
        // The hook keeps a reference, so the counter must live as long as the start that uses
        // these timings.
        timings.BeforeRetry = [&retries] { ++retries; };
        return timings;
    }

    TempFolder m_temp;
};

TEST_F(SingleInstanceCoordinatorTest, FirstStartIsPrimaryAndLaterStartsHandOver)
{
    RequestRecorder primaryRequests;
    RequestRecorder unused;
    auto primary = SingleInstanceCoordinator::Start(Profile(), Request({}), primaryRequests.Callback());
    ASSERT_TRUE(primary);
    EXPECT_TRUE(QFileInfo::exists(Profile() + QStringLiteral("/instance.lock")));
    EXPECT_TRUE(IsListening(primary->SocketPath()));
    EXPECT_EQ(primary->SocketPath(), SocketPathFor(Profile()));

    const LaunchRequest second = Request({QStringLiteral("Отчёт \"q3\".txt"), QStringLiteral("/abs/<file>&'+`.log")});
    // A null result means handed over. The paths mix Cyrillic, quotes and markup characters and
    // must arrive unchanged, as the comparison below is made on the whole request.
    EXPECT_FALSE(SingleInstanceCoordinator::Start(Profile(), second, unused.Callback()));
    const LaunchRequest empty = Request({}, false);
    EXPECT_FALSE(SingleInstanceCoordinator::Start(Profile(), empty, unused.Callback()));

    // Read without waiting: the test relies on a hand-over returning only after the primary's
    // callback has run.
    ASSERT_EQ(primaryRequests.Requests().size(), 2u);
    EXPECT_EQ(primaryRequests.Requests()[0], second);
    EXPECT_EQ(primaryRequests.Requests()[1], empty);
    EXPECT_TRUE(unused.Requests().empty());
}

TEST_F(SingleInstanceCoordinatorTest, EverySpellingOfTheProfileMeetsTheSameInstance)
{
    RequestRecorder requests;
    auto primary = SingleInstanceCoordinator::Start(Profile(), Request({}), requests.Callback());
    ASSERT_TRUE(primary);
    // The link is made after the first start, because that start creates the profile folder it
    // points to.
    ASSERT_TRUE(QFile::link(Profile(), m_temp.File(QStringLiteral("link"))));
    const QString spellings[] = {
        Profile() + u'/',
        Profile() + QStringLiteral("//"),
        m_temp.File(QStringLiteral("./other/../zeth-demo")),
        m_temp.File(QStringLiteral("link")),
    };
    RequestRecorder unused;
    for (const QString& spelling : spellings)
        EXPECT_FALSE(SingleInstanceCoordinator::Start(spelling, Request({spelling}), unused.Callback()))
            << spelling.toStdString();
    EXPECT_EQ(requests.Requests().size(), std::size(spellings));
}

TEST_F(SingleInstanceCoordinatorTest, TwoProfilesNeverShareASocket)
{
    RequestRecorder first;
    RequestRecorder second;
    auto a = SingleInstanceCoordinator::Start(Profile(QStringLiteral("a")), Request({}), first.Callback());
    auto b = SingleInstanceCoordinator::Start(Profile(QStringLiteral("b")), Request({}), second.Callback());
    // Differs from the first profile only in the case of its letter, and still has to be a
    // separate instance. It shares its recorder with profile b, so the single request expected
    // there also shows that nothing strayed to this one.
    auto c = SingleInstanceCoordinator::Start(Profile(QStringLiteral("A")), Request({}), second.Callback());
    ASSERT_TRUE(a && b && c) << "each profile has its own primary instance";
    EXPECT_NE(a->SocketPath(), b->SocketPath());
    EXPECT_NE(a->SocketPath(), c->SocketPath());

    RequestRecorder unused;
    EXPECT_FALSE(SingleInstanceCoordinator::Start(Profile(QStringLiteral("a")), Request({QStringLiteral("to-a")}), unused.Callback()));
    EXPECT_FALSE(SingleInstanceCoordinator::Start(Profile(QStringLiteral("b")), Request({QStringLiteral("to-b")}), unused.Callback()));
    ASSERT_EQ(first.Requests().size(), 1u);
    EXPECT_EQ(first.Requests()[0].Paths, QStringList{QStringLiteral("to-a")});
    ASSERT_EQ(second.Requests().size(), 1u);
    EXPECT_EQ(second.Requests()[0].Paths, QStringList{QStringLiteral("to-b")});
}

TEST_F(SingleInstanceCoordinatorTest, DisposeIsIdempotentAndFreesTheProfileAtOnce)
{
    RequestRecorder requests;
    auto primary = SingleInstanceCoordinator::Start(Profile(), Request({}), requests.Callback());
    ASSERT_TRUE(primary);
    const QString socket = primary->SocketPath();
    primary->Dispose();
    primary->Dispose();
    // After Dispose() there is nothing left to report, so the answer is true even without a file
    // to write to.
    EXPECT_TRUE(primary->DisposeAtExit(nullptr));
    EXPECT_FALSE(IsListening(socket));
    EXPECT_TRUE(QFileInfo::exists(Profile() + QStringLiteral("/instance.lock"))) << "the lock file stays";

    std::atomic<int> retries = 0;
    auto next = SingleInstanceCoordinator::Start(Profile(), Request({}), requests.Callback(),
                                                 &SingleInstanceCoordinator::AllowSetForegroundWindow, {},
                                                 CountingRetries(retries));
    EXPECT_TRUE(next);
    EXPECT_EQ(retries.load(), 0) << "no waiting for a pipe that is gone";
    primary.reset(); // destroying a disposed coordinator leaves the new one alone
    EXPECT_TRUE(IsListening(next->SocketPath()));
    // The attempt comes from the process that already holds the lock through next, so the lock has
    // to exclude a second holder within one process too.
    EXPECT_FALSE(Platform::ByteRangeLock::TryAcquire(Profile() + QStringLiteral("/instance.lock")));
}

TEST_F(SingleInstanceCoordinatorTest, ArgumentsAndTheRequestAreCheckedFirst)
{
    RequestRecorder requests;
    // A name made of blanks and a tab is refused like an empty one.
    Error error = ErrorRaisedBy([&] { SingleInstanceCoordinator::Start(QStringLiteral(" \t"), Request({}), requests.Callback()); });
    EXPECT_EQ(error.Kind(), ErrorKind::Argument);
    EXPECT_EQ(error.ParamName(), QStringLiteral("profileDirectory"));

    error = ErrorRaisedBy([&] { SingleInstanceCoordinator::Start(Profile(), Request({}), {}); });
    EXPECT_EQ(error.Kind(), ErrorKind::ArgumentNull);
    EXPECT_EQ(error.ParamName(), QStringLiteral("onRequest"));

    QStringList tooMany;
    for (int i = 0; i < 600; ++i)
        tooMany.append(QStringLiteral("file-%1.txt").arg(i));
    error = ErrorRaisedBy([&] { SingleInstanceCoordinator::Start(Profile(), Request(tooMany), requests.Callback()); });
    EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
    EXPECT_EQ(error.Message(), QStringLiteral("The launch request contains too many paths."));
    // The profile folder would be the first trace of a start; its absence shows that the argument
    // checks ran before any file was made.
    EXPECT_FALSE(QFileInfo::exists(Profile())) << "nothing happens before the request is checked";
}

TEST_F(SingleInstanceCoordinatorTest, StartUpFailuresEndWithOneLine)
{
    RequestRecorder requests;
    auto primary = SingleInstanceCoordinator::Start(Profile(), Request({}), requests.Callback());
    ASSERT_TRUE(primary);

    QStringList tooMany;
    for (int i = 0; i < 600; ++i)
        tooMany.append(QStringLiteral("file-%1.txt").arg(i));
    QStringList tooLarge; // valid paths, but 270,000 bytes once escaped
    // 90 paths of 500 letters are 45,000 characters, and at six bytes for each escaped letter that
    // makes 270,000. With only 90 paths the list is far below the 600 used above, so the size is
    // what gets refused.
    for (int i = 0; i < 90; ++i)
        tooLarge.append(QString(500, QChar(u'ж')));
    // The primary keeps running during these cases, so a bad request that was forwarded after all
    // would show up in its recorder.
    const struct {
        const char* name;
        QString profile;
        LaunchRequest request;
        const char* line;
    } cases[] = {
        {"too many paths", Profile(), Request(tooMany), "The launch request contains too many paths.\n"},
        {"envelope too large", Profile(), Request(tooLarge), "The launch request exceeds the supported message size.\n"},
        {"relative working directory", Profile(), LaunchRequest(QStringLiteral("rel"), QStringList{}, true),
         "The launch request has an invalid working directory.\n"},
        {"blank profile", QStringLiteral(" "), Request({}), "The profile directory must not be blank.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* errors = std::tmpfile();
        ASSERT_TRUE(errors);
        std::atomic<int> retries = 0;
        const SingleInstanceStart start =
            StartSingleInstance(c.profile, c.request, requests.Callback(), errors, CountingRetries(retries));
        // Errors in the request itself are final; trying again could not change the outcome.
        EXPECT_EQ(retries.load(), 0) << "not retried";
        EXPECT_FALSE(start.Coordinator);
        EXPECT_EQ(start.ExitCode, 1);
        EXPECT_EQ(Contents(errors), QString::fromUtf8(c.line));
        std::fclose(errors);
    }
    EXPECT_TRUE(requests.Requests().empty());

    std::FILE* errors = std::tmpfile();
    // The counterpart to the failures: a successful hand-over also yields no coordinator, but
    // exits with 0 and prints nothing.
    const SingleInstanceStart handedOver = StartSingleInstance(Profile(), Request({QStringLiteral("x")}), requests.Callback(), errors);
    EXPECT_EQ(handedOver.ExitCode, 0);
    EXPECT_FALSE(handedOver.Coordinator);
    EXPECT_EQ(Contents(errors), QString());
    std::fclose(errors);
    EXPECT_EQ(requests.Requests().size(), 1u);
}

TEST_F(SingleInstanceCoordinatorTest, BusyPrimaryTurnsClientsAwayUntilItIsFree)
{
    std::latch entered(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls = 0;
    auto primary = SingleInstanceCoordinator::Start(
        Profile(), Request({}), [&](const LaunchRequest&, std::stop_token) {
            // The first call blocks until the test releases it, later ones return at once.
            // fetch_add gives the value before the addition, so 0 marks the first.
            if (calls.fetch_add(1) == 0) {
                entered.count_down();
                released.wait();
            }
        });
    ASSERT_TRUE(primary);

    RequestRecorder unused;
    LaunchPipe::Timings waitsLong; // the test holds this one client for longer than 700 ms
    waitsLong.ExchangeTimeout = 10s;
    // Runs on its own thread because this start does not return until the callback is released;
    // true stands for handed over.
    auto first = std::async(std::launch::async, [&] {
        return SingleInstanceCoordinator::Start(Profile(), Request({QStringLiteral("first")}), unused.Callback(),
                                                &SingleInstanceCoordinator::AllowSetForegroundWindow, {}, waitsLong)
            == nullptr;
    });
    // From here on the primary is known to be inside the callback, so the attempts below cannot
    // get in before the first client.
    entered.wait();

    // While it serves one client nobody else gets through: the others find the pipe closed...
    LaunchPipe::Timings once;
    // Forwards straight to the socket, without the retries of a start, and so sees the refusal of
    // a single attempt.
    Error error = ErrorRaisedBy([&] { LaunchPipe::Forward(primary->SocketPath(), Request({}), {}, {}, once); });
    EXPECT_TRUE(error.IsInputOutput()) << error.Message().toStdString();
    // ...and a start whose deadline passes meanwhile fails.
    error = ErrorRaisedBy([&] {
        SingleInstanceCoordinator::Start(Profile(), Request({QStringLiteral("late")}), unused.Callback(),
                                         &SingleInstanceCoordinator::AllowSetForegroundWindow, {}, Deadline(300ms));
    });
    EXPECT_TRUE(error.IsInputOutput())
        << error.Message().toStdString();

    // A client that keeps trying gets through once the primary is free again: freed once the
    // client has been turned away at least once.
    OnceSignal turnedAway;
    // Long enough that the deadline plays no part; only the release ends the waiting.
    LaunchPipe::Timings keepsTrying = Deadline(10min);
    keepsTrying.BeforeRetry = [&] { turnedAway.Set(); };
    auto patient = std::async(std::launch::async, [&] {
        // A start that ends without a retry frees the primary too, and fails below.
        struct Ended
        {
            OnceSignal& Signal;
            // The destructor also runs when Start raises an error. Without it the wait below would
            // never end if no retry took place.
            ~Ended() { Signal.Set(); }
        } ended{turnedAway};
        return SingleInstanceCoordinator::Start(Profile(), Request({QStringLiteral("patient")}), unused.Callback(),
                                                &SingleInstanceCoordinator::AllowSetForegroundWindow, {}, keepsTrying)
            == nullptr;
    });
    turnedAway.Wait();
    // Released only after the patient client was turned away, so its success has to come from a
    // later attempt.
    release.set_value();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(patient.get());
    // The first and the patient request. The single forward and the late start never reached the
    // callback.
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(SingleInstanceCoordinatorTest, RefusalsAreRetriedWithTheWholeRequestThenReported)
{
    QDir().mkpath(Profile());
    // Holding the lock makes the start believe that a primary exists, while the test answers on
    // the socket in its place.
    const auto held = Platform::ByteRangeLock::TryAcquire(Profile() + QStringLiteral("/instance.lock"));
    ASSERT_TRUE(held);
    std::atomic<int> attempts = 0;
    const LaunchRequest request = Request({QStringLiteral("again.txt")});
    // No coordinator runs here to prepare the folder of the socket, so the test makes it before
    // the server is created.
    LaunchPipe::MakePrivateFolder(LaunchPipe::SocketFolder(QFileInfo(Profile()).canonicalFilePath()));
    LaunchPipe::Server refusing(SocketPathFor(Profile()));
    // Declared after refusing and the counters: on leaving the test the jthread asks for a stop
    // and joins first, while everything it uses still exists.
    std::jthread server([&](std::stop_token stop) {
        const auto refuse = [&](const LaunchRequest& received, std::stop_token) {
            // Compares the entire request, so a retry that sent only part of it would not be
            // counted.
            if (received == request)
                ++attempts;
            // An error raised by the callback is what reaches the client as a rejection.
            throw Error(ErrorKind::InvalidOperation, QStringLiteral("not now"));
        };
        while (refusing.ServeOne(refuse, stop)) {
        }
    });

    // A refusal is tried again, the whole request each time, for as long as the start may
    // last; the start is stopped at its third pause.
    RequestRecorder unused;
    std::stop_source stop;
    std::atomic<int> retries = 0;
    LaunchPipe::Timings patient = Deadline(10min);
    patient.BeforeRetry = [&] {
        // Attempts and pauses alternate: refused, pause 1, refused, pause 2, refused, pause 3.
        // Stopping in the third pause therefore leaves exactly three attempts.
        if (++retries == 3)
            stop.request_stop();
    };
    Error error = ErrorRaisedBy([&] {
        SingleInstanceCoordinator::Start(Profile(), request, unused.Callback(),
                                         &SingleInstanceCoordinator::AllowSetForegroundWindow, stop.get_token(), patient);
    });
    EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
    EXPECT_EQ(attempts.load(), 3) << "one refused attempt before each pause";

    // Once the deadline has passed, the last refusal is what the start reports.
    attempts = 0;
    // Even with a deadline of zero one attempt is made, so there is a refusal to report.
    error = ErrorRaisedBy([&] {
        SingleInstanceCoordinator::Start(Profile(), request, unused.Callback(),
                                         &SingleInstanceCoordinator::AllowSetForegroundWindow, {}, Deadline(0ms));
    });
    EXPECT_TRUE(error.IsInputOutput());
    EXPECT_EQ(error.Message(), QStringLiteral("The primary instance rejected the launch request."));
    EXPECT_EQ(attempts.load(), 1);
}

// A file where the pipe's folder belongs: the listener cannot make its socket.
QString BlockPipeFolder(const QString& profile)
{
    // The profile must exist first, since canonicalFilePath() returns an empty string for a path
    // that does not.
    QDir().mkpath(profile);
    const QString folder = LaunchPipe::SocketFolder(QFileInfo(profile).canonicalFilePath());
    // The file is closed when the function returns but stays on disk; the caller gets its path so
    // that it can remove it.
    QFile blocker(folder);
    if (!blocker.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot block " << folder.toStdString();
    return folder;
}

TEST_F(SingleInstanceCoordinatorTest, ListenerRecoversAndReportsAFailureAtExit)
{
    const QString blocker = BlockPipeFolder(Profile());
    const QString path = SocketPathFor(Profile());

    RequestRecorder requests;
    // Holding the lock is enough to be primary. A pipe that cannot be opened does not fail the
    // start.
    auto primary = SingleInstanceCoordinator::Start(Profile(), Request({}), requests.Callback());
    ASSERT_TRUE(primary) << "the instance runs without its pipe";
    LaunchPipe::Timings quick;
    quick.ConnectTimeout = 50ms;
    EXPECT_THROW(LaunchPipe::Forward(path, Request({}), {}, {}, quick), Error);

    // Once the place is free, the listener takes it on its next try.
    ASSERT_TRUE(QFile::remove(blocker));
    LaunchPipe::Timings patient;
    // Gives the listener time for its next try, which need not fall right after the blocker is
    // removed.
    patient.ConnectTimeout = 5s;
    LaunchPipe::Forward(path, Request({QStringLiteral("after")}), {}, {}, patient);
    ASSERT_EQ(requests.WaitFor(1, 1s), 1u);
    EXPECT_EQ(requests.Requests()[0].Paths, QStringList{QStringLiteral("after")});
}

TEST_F(SingleInstanceCoordinatorTest, ListenerFailureAtExitIsOneLine)
{
    BlockPipeFolder(Profile());

    RequestRecorder requests;
    auto primary = SingleInstanceCoordinator::Start(Profile(), Request({}), requests.Callback());
    ASSERT_TRUE(primary);
    std::FILE* errors = std::tmpfile();
    // False says that the listener failed, and the reason is written to the given file as a single
    // line.
    EXPECT_FALSE(primary->DisposeAtExit(errors));
    const QString line = Contents(errors);
    EXPECT_TRUE(line.endsWith(u'\n'));
    EXPECT_EQ(line.count(u'\n'), 1) << line.toStdString();
}

// A socket of someone else that listens at the address and never serves.
Platform::UniqueFd Squat(const QString& address)
{
    // Connecting to this socket can succeed without an accept, so a client that chose it would
    // wait for an answer that never comes. The caller keeps the returned descriptor in a variable
    // for as long as the address should stay taken.
    Platform::UniqueFd squatter(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un bound{};
    const socklen_t length = Testing::FillAddress(address, bound);
    if (::bind(squatter.Get(), reinterpret_cast<sockaddr*>(&bound), length) != 0 || ::listen(squatter.Get(), 4) != 0)
        ADD_FAILURE() << "cannot squat " << address.toStdString();
    return squatter;
}

TEST_F(SingleInstanceCoordinatorTest, NamesOthersCouldTakeFirstDoNotStopTheHandOver)
{
    QDir().mkpath(Profile());
    const QString root = QFileInfo(Profile()).canonicalFilePath();
    // Another party was first: on the name anyone could compute from the user id and the
    // profile, and in a pipe folder others could enter, where it left a socket of its own.
    const Platform::UniqueFd onTheComputableName =
        Squat(QStringLiteral("@velkaris/") + QString::number(::geteuid()) + u'/' + LaunchPipe::CreatePipeName(root));
    const QString folder = LaunchPipe::SocketFolder(root);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Set explicitly because the umask may narrow the mode a new folder gets.
    ASSERT_EQ(::chmod(Platform::PathBytes(folder).constData(), 0777), 0);
    const Platform::UniqueFd inTheFolder = Squat(SocketPathFor(Profile()));

    RequestRecorder requests;
    auto primary = SingleInstanceCoordinator::Start(Profile(), Request({}), requests.Callback());
    ASSERT_TRUE(primary);
    struct stat info {};
    ASSERT_EQ(::stat(Platform::PathBytes(folder).constData(), &info), 0);
    // The mask keeps the permission bits together with set-id and sticky bits and drops the file
    // type, so the mode must be exactly 0700 and not the 0777 set above.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << "the folder is the user's alone";
    RequestRecorder unused;
    // Goes through the same address lookup as any later start; reaching the recorder shows that
    // the client found the primary and neither of the two other sockets.
    EXPECT_FALSE(SingleInstanceCoordinator::Start(Profile(), Request({QStringLiteral("opened with.txt")}),
                                                  unused.Callback()));
    ASSERT_EQ(requests.Requests().size(), 1u);
    EXPECT_EQ(requests.Requests()[0].Paths, QStringList{QStringLiteral("opened with.txt")});
    EXPECT_TRUE(primary->DisposeAtExit(nullptr));
}

TEST_F(SingleInstanceCoordinatorTest, PipeFolderThatIsNotTheUsersOwnIsNeverUsed)
{
    const QString elsewhere = m_temp.File(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const struct
    {
        const char* name;
        std::function<bool(const QString& folder)> make;
    } cases[] = {
        {"a link to another folder", [&](const QString& folder) { return QFile::link(elsewhere, folder); }},
        {"a folder of another user",
         [](const QString& folder) {
             // Giving a folder away needs privileges, so for an ordinary user this returns false
             // and the case is passed over.
             return QDir().mkpath(folder) && ::chown(Platform::PathBytes(folder).constData(), 65534, 65534) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case its own profile: "a link to another folder" becomes
        // "a-link-to-another-folder".
        const QString profile = Profile(QString::fromLatin1(c.name).replace(u' ', u'-'));
        ASSERT_TRUE(QDir().mkpath(profile));
        const QString folder = LaunchPipe::SocketFolder(QFileInfo(profile).canonicalFilePath());
        if (!c.make(folder)) {
            // Root is able to prepare both cases, so a failure there is a real one.
            if (::geteuid() == 0)
                ADD_FAILURE() << "cannot prepare the case";
            continue; // only root can give a folder to another user
        }
        RequestRecorder requests;
        auto primary = SingleInstanceCoordinator::Start(profile, Request({}), requests.Callback());
        ASSERT_TRUE(primary) << "the instance runs without its pipe";
        // A socket made through the link would have appeared in this folder.
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(SocketPathFor(profile)));
        std::FILE* errors = std::tmpfile();
        EXPECT_FALSE(primary->DisposeAtExit(errors)) << "the listener never served";
        std::fclose(errors);
    }
}

TEST_F(SingleInstanceCoordinatorTest, CancellationStopsTheStart)
{
    RequestRecorder requests;
    std::stop_source stopped;
    stopped.request_stop();
    Error error = ErrorRaisedBy([&] {
        SingleInstanceCoordinator::Start(Profile(), Request({}), requests.Callback(), stopped.get_token());
    });
    EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
    // The lock taken here is a temporary that ends with the statement, which is why the test can
    // take it again below.
    EXPECT_TRUE(Platform::ByteRangeLock::TryAcquire(Profile() + QStringLiteral("/instance.lock"))) << "no lock kept";

    // Stopped while waiting for a primary instance that never listens: in the pause between
    // attempts, and in an attempt's wait for the pipe. Both waits are far longer than any run
    // of the tests, so a wait the token does not end never returns.
    const auto held = Platform::ByteRangeLock::TryAcquire(Profile() + QStringLiteral("/instance.lock"));
    ASSERT_TRUE(held);
    for (const bool inThePause : {true, false}) {
        SCOPED_TRACE(inThePause ? "in the pause" : "waiting for the pipe");
        std::stop_source source;
        OnceSignal waiting;
        LaunchPipe::Timings waits = Deadline(1h);
        if (inThePause) {
            // With no time to connect, the attempt fails at once and the start goes into its
            // pause, where BeforeRetry wakes the stopper.
            waits.Pause = 1h;
            waits.ConnectTimeout = 0ms;
            waits.BeforeRetry = [&] { waiting.Set(); };
        } else {
            waits.ConnectTimeout = 1h;
            waiting.Set(); // the first attempt waits at once; the token may fire before or during it
        }
        // Joined at the end of each round, before waiting and source go away. The join returns
        // only once the signal has been set.
        std::jthread stopper([&] {
            waiting.Wait();
            source.request_stop();
        });
        error = ErrorRaisedBy([&] {
            SingleInstanceCoordinator::Start(Profile(), Request({}), requests.Callback(),
                                             &SingleInstanceCoordinator::AllowSetForegroundWindow, source.get_token(), waits);
        });
        waiting.Set(); // a start that ended without pausing lets the stopper go
        EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
    }
}

} // namespace
} // namespace Velkaris::Demo
