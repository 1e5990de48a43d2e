/*
 * Runs the console reading worker, mostly as a real process, and checks its exit codes and the
 * frames it writes to its output. HostedShell starts a terminal host with a shell inside; the
 * shell's process id tells the worker what to watch, and the shared environment lets it find the
 * host's socket. A test therefore starts the host, asks for the id and only then starts the
 * worker. ParseFrames turns the output collected so far into rows.
 */
#include "WorkerProcess.h"

#include "common/TestSupport.h"
#include "tools/ConsoleCapture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace Velkaris::Testing {
namespace {

using Demo::Tools::ConsoleCapture;

// Compared with the worker's whole output, so no frame may come before it and the line end counts.
const std::string AttachFailure = "Не удалось подключиться к консоли процесса.\r\n";

// No result means that the arguments are not a worker call at all, as with the switch in capitals.
// Once the exact switch comes first, anything but one valid process id gives exit code 1.
TEST(ConsoleCaptureWorker, RefusesBadArgumentsSilently)
{
    struct Case
    {
        QStringList Arguments;
        std::optional<int> Result;
    };
    // TryRunWorker runs inside this test process, so this is the caller's own id, which it must
    // refuse. Among the other cases, 2147483648 is one above the largest 32-bit signed integer.
    const QString own = QString::number(::getpid());
    const Case cases[] = {
        {{}, std::nullopt},
        {{QStringLiteral("a.txt")}, std::nullopt},
        {{QStringLiteral("--READ-CONSOLE-BUFFER"), QStringLiteral("5")}, std::nullopt},
        {{QStringLiteral("--read-console-buffer")}, 1},
        {{QStringLiteral("--read-console-buffer"), QStringLiteral("5"), QStringLiteral("6")}, 1},
        {{QStringLiteral("--read-console-buffer"), QStringLiteral("+5")}, 1},
        {{QStringLiteral("--read-console-buffer"), QStringLiteral("-5")}, 1},
        {{QStringLiteral("--read-console-buffer"), QStringLiteral(" 5")}, 1},
        {{QStringLiteral("--read-console-buffer"), QStringLiteral("5 ")}, 1},
        {{QStringLiteral("--read-console-buffer"), QStringLiteral("0")}, 1},
        {{QStringLiteral("--read-console-buffer"), QStringLiteral("2147483648")}, 1},
        {{QStringLiteral("--read-console-buffer"), own}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConsoleCapture::TryRunWorker(c.Arguments), c.Result) << c.Arguments.join(u' ').toStdString();
    // Through the program too: nothing on either stream.
    WorkerProcess worker({"--read-console-buffer", "1", "2"});
    EXPECT_EQ(worker.Wait(), 1);
    EXPECT_EQ(worker.Output(), "");
    EXPECT_EQ(worker.Errors(), "");
}

// The worker is a separate process here, so the test's id is not its own: it passes the argument
// check and fails only at attaching.
TEST(ConsoleCaptureWorker, AProcessOutsideOurTerminalsGivesTheAttachLine)
{
    // A fresh, empty runtime folder keeps any terminal host already running on the machine out of
    // reach.
    TempFolder runtime;
    // This test process runs on no terminal host of ours (whatever terminal it may have).
    WorkerProcess worker({"--read-console-buffer", std::to_string(::getpid())},
                         {"XDG_RUNTIME_DIR=" + runtime.Path().toStdString()});
    EXPECT_EQ(worker.Wait(), 1);
    EXPECT_EQ(worker.Output(), AttachFailure);
}

// The frames of the worker's output so far, as lists of rows; a frame not yet whole is left.
std::vector<std::vector<std::string>> ParseFrames(const std::string& output)
{
    // Parsing starts from the beginning of the output on each call, so a frame left out as
    // incomplete is picked up whole later. With "2", "one" and a "tw" lacking its line end,
    // nothing is returned yet.
    std::vector<std::vector<std::string>> frames;
    std::size_t at = 0;
    // Takes the next line and moves past its line end. When there is none it leaves the position
    // alone and returns false. A zero byte inside a row is kept, since only CR LF ends a line.
    const auto line = [&](std::string& text) {
        const std::size_t end = output.find("\r\n", at);
        if (end == std::string::npos)
            return false;
        text = output.substr(at, end - at);
        at = end + 2;
        return true;
    };
    for (;;) {
        std::string count;
        if (!line(count))
            break;
        EXPECT_FALSE(count.empty());
        EXPECT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << "not a count: " << count;
        std::vector<std::string> rows;
        // The count is parsed once, in the loop's start. A count of 0 adds a frame without rows,
        // which is what an empty history looks like.
        for (int i = 0, n = std::stoi(count); i < n; ++i) {
            std::string row;
            if (!line(row))
                return frames;
            rows.push_back(row);
        }
        frames.push_back(rows);
    }
    return frames;
}

struct HostedShell
{
    TempFolder Home;
    TempFolder Runtime;
    std::vector<std::string> Environment() const
    {
        // The temporary home keeps personal shell start-up files from changing the prompt or the
        // output. The worker needs the same runtime folder as the host to reach its screen.
        return {"SHELL=/bin/bash", "HOME=" + Home.Path().toStdString(), "XDG_RUNTIME_DIR=" + Runtime.Path().toStdString()};
    }
    // Must stay below the two folders: its initializer calls Environment(), which reads both
    // paths, and it is destroyed before them.
    WorkerProcess Host {{"--host-cmd-input", "65001"}, Environment()};

    // Types a command into the hosted shell that writes its own id to a file, then polls for up to
    // 500 times 20 ms, or 10 seconds. Returns -1 if the id never appears.
    pid_t ShellPid()
    {
        const std::string file = Home.Path().toStdString() + "/pid";
        Host.Write("echo $$ > '" + file + "'\n");
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(file);
            std::string text;
            // The redirection creates the file before echo fills it, so an empty read means "not
            // yet".
            if (std::getline(in, text) && !text.empty())
                return pid_t(std::stol(text));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // Qt lists sockets under the System filter; with QDir::Files they would be left out.
    QStringList Sockets() const
    {
        return QDir(Runtime.Path()).entryList({QStringLiteral("velkaris-screen-*")}, QDir::System);
    }
};

TEST(ConsoleCaptureWorker, FollowsTheScreenOfAShellInOneOfOurTerminals)
{
    HostedShell shell;
    const pid_t pid = shell.ShellPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(shell.Sockets().size(), 1) << "the host serves its screen in the runtime folder";

    WorkerProcess worker({"--read-console-buffer", std::to_string(pid)}, shell.Environment());
    // The first frame comes at once and carries the history so far.
    const std::string first = worker.WaitForOutput("\r\n");
    ASSERT_FALSE(first.empty()) << worker.Errors();
    // The format gives 130 characters, 129 zeros and a 7, which is wider than the 120-column
    // screen and so forces a wrap.
    shell.Host.Write("printf 'one\\ntwo\\n'; printf '%0130d\\n' 7\n");
    std::vector<std::string> rows;
    // Gathers the rows anew from the whole output on each pass and gives up after 5 seconds.
    // Running out of tries is no failure here; the checks after the loop decide.
    for (int i = 0; i < 250; ++i) {
        rows.clear();
        for (const auto& frame : ParseFrames(worker.Output()))
            rows.insert(rows.end(), frame.begin(), frame.end());
        if (std::count(rows.begin(), rows.end(), "two") == 1 && !rows.empty() && rows.back().rfind("0000", 0) != 0
            && std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.size() == 11; }) != rows.end())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whole rows are compared, so the echoed command line, which also contains these words, does
    // not match.
    const auto one = std::find(rows.begin(), rows.end(), "one");
    ASSERT_NE(one, rows.end());
    ASSERT_NE(one + 1, rows.end());
    EXPECT_EQ(*(one + 1), "two");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "one"), 1) << "no row is reported twice";
    // 130 characters on a 120-column screen: a full row marked as wrapping, then the rest.
    ASSERT_NE(one + 2, rows.end());
    // The zero byte is appended as a character, making 121 in all. The remaining 10 characters are
    // nine zeros and the 7.
    EXPECT_EQ(*(one + 2), std::string(120, '0') + '\0');
    ASSERT_NE(one + 3, rows.end());
    EXPECT_EQ(*(one + 3), std::string(9, '0') + "7");

    worker.CloseInput();
    EXPECT_EQ(worker.Wait(), 0);
    shell.Host.CloseInput();
    // The host must have exited before its socket is looked for.
    shell.Host.Wait();
    EXPECT_TRUE(shell.Sockets().isEmpty()) << "the host removes its socket";
}

TEST(ConsoleCaptureWorker, ALineOrTheEndOfItsInputStopsIt)
{
    for (const bool closeInput : {false, true}) {
        HostedShell shell;
        const pid_t pid = shell.ShellPid();
        ASSERT_GT(pid, 0);
        WorkerProcess worker({"--read-console-buffer", std::to_string(pid)}, shell.Environment());
        // Waiting for the first output makes sure that the worker is already following the screen
        // when it is told to stop.
        ASSERT_FALSE(worker.WaitForOutput("\r\n").empty());
        if (closeInput)
            worker.CloseInput();
        else
            worker.Write("\n");
        EXPECT_EQ(worker.Wait(), 0) << (closeInput ? "end of input" : "a line");
        EXPECT_TRUE(ProcessRuns(pid)) << "the watched shell goes on";
    }
}

} // namespace
} // namespace Velkaris::Testing
