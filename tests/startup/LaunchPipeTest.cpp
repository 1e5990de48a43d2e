/*
 * Exercises the launch pipe from both ends: the real server and Forward against each other, and
 * each against a hand-written peer that sends raw bytes or answers wrongly. A message is a
 * four-byte big-endian length and a JSON envelope; the answer is one byte, 1 for accepted and 0
 * for refused. ServedPipe runs the server on a background thread, which hands accepted requests to
 * a RequestRecorder. The recorder is therefore declared before the ServedPipe, so that it outlives
 * the thread. The last tests fork a peer with another user id and are skipped without root.
 */
#include "LaunchTestSupport.h"
#include "common/ErrorTesting.h"
#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "startup/LaunchEnvelope.h"
#include "startup/LaunchPipe.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Velkaris::Demo {
using Velkaris::Testing::ErrorRaisedBy;
namespace {

using namespace std::chrono_literals;
using Platform::Error;
using Platform::ErrorKind;
using Testing::Frame;
using Testing::LengthPrefix;
using Testing::RawClient;
using Testing::RequestRecorder;
using Testing::TempFolder;
using Clock = std::chrono::steady_clock;

LaunchRequest Valid(const QString& path = QStringLiteral("a.txt"))
{
    return LaunchRequest(QStringLiteral("/home/u"), QStringList{path}, true);
}

// A listening launch pipe served on its own thread until the test ends.
class ServedPipe
{
public:
    // Listen runs on the caller's thread before the server thread starts, so a client can connect
    // as soon as the constructor returns. The callback and the timings are captured by value
    // because the thread outlives the parameters.
    ServedPipe(QString path, LaunchPipe::RequestCallback onRequest, LaunchPipe::Timings timings = {})
        : m_server(std::move(path))
    {
        m_server.Listen();
        m_thread = std::jthread([this, onRequest = std::move(onRequest), timings](std::stop_token stop) {
            // ServeOne deals with one connection per call and also returns true after refusing
            // one, so a bad client does not end the loop. The stop token ends it.
            while (m_server.ServeOne(onRequest, stop, timings)) {
            }
        });
    }
    ~ServedPipe()
    {
        // The stop must be requested before the join, or the join would wait for a server that is
        // itself waiting for clients. After the join no callback can run any more.
        m_thread.request_stop();
        m_thread.join();
    }

private:
    // Declared before the thread that uses it: members are constructed in this order and destroyed
    // in reverse.
    LaunchPipe::Server m_server;
    std::jthread m_thread;
};

// A socket bound to the path (a short one), not listening yet.
Platform::UniqueFd BoundSocket(const QString& path)
{
    // The caller owns the socket. Closing it leaves the file at the path, so binding there again
    // needs an unlink first.
    Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, Platform::PathBytes(path).constData());
    // ASSERT macros need a function returning void, so a failed bind is recorded without leaving
    // the function.
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "bind failed";
    return socket;
}

TEST(LaunchPipeTest, PipeNameFollowsTheProfileRoot)
{
    const QString name = LaunchPipe::CreatePipeName(QStringLiteral("/home/u/.local/share/Velkaris/zeth-demo"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Velkaris-[0-9A-F]{32}$")).match(name).hasMatch()) << name.toStdString();
    // The expected name is worked out independently: the first 16 bytes of the SHA-256 digest of
    // the root path, as 32 upper-case hex digits.
    const QByteArray digest = QCryptographicHash::hash("/home/u/.local/share/Velkaris/zeth-demo", QCryptographicHash::Sha256);
    EXPECT_EQ(name, QStringLiteral("Velkaris-") + QString::fromLatin1(digest.left(16).toHex().toUpper()));

    const QString base = QStringLiteral("/p/a");
    // Trailing slashes, one or several, do not change the folder meant, so they must not change
    // the name; otherwise two starts with the same profile would miss each other.
    EXPECT_EQ(LaunchPipe::CreatePipeName(base + u'/'), LaunchPipe::CreatePipeName(base));
    EXPECT_EQ(LaunchPipe::CreatePipeName(base + QStringLiteral("//")), LaunchPipe::CreatePipeName(base));
    // On this system these are other folders, so other instances.
    EXPECT_NE(LaunchPipe::CreatePipeName(QStringLiteral("/p/A")), LaunchPipe::CreatePipeName(base));
    // A backslash is an ordinary file name character here, so it is not trimmed like a slash.
    EXPECT_NE(LaunchPipe::CreatePipeName(base + u'\\'), LaunchPipe::CreatePipeName(base));
    EXPECT_NE(LaunchPipe::CreatePipeName(QStringLiteral("/p/b")), LaunchPipe::CreatePipeName(base));
}

TEST(LaunchPipeTest, SocketAddressIsAFileInTheProfilesOwnFolder)
{
    const QString root = QStringLiteral("/home/u/.local/share/Velkaris/zeth-demo");
    const QString address = LaunchPipe::SocketAddress(root);
    EXPECT_EQ(address, root + QStringLiteral("/launch/pipe"));
    EXPECT_EQ(LaunchPipe::SocketFolder(root), root + QStringLiteral("/launch"));
    EXPECT_EQ(LaunchPipe::SocketAddress(root + u'/'), address);
    // Nothing of the environment takes part: the same inputs give the same name whatever
    // the runtime folder says.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/elsewhere");
    EXPECT_EQ(LaunchPipe::SocketAddress(root), address);
    // The environment belongs to the whole process, so the override must not reach later tests.
    qputenv("XDG_RUNTIME_DIR", saved);

    EXPECT_NE(LaunchPipe::SocketAddress(root + QStringLiteral("-b")), address) << "another profile";
}

TEST(LaunchPipeTest, AbstractAddressesServeAndLeaveNoFile)
{
    TempFolder temp;
    // The leading @ marks a Linux abstract address, which exists in the kernel and not in the file
    // system. Such names are shared across the network namespace, so the process id and a name
    // made from the fresh temp folder keep parallel runs apart.
    const QString address = QStringLiteral("@velkaris-test/") + QString::number(::getpid()) + u'/'
        + LaunchPipe::CreatePipeName(temp.Path());
    RequestRecorder recorder;
    {
        ServedPipe served(address, recorder.Callback());
        EXPECT_TRUE(Testing::IsListening(address));
        LaunchPipe::Forward(address, Valid(), {}, {});
        // Read without waiting: the request is expected to be recorded by the time Forward
        // returns.
        EXPECT_EQ(recorder.Requests().size(), 1u);
    }
    EXPECT_FALSE(Testing::IsListening(address)) << "the name goes with the listener";
    EXPECT_TRUE(QDir(temp.Path()).isEmpty());
}

TEST(LaunchPipeTest, ServerRefusesBadFramesWithoutWaitingAndGoesOn)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("pipe"));
    RequestRecorder recorder;
    // A server that waited for a payload after a bad length would answer only after this.
    LaunchPipe::Timings patient;
    // The clients below wait 10 s for an answer, so a server that went on reading for 20 s would
    // fail the test, not merely slow it down.
    patient.ServerReadTimeout = 20s;
    ServedPipe served(path, recorder.Callback(), patient);

    const QByteArray good = LaunchEnvelope(1, Valid()).Encode();
    QStringList tooMany;
    for (int i = 0; i < 513; ++i)
        tooMany.append(QStringLiteral("f"));
    // The length rows send a prefix and nothing more, so they must be refused on those four bytes
    // alone. 262,145 is one above the largest accepted envelope, and 2^32-1 would turn into -1 in
    // a signed 32-bit integer. The other refused rows have a correct length and fail on their
    // content. The valid row comes last to show that the same server still works.
    const struct {
        const char* name;
        QByteArray bytes;
        int acknowledgement;
    } cases[] = {
        {"length 0", LengthPrefix(0), 0},
        {"length 262,145", LengthPrefix(262'145), 0},
        {"length 2^32-1", LengthPrefix(0xFFFF'FFFFu), 0},
        {"JSON null", Frame("null"), 0},
        {"malformed JSON", Frame("{\"version\":1,"), 0},
        {"JSON of the wrong shape", Frame("[1,2]"), 0},
        {"version 2", Frame(LaunchEnvelope(2, Valid()).Encode()), 0},
        {"no version", Frame(R"({"request":{"workingDirectory":"/w","paths":[],"activate":true}})"), 0},
        {"no request", Frame(R"({"version":1})"), 0},
        {"relative working directory", Frame(LaunchEnvelope(1, LaunchRequest(QStringLiteral("w"), QStringList{}, true)).Encode()), 0},
        {"513 paths", Frame(LaunchEnvelope(1, LaunchRequest(QStringLiteral("/w"), tooMany, true)).Encode()), 0},
        {"valid after all that", Frame(good), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own connection, as a connection carries one message and one answer.
        RawClient client(path);
        client.Send(c.bytes);
        EXPECT_EQ(client.ReadByte(10s), c.acknowledgement);
        EXPECT_EQ(client.ReadByte(10s), -1) << "the server closes after its answer";
    }
    // The single recorded request is the last row's, so no refused message reached the callback.
    // ASSERT protects the indexing that follows.
    ASSERT_EQ(recorder.Requests().size(), 1u);
    EXPECT_EQ(recorder.Requests()[0], Valid());
}

TEST(LaunchPipeTest, RequestOfAClientThatGaveUpIsDropped)
{
    TempFolder temp;
    LaunchPipe::Server server(temp.File(QStringLiteral("pipe")));
    // After Listen the kernel completes connections and keeps the bytes sent, although nobody has
    // accepted yet. The client can thus come and go before ServeOne runs, with no thread or sleep
    // needed to get that order.
    server.Listen();
    {
        RawClient gone(server.SocketPath());
        gone.Send(Frame(LaunchEnvelope(1, Valid()).Encode()));
    } // closed before the server came to it, as after a client's exchange time-out
    RequestRecorder recorder;
    // A dropped request still returns true, so a serving loop would carry on. The default stop
    // token can never be triggered.
    EXPECT_TRUE(server.ServeOne(recorder.Callback(), {}));
    EXPECT_TRUE(recorder.Requests().empty()) << "it sends its request again; queuing this one would open it twice";
}

TEST(LaunchPipeTest, SilentClientIsCutAfterTheReadTimeOut)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("pipe"));
    RequestRecorder recorder;
    ServedPipe served(path, recorder.Callback());

    // Sends nothing at all, not even the length prefix.
    RawClient silent(path);
    const auto started = Clock::now();
    EXPECT_EQ(silent.ReadByte(30s), 0) << "refused, not left waiting";
    // Load only lengthens the wait, so this floor cannot fail on a busy machine; it shows the
    // client was given its whole read time-out.
    EXPECT_GE(Clock::now() - started, 650ms);

    // The next client is served normally.
    LaunchPipe::Forward(path, Valid(), {}, {});
    EXPECT_EQ(recorder.Requests().size(), 1u);
}

TEST(LaunchPipeTest, PartialRequestIsCutAtTheSameDeadline)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("pipe"));
    RequestRecorder recorder;
    LaunchPipe::Timings quick;
    quick.ServerReadTimeout = 100ms;
    ServedPipe served(path, recorder.Callback(), quick);

    RawClient client(path);
    // The prefix promises 10 bytes but only 4 follow, so the length is acceptable and the server
    // is left short of 6 bytes. It must give up after its 100 ms, well within the 2 s the client
    // waits.
    client.Send(LengthPrefix(10) + QByteArray("{\"ve"));
    EXPECT_EQ(client.ReadByte(2s), 0);
    EXPECT_TRUE(recorder.Requests().empty());
}

TEST(LaunchPipeTest, ClientReportsEachWayTheServerFails)
{
    TempFolder temp;
    LaunchPipe::Timings quick;
    // Kept short because some cases wait them out in full: the connect time-out where nobody
    // listens, the exchange time-out where the server stays silent.
    quick.ConnectTimeout = 60ms;
    quick.ExchangeTimeout = 150ms;
    const QString path = temp.File(QStringLiteral("pipe"));

    // Nobody listens: no file, then a file left by an instance that died.
    Error error = ErrorRaisedBy([&] { LaunchPipe::Forward(path, Valid(), {}, {}, quick); });
    EXPECT_EQ(error.Kind(), ErrorKind::TimeOut);
    EXPECT_EQ(error.Message(), QStringLiteral("The primary instance pipe is not ready yet."));
    BoundSocket(path); // closed at once: its file stays, as after a crash
    // A missing file and a file without a listener fail differently in connect, yet the client is
    // expected to report both as not ready.
    error = ErrorRaisedBy([&] { LaunchPipe::Forward(path, Valid(), {}, {}, quick); });
    EXPECT_EQ(error.Kind(), ErrorKind::TimeOut);
    EXPECT_EQ(error.Message(), QStringLiteral("The primary instance pipe is not ready yet."));

    // A server that refuses, answers nonsense, hangs up or never answers.
    const struct {
        // A reply of 2 is reported just like 0, while closing without a byte has its own error
        // kind, so a refusal can be told from a lost server.
        const char* name;
        int reply; // -1: close without a byte, -2: never answer
        ErrorKind kind;
        const char* message;
    } cases[] = {
        {"refusal", 0, ErrorKind::InputOutput, "The primary instance rejected the launch request."},
        {"other byte", 2, ErrorKind::InputOutput, "The primary instance rejected the launch request."},
        {"hang-up", -1, ErrorKind::EndOfStream, "The primary instance closed the launch pipe without an acknowledgement."},
        {"silence", -2, ErrorKind::TimeOut, "The primary instance did not acknowledge the launch request in time."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(Platform::PathBytes(path).constData());
        // Needs the unlink above, because the file of the previous round or of the crash case
        // would make bind fail. Listening starts before the thread so that Forward finds a
        // listener at once.
        const Platform::UniqueFd listener = BoundSocket(path);
        ASSERT_EQ(::listen(listener.Get(), 4), 0);
        // Declared after the listener, so at the end of each round it is joined before the objects
        // it refers to are destroyed.
        std::jthread server([&] {
            Platform::UniqueFd client(::accept(listener.Get(), nullptr, nullptr));
            // The message is read in full before any reply or close. Closing a Unix socket with
            // unread data resets the connection, and the hang-up case would then not look like a
            // plain end of stream.
            unsigned char prefix[4];
            ::recv(client.Get(), prefix, 4, MSG_WAITALL);
            // The two low bytes of the big-endian length are enough here: the envelope of Valid()
            // has 88 bytes, so the prefix is 0, 0, 0, 88 and the result is 0 << 8 | 88 = 88.
            QByteArray payload(qsizetype(prefix[2]) << 8 | prefix[3], '\0');
            ::recv(client.Get(), payload.data(), std::size_t(payload.size()), MSG_WAITALL);
            // For -1 neither branch runs, and the client socket closes as the lambda ends, which
            // is the hang-up.
            if (c.reply >= 0) {
                const char byte = char(c.reply);
                ::send(client.Get(), &byte, 1, MSG_NOSIGNAL);
            } else if (c.reply == -2) {
                // Silent until the client gives up and hangs up itself (a client that never
                // gives up sees the server hang up after a minute instead).
                pollfd hangUp{client.Get(), POLLIN, 0};
                ::poll(&hangUp, 1, 60'000);
            }
        });
        // Only the silent server is to be waited out; an answer, however late on a busy
        // machine, is to be read.
        LaunchPipe::Timings timings = quick;
        if (c.reply != -2)
            timings.ExchangeTimeout = 60s;
        error = ErrorRaisedBy([&] { LaunchPipe::Forward(path, Valid(), {}, {}, timings); });
        EXPECT_EQ(error.Kind(), c.kind);
        EXPECT_EQ(error.Message(), QString::fromLatin1(c.message));
    }
}

TEST(LaunchPipeTest, OversizeEnvelopeIsRefusedBeforeConnecting)
{
    TempFolder temp;
    // Six escaped bytes a letter: 90 paths of 500 letters are 270,000 bytes in the envelope,
    // though every path keeps to the size limit.
    QStringList paths;
    for (int i = 0; i < 90; ++i)
        paths.append(QString(500, QChar(u'ф')));
    const LaunchRequest request(QStringLiteral("/w"), paths, true);
    // Shows that the request itself is valid, so the refusal below can only come from the encoded
    // size.
    ASSERT_NO_THROW(request.Validate());
    // Nobody listens at this path, so a client that connected before checking the size would
    // report a time-out and not InvalidData.
    const Error error = ErrorRaisedBy([&] { LaunchPipe::Forward(temp.File(QStringLiteral("none")), request, {}, {}); });
    EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
    EXPECT_EQ(error.Message(), QStringLiteral("The launch request exceeds the supported message size."));
}

TEST(LaunchPipeTest, LargestEnvelopePassesAndOneByteMoreDoesNot)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("pipe"));
    RequestRecorder recorder;
    ServedPipe served(path, recorder.Callback());

    // Encodes a starting request, measures it and pads the last path to the wanted size. Letters a
    // and b take one byte each in JSON, so every added letter adds exactly one byte. The start
    // encodes to 256,103 bytes, so a size of 262,144 needs 6,041 more letters. A size below the
    // start cannot be reached.
    const auto requestOfSize = [](qsizetype size) {
        QStringList paths;
        for (int i = 0; i < 8; ++i)
            paths.append(QString(32'000, QChar(u'a')));
        paths.append(QStringLiteral("b"));
        LaunchRequest request(QStringLiteral("/w"), paths, true);
        const qsizetype missing = size - LaunchEnvelope(1, request).Encode().size();
        request.Paths->last().append(QString(missing, QChar(u'b')));
        return request;
    };
    const LaunchRequest largest = requestOfSize(262'144);
    // Checks the helper as well: the limit is only tested if the envelope has exactly this size.
    ASSERT_EQ(LaunchEnvelope(1, largest).Encode().size(), 262'144);
    LaunchPipe::Forward(path, largest, {}, {});
    ASSERT_EQ(recorder.WaitFor(1, 1s), 1u);
    EXPECT_EQ(recorder.Requests()[0], largest);

    const Error error = ErrorRaisedBy([&] { LaunchPipe::Forward(path, requestOfSize(262'145), {}, {}); });
    EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
}

TEST(LaunchPipeTest, LongSocketPathsWork)
{
    TempFolder temp;
    QString folder = temp.Path();
    // A Unix socket address on Linux has room for 108 bytes, so this path does not fit in
    // directly. The folder reaches at least 150 characters and the file name adds 42, and both
    // server and client have to cope with it.
    while (folder.size() < 150)
        folder += QStringLiteral("/a-rather-long-folder-name");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/Velkaris-0123456789ABCDEF0123456789ABCDEF");
    RequestRecorder recorder;
    {
        ServedPipe served(path, recorder.Callback());
        LaunchPipe::Forward(path, Valid(), {}, {});
        EXPECT_EQ(recorder.Requests().size(), 1u);
    }
    EXPECT_FALSE(QFileInfo::exists(path)) << "the socket file goes with the listener";
}

TEST(LaunchPipeTest, ForegroundIsGrantedToTheServerOnlyWhenActivating)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("pipe"));
    RequestRecorder recorder;
    ServedPipe served(path, recorder.Callback());
    std::vector<pid_t> granted;
    const LaunchPipe::ForegroundGrant grant = [&](pid_t pid) {
        granted.push_back(pid);
        // Thrown after the call is recorded, so the test sees both that the grant was asked for
        // and that its failure does not stop the request. The return below is never reached but
        // gives the lambda its bool result.
        throw std::runtime_error("a failing grant is ignored");
        return true;
    };
    LaunchPipe::Forward(path, LaunchRequest(QStringLiteral("/w"), QStringList{}, false), grant, {});
    EXPECT_TRUE(granted.empty());
    LaunchPipe::Forward(path, LaunchRequest(QStringLiteral("/w"), QStringList{}, true), grant, {});
    // The server runs on a thread of this process, so the process id handed to the grant is our
    // own.
    EXPECT_EQ(granted, std::vector<pid_t>{::getpid()});
    EXPECT_EQ(recorder.Requests().size(), 2u);
}

// --- Peers of another user (needs root to become one) -----------------------------------

constexpr uid_t Nobody = 65534;

// Provides a folder that two users can reach and a way to run code as the second one. A skip in
// SetUp keeps the test body from running, but TearDown still runs.
class OtherUserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run a peer as another user";
        // A writable array, because mkdtemp puts the chosen name in place of the X characters.
        char pattern[] = "/tmp/velkaris-peer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = QString::fromLatin1(pattern);
        ::chmod(pattern, 0777); // both users reach the socket; only the credential check refuses
        m_path = m_folder + QStringLiteral("/pipe");
    }
    void TearDown() override
    {
        // Empty when SetUp was skipped. A QDir with an empty path means the current directory,
        // which must not be removed.
        if (!m_folder.isEmpty())
            QDir(m_folder).removeRecursively();
    }

    // Runs `body` in a forked child as another user; returns its exit code (77: cannot switch).
    template <typename Body>
    int AsOtherUser(Body body)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The group has to change first: once the user id is no longer root, setgid would be
            // refused. The child leaves through _exit so that it runs none of the parent's
            // destructors or exit handlers.
            if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                ::_exit(77);
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    QString m_folder;
    QString m_path;
};

TEST_F(OtherUserTest, ServerRefusesAClientOfAnotherUser)
{
    RequestRecorder recorder;
    // The chmod that follows is needed because connecting takes write permission on the socket
    // file. Without it the child could fail in connect and never get as far as the credential
    // check.
    ServedPipe served(m_path, recorder.Callback());
    ::chmod(Platform::PathBytes(m_path).constData(), 0777);
    // Frame and path are prepared before the fork. The server thread is not copied into the child,
    // but a lock it held at that moment would stay locked there, so the child keeps to plain
    // system calls.
    const QByteArray frame = Frame(LaunchEnvelope(1, Valid()).Encode());
    const QByteArray path = Platform::PathBytes(m_path);
    const int code = AsOtherUser([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.constData());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 10;
        ::send(fd, frame.constData(), std::size_t(frame.size()), MSG_NOSIGNAL);
        unsigned char acknowledgement = 9;
        // The exit code carries the result: 10 for no connection, 11 for no answer, otherwise the
        // byte received. A 0 therefore proves that a refusal really arrived.
        return ::recv(fd, &acknowledgement, 1, 0) == 1 ? int(acknowledgement) : 11;
    });
    if (code == 77)
        GTEST_SKIP() << "cannot switch to another user here";
    EXPECT_EQ(code, 0) << "refused with 0";
    EXPECT_TRUE(recorder.Requests().empty());
}

TEST_F(OtherUserTest, ClientRefusesAServerOfAnotherUser)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const QByteArray path = Platform::PathBytes(m_path);
    // AsOtherUser does not fit here, as it waits for the child to end, while this child must go on
    // listening as the parent connects.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(77);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.constData());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
            ::_exit(10);
        // Tells the parent that bind and listen are done, so it need not guess with a sleep.
        [[maybe_unused]] const auto written = ::write(ready[1], "r", 1);
        ::sleep(5); // killed before
        ::_exit(0);
    }
    ::close(ready[1]);
    char signal = 0;
    // The parent has closed its own write end, so a child that exits early gives end of file and a
    // result of 0, not an endless wait.
    const bool listening = ::read(ready[0], &signal, 1) == 1;
    ::close(ready[0]);
    if (listening) {
        // The child never accepts or answers; the connection just waits in its backlog. The
        // refusal must therefore come from the client's own check of who is listening.
        const Error error = ErrorRaisedBy([&] { LaunchPipe::Forward(m_path, Valid(), {}, {}); });
        EXPECT_EQ(error.Kind(), ErrorKind::AccessDenied);
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Канал запуска занят программой другого пользователя. Файлы не переданы."));
    }
    ::kill(pid, SIGKILL);
    // Reaps the child, whether it was killed or had already exited.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // GTEST_SKIP returns from the test, so it stands after the child has been cleaned up.
    if (!listening)
        GTEST_SKIP() << "cannot run a listener as another user here";
}

} // namespace
} // namespace Velkaris::Demo
