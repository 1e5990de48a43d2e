/*
 * Sends shell commands to a separate worker process and checks what comes back, on the asking side
 * and on the worker's. RunCommand starts a request with a chosen launcher and gathers exit code,
 * error and output in an Outcome. The default launcher is /usr/bin/env, which simply runs the
 * program named after it, so these tests need no administrator rights; other launchers play
 * refusals and failures. Some tests skip the request and give the worker its arguments directly,
 * in this process or in a child.
 */
#include "WorkerProcess.h"

#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "storage/RecentFileEntry.h"
#include "tools/ElevatedShellCommand.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace Velkaris::Testing {
namespace {

namespace Elevated = Demo::Tools::ElevatedShellCommand;
using Demo::ShellKind;
using Demo::Platform::Error;
using Demo::Platform::ErrorKind;

// What one request gave: its result or the error it failed with, and the output in chunks.
struct Outcome
{
    // A finished command sets Result and a failed request sets Failure and Message. When the
    // elevator was declined, both Result and Failure stay empty.
    std::optional<int> Result;
    std::optional<ErrorKind> Failure;
    QString Message;
    QStringList Chunks;
    QString Output() const { return Chunks.join(QString()); }
};

Elevated::Launch TestLaunch(QStringList elevator = {QStringLiteral("/usr/bin/env")})
{
    // The elevator list is a program with its leading arguments, and the tests vary only this
    // part. The program to elevate stays the test worker.
    Elevated::Launch launch;
    launch.Elevator = std::move(elevator);
    launch.Program = QString::fromLocal8Bit(WorkerPath());
    return launch;
}

Outcome RunCommand(const QString& command, Elevated::Launch launch = TestLaunch())
{
    Outcome outcome;
    // The request's failures are caught inside: a task that throws would never finish waiting.
    auto request = [&]() -> QCoro::Task<> {
        try {
            Elevated::OutputSink sink = [&outcome](QString chunk) -> QCoro::Task<> {
                outcome.Chunks.append(chunk);
                co_return;
            };
            // A default stop token can never be asked to stop, so a request made here ends only by
            // finishing or failing.
            outcome.Result = co_await Elevated::RunAsync(ShellKind::Cmd, command, sink, std::stop_token(), launch);
        } catch (const Error& error) {
            outcome.Failure = error.Kind();
            outcome.Message = error.Message();
        }
    };
    // Blocks until the request is over. The coroutine and the sink refer to this function's
    // locals, so returning earlier would leave them with dangling references.
    QCoro::waitFor(request());
    return outcome;
}

TEST(ElevatedShellCommand, CommandsUpTo3072BytesAreValid)
{
    // The limit counts UTF-8 bytes, not characters: 1,536 letters "ж" of two bytes make exactly
    // 3,072 and pass, while 1,537 make 3,074 and fail. Blank text, empty text and text with a NUL
    // character are refused at any length.
    const std::pair<QString, bool> cases[] = {
        {QString(3072, u'a'), true},
        {QString(3073, u'a'), false},
        {QString(1536, u'ж'), true},
        {QString(1537, u'ж'), false},
        {QStringLiteral("   \t "), false},
        {QString(), false},
        {QStringLiteral("echo a") + QChar(u'\0'), false},
        {QStringLiteral("echo ok"), true},
    };
    for (const auto& [command, valid] : cases)
        EXPECT_EQ(Elevated::IsValidCommand(command), valid) << command.size() << " characters";
    try {
        // Half of a surrogate pair has no UTF-8 form and so no byte count. The check throws for it
        // instead of answering false, and the next line is reached only if it did not.
        Elevated::IsValidCommand(QStringLiteral("echo ") + QChar(0xD800));
        ADD_FAILURE() << "an unpaired surrogate cannot be counted";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
    }
}

TEST(ElevatedShellCommand, WorkerRefusesMalformedArgumentsWithoutConnecting)
{
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString s = QString::fromLatin1(Elevated::Switch);
    // A well-formed call has the switch, the server's process id, 32 lowercase hexadecimal digits,
    // the shell's name and the command's size in bytes. The cases depart from that form: a missing
    // or extra argument, a name in other case, a sign or space before a number, zero, an
    // identifier with dashes, a wrong digit or a missing one. 4294967296 is one more than 32 bits
    // can hold, and 3073 is one over the command limit.
    const QStringList cases[] = {
        {s},
        {s, QStringLiteral("42"), id, QStringLiteral("cmd")},
        {s, QStringLiteral("42"), id, QStringLiteral("cmd"), QStringLiteral("5"), QStringLiteral("x")},
        {s, QStringLiteral("42"), id, QStringLiteral("CMD"), QStringLiteral("5")},
        {s, QStringLiteral("42"), id, QStringLiteral("Powershell"), QStringLiteral("5")},
        {s, QStringLiteral("+42"), id, QStringLiteral("cmd"), QStringLiteral("5")},
        {s, QStringLiteral(" 42"), id, QStringLiteral("cmd"), QStringLiteral("5")},
        {s, QStringLiteral("0"), id, QStringLiteral("cmd"), QStringLiteral("5")},
        {s, QStringLiteral("4294967296"), id, QStringLiteral("cmd"), QStringLiteral("5")},
        {s, QStringLiteral("42"), id.left(31), QStringLiteral("cmd"), QStringLiteral("5")},
        {s, QStringLiteral("42"), QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"), QStringLiteral("cmd"), QStringLiteral("5")},
        {s, QStringLiteral("42"), QStringLiteral("0123456789abcdef0123456789abcdeg"), QStringLiteral("cmd"), QStringLiteral("5")},
        {s, QStringLiteral("42"), id, QStringLiteral("cmd"), QStringLiteral("0")},
        {s, QStringLiteral("42"), id, QStringLiteral("cmd"), QStringLiteral("3073")},
        {s, QStringLiteral("42"), id, QStringLiteral("cmd"), QStringLiteral("+5")},
    };
    // A result of WorkerFailure, not an empty one, shows that the switch was recognised and the
    // call then refused.
    for (const QStringList& arguments : cases)
        EXPECT_EQ(Elevated::TryRunWorker(arguments), std::optional<int>(Elevated::WorkerFailure)) << arguments.join(u' ').toStdString();
    // An empty result means that this is not a worker call at all: no arguments, the switch not in
    // first place, or the switch in other case.
    EXPECT_EQ(Elevated::TryRunWorker({}), std::nullopt);
    EXPECT_EQ(Elevated::TryRunWorker({QStringLiteral("a.txt"), s}), std::nullopt);
    EXPECT_EQ(Elevated::TryRunWorker({s.toUpper(), QStringLiteral("42")}), std::nullopt);
}

TEST(ElevatedShellCommand, RoundTripThroughTheLauncher)
{
    // Writes to both output streams and ends with a code of its own, so one run covers non-ASCII
    // text, standard error and the exit code. Only the presence of each text is checked, since the
    // order between the two streams is not fixed.
    const Outcome outcome = RunCommand(QStringLiteral("echo 'привет'; echo oops >&2; exit 7"));
    ASSERT_FALSE(outcome.Failure) << outcome.Message.toStdString();
    EXPECT_EQ(outcome.Result, std::optional<int>(7));
    EXPECT_TRUE(outcome.Output().contains(QStringLiteral("привет\n"))) << outcome.Output().toStdString();
    EXPECT_TRUE(outcome.Output().contains(QStringLiteral("oops\n"))) << outcome.Output().toStdString();
}

TEST(ElevatedShellCommand, LengthLimitHoldsOnBothSides)
{
    // ":" ignores its arguments: the whole command is one line of 3,072 bytes.
    const Outcome largest = RunCommand(QStringLiteral(": ") + QString(3070, u'x'));
    EXPECT_FALSE(largest.Failure) << largest.Message.toStdString();
    EXPECT_EQ(largest.Result, std::optional<int>(0));
    // Two characters and 3,071 more make 3,073 bytes, the smallest size that must be refused.
    const Outcome over = RunCommand(QStringLiteral(": ") + QString(3071, u'x'));
    EXPECT_EQ(over.Failure, std::optional<ErrorKind>(ErrorKind::Argument));
    EXPECT_EQ(over.Message, QStringLiteral("Введите команду размером до 3072 байт."));
}

TEST(ElevatedShellCommand, WhatTheElevatorSaysIsToldInRussian)
{
    // With `sh -c`, the word after the script becomes $0, and whatever the launch adds after it
    // becomes further parameters that the script never looks at. The shell therefore just ends
    // with the given code and never starts the worker.
    const auto exitingWith = [](const char* code) {
        return TestLaunch({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exit ") + QLatin1String(code),
                           QStringLiteral("elevator")});
    };
    struct Case
    {
        const char* Name;
        Elevated::Launch Launch;
        std::optional<QString> Message; // nothing: declined, no value and no error
    };
    // Code 126 counts as the user declining and 127 as a missing agent, while an ordinary failure
    // code is reported as a process that never connected. A launcher that cannot be found gives
    // the same message whether it was named or given by path.
    const Case cases[] = {
        {"declined", exitingWith("126"), std::nullopt},
        {"no authentication agent", exitingWith("127"), Elevated::MissingAgentText},
        {"ended without connecting", exitingWith("1"),
         QStringLiteral("Повышенный процесс не подключился для передачи вывода.")},
        {"not installed, by name", TestLaunch({QStringLiteral("velkaris-no-such-elevator")}), Elevated::MissingElevatorText},
        {"not installed, by path", TestLaunch({QStringLiteral("/nonexistent/pkexec")}), Elevated::MissingElevatorText},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        const Outcome outcome = RunCommand(QStringLiteral("echo never"), test.Launch);
        EXPECT_TRUE(outcome.Chunks.isEmpty());
        // Declining is not an error, so neither an error nor an exit code may be present.
        if (!test.Message) {
            EXPECT_FALSE(outcome.Failure) << outcome.Message.toStdString();
            EXPECT_EQ(outcome.Result, std::nullopt);
            continue;
        }
        EXPECT_EQ(outcome.Failure, std::optional<ErrorKind>(ErrorKind::InputOutput));
        EXPECT_EQ(outcome.Message, *test.Message);
    }
    // The loop compares messages with these same constants and would not notice a change in their
    // wording, so the wording is checked here.
    EXPECT_TRUE(Elevated::MissingAgentText.contains(QStringLiteral("агент аутентификации")));
    EXPECT_EQ(Elevated::MissingElevatorText, QStringLiteral("Для запуска от администратора нужен pkexec (пакет polkit)."));
}

TEST(ElevatedShellCommand, AForeignClientIsRefused)
{
    // The worker program takes the elevator's place, with a switch of its own. The request must
    // fail because of who connected, not for want of a connection.
    const Outcome outcome = RunCommand(QStringLiteral("echo never"),
                                TestLaunch({QString::fromLocal8Bit(WorkerPath()), QStringLiteral("--foreign-elevator")}));
    EXPECT_EQ(outcome.Failure, std::optional<ErrorKind>(ErrorKind::InputOutput));
    EXPECT_EQ(outcome.Message, QStringLiteral("Подключился неизвестный процесс."));
}

TEST(ElevatedShellCommand, AWorkerFacingAnotherServerRunsNothing)
{
    TempFolder folder;
    // The command's only effect is to create this file, so its absence at the end shows that the
    // command never ran.
    const QString marker = folder.File(QStringLiteral("ran"));
    const QByteArray command = "touch '" + marker.toLocal8Bit() + "'";
    // The Id128 form is 32 hexadecimal digits without braces or dashes, as the worker's argument
    // check demands. The socket's name must carry the same digits.
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    const std::string name = "velkaris-elevated-" + id.toStdString();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The name starts at the second byte and the first stays zero, which puts the socket in
    // Linux's abstract namespace, with no file to remove. In that namespace every byte within the
    // given length belongs to the name, so the length must be exact: 2 + 1 + 50 = 53 bytes here,
    // not the size of the structure.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), socklen_t(sizeof(sa_family_t) + 1 + name.size())), 0);
    // Must come before the worker starts, or its connection attempt could find nobody listening.
    ASSERT_EQ(::listen(listener, 1), 0);

    // This test process is the server, but the worker is told another process is.
    WorkerProcess worker({Elevated::Switch, "1", id.toStdString(), "cmd", std::to_string(command.size())});
    const int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    // The worker may have hung up already, so the result is ignored, and MSG_NOSIGNAL keeps a
    // broken connection from ending the test program with SIGPIPE.
    [[maybe_unused]] const auto sent = ::send(connection, command.constData(), std::size_t(command.size()), MSG_NOSIGNAL);
    EXPECT_EQ(worker.Wait(), Elevated::WorkerFailure);
    EXPECT_FALSE(QFile::exists(marker));
    ::close(connection);
    ::close(listener);
}

TEST(ElevatedShellCommand, StreamsNeverMixInsideALine)
{
    const Outcome outcome = RunCommand(QStringLiteral(
        "i=0; while [ $i -lt 300 ]; do i=$((i+1)); echo \"out-$i-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"; "
        "echo \"err-$i-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\" >&2; done"));
    ASSERT_FALSE(outcome.Failure) << outcome.Message.toStdString();
    const QStringList lines = outcome.Output().split(u'\n', Qt::SkipEmptyParts);
    // 300 rounds with one line to each stream. A lost line or a break inside a line would change
    // this number.
    EXPECT_EQ(lines.size(), 600);
    for (const QString& line : lines) {
        // The two kinds of line end in different letters, so a line that begins with "out-" and
        // ends in "b" fits neither test and is caught as a mixture.
        const bool out = line.startsWith(QStringLiteral("out-")) && line.endsWith(QString(40, u'a'));
        const bool err = line.startsWith(QStringLiteral("err-")) && line.endsWith(QString(44, u'b'));
        ASSERT_TRUE(out || err) << line.toStdString();
    }
}

TEST(ElevatedShellCommand, NoProcessShowsTheCommandInItsArguments)
{
    // Random, so that a match can only come from this test's command.
    const QString marker = QStringLiteral("marker-") + QUuid::createUuid().toString(QUuid::Id128);
    std::atomic<bool> running {true};
    std::atomic<int> seen {0};
    std::atomic<int> scans {0};
    std::thread scanner([&] {
        while (running) {
            DIR* proc = ::opendir("/proc");
            while (const dirent* item = ::readdir(proc)) {
                // A process may end while it is read: its arguments then read as nothing.
                std::string text;
                // Entries of /proc that are not processes have no such file; the open fails and
                // the text stays empty.
                const int fd = ::open((std::string("/proc/") + item->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    char block[4096];
                    ssize_t got = 0;
                    while ((got = ::read(fd, block, sizeof block)) > 0)
                        text.append(block, std::size_t(got));
                    ::close(fd);
                }
                // The arguments in cmdline are separated by NUL bytes. The text is kept with its
                // length, so the search runs past them to the later arguments.
                if (text.find(marker.toStdString()) != std::string::npos)
                    ++seen;
            }
            ::closedir(proc);
            ++scans;
        }
    });
    // The pause keeps the command alive for at least 0.6 seconds, time for the scanner to pass
    // over it while it runs.
    const Outcome outcome = RunCommand(QStringLiteral("sleep 0.6; echo ") + marker);
    // Has to be cleared before the join, since the scanner loops until then.
    running = false;
    scanner.join();
    EXPECT_EQ(outcome.Result, std::optional<int>(0));
    EXPECT_TRUE(outcome.Output().contains(marker));
    // Finding nothing proves something only if the scanner really ran, so more than one full pass
    // is required.
    EXPECT_GT(scans.load(), 1);
    EXPECT_EQ(seen.load(), 0);
}

} // namespace
} // namespace Velkaris::Testing
