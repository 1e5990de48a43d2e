/*
 * Runs the terminal host as a worker process with a shell below it, and checks what passes through
 * its input, output, error stream and exit code. A test writes shell lines or encoded keys to the
 * host, then polls for text on its output or for a pid that the shell command left in a file. The
 * pid lets the test ask the system directly whether a process still runs, instead of inferring it
 * from the output. Tests that compare exact output first wait for the prompt, since all later text
 * is matched after it. The last test starts no process and checks the choice of the shell's
 * command line alone.
 */
#include "WorkerProcess.h"

#include "common/TestSupport.h"
#include "tools/TerminalHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace Velkaris::Testing {
namespace {

namespace Host = Demo::Tools::TerminalHost;

// Code page 65001 is UTF-8, which the Cyrillic input and output below depend on; the first test
// shows 866 and 1251 being refused.
const std::vector<std::string> HostArguments {"--host-cmd-input", "65001"};

// bash in a home of its own: no start-up files of the machine's user slow it down.
struct BashHome
{
    TempFolder Home;
    // HOME names the temporary folder, so this object has to outlive the host started with these
    // entries.
    std::vector<std::string> Environment() const
    {
        return {"SHELL=/bin/bash", "HOME=" + Home.Path().toStdString()};
    }
};

// The host with its first prompt shown: commands typed after it start on a line of their own.
struct PromptedHost
{
    BashHome Home;
    // Declared after Home because its initializer reads Home.Environment(); members are destroyed
    // in reverse, so the folder also outlasts the worker.
    WorkerProcess Host {HostArguments, Home.Environment()};
    std::string Prompt;

    // Polls for up to about 20 seconds (1000 rounds of 20 ms). On a timeout Prompt stays empty and
    // nothing fails here, so a test that builds on the prompt has to assert it.
    PromptedHost()
    {
        for (int i = 0; i < 1000 && Prompt.empty(); ++i) {
            Prompt = Host.Output();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

// Gives the first line only, without its line end; a file that is missing or still empty gives an
// empty string.
std::string ReadFileText(const std::string& path)
{
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    return text;
}

// The pid a shell command wrote to a file, once it is there.
pid_t WaitForPidFile(const std::string& path)
{
    // The shell's redirection creates the file before echo fills it, so an empty text means "not
    // yet". After about 10 seconds (500 rounds of 20 ms) the result is -1, which callers rule out
    // with ASSERT_GT(pid, 0).
    for (int i = 0; i < 500; ++i) {
        const std::string text = ReadFileText(path);
        if (!text.empty())
            return pid_t(std::stol(text));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

TEST(TerminalHost, RefusesOtherCodePagesAndStartsByHand)
{
    struct Case
    {
        const char* Name;
        std::vector<std::string> Arguments;
        bool TerminalInput;
        int ExitCode;
        bool ErrorLine;
    };
    const Case cases[] = {
        {"OEM code page", {"--host-cmd-input", "866"}, false, 1, true},
        {"ANSI code page", {"--host-cmd-input", "1251"}, false, 1, true},
        {"started from a terminal", HostArguments, true, 1, false},
    };
    for (const Case& c : cases) {
        BashHome home;
        WorkerProcess host(c.Arguments, home.Environment(), c.TerminalInput);
        EXPECT_EQ(host.Wait(), c.ExitCode) << c.Name;
        const std::string errors = host.Errors();
        // rfind with position 0 tests the prefix only. It also guards back(), which must not be
        // called on an empty string: the && stops first when there is no error text.
        EXPECT_EQ(errors.rfind("CMD: ", 0) == 0 && errors.back() == '\n', c.ErrorLine) << c.Name << ": " << errors;
        EXPECT_EQ(host.Output(), "") << c.Name;
    }
}

TEST(TerminalHost, ShowsTheScreenTextOfCommands)
{
    struct Case
    {
        const char* Command;
        const char* Shown;
    };
    const Case cases[] = {
        {R"(printf '\033[31mred\033[0m\n')", "red\n"},
        {R"(printf 'a\rb\n')", "b\n"},
        // Split between two reads of the terminal, the character still comes out whole.
        {R"(printf '\320'; sleep 0.2; printf '\261\n')", "б\n"},
        {"echo 'Привет, мир'", "Привет, мир\n"},
    };
    for (const Case& c : cases) {
        PromptedHost prompted;
        WorkerProcess& host = prompted.Host;
        ASSERT_FALSE(prompted.Prompt.empty());
        host.Write(std::string(c.Command) + "\n");
        // Input is not echoed, so the command's text has to follow the prompt directly. Only the
        // beginning of the output is compared, as the shell may already have printed its next
        // prompt.
        const std::string shown = prompted.Prompt + c.Shown;
        const std::string output = host.WaitForOutput(shown);
        EXPECT_EQ(output.rfind(shown, 0), 0u) << c.Command << " gave: " << output;
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << c.Command;
        EXPECT_EQ(output.find('\r'), std::string::npos) << c.Command;
        EXPECT_EQ(output.find(c.Command), std::string::npos) << "the shell must not echo the input";
    }
}

TEST(TerminalHost, APromptShowsBeforeAnyInput)
{
    PromptedHost prompted;
    WorkerProcess& host = prompted.Host;
    // read -p prints its question without a line end, so this wait succeeds only if the host
    // passes on an unfinished row.
    host.Write("read -p 'Имя? ' name; echo \"hello $name\"\n");
    const std::string prompt = host.WaitForOutput("Имя? ");
    ASSERT_NE(prompt.find("Имя? "), std::string::npos) << prompt;
    host.Write("Вера\n");
    const std::string output = host.WaitForOutput("hello Вера\n");
    EXPECT_NE(output.find("hello Вера\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Имя? Вера"), std::string::npos) << "the answer is not echoed: " << output;
}

TEST(TerminalHost, PassesTheShellsExitCodeThrough)
{
    // A shell killed by a signal is reported as 128 plus the signal's number: 128 + 9 = 137.
    const std::pair<const char*, int> cases[] = {{"exit 3", 3}, {"exit 0", 0}, {"kill -9 $$", 137}};
    for (const auto& [command, code] : cases) {
        BashHome home;
        WorkerProcess host(HostArguments, home.Environment());
        host.Write(std::string(command) + "\n");
        EXPECT_EQ(host.Wait(), code) << command;
    }
}

TEST(TerminalHost, EndOfInputKillsEveryProcessBelowIt)
{
    TempFolder folder;
    const std::string background = folder.File("background").toStdString();
    // setsid puts this sleep in a session of its own, so signalling the shell's process group or
    // session would miss it.
    const std::string daemon = folder.File("daemon").toStdString();
    BashHome home;
    WorkerProcess host(HostArguments, home.Environment());
    host.Write("sleep 1000 & echo $! > " + background + "\n");
    // A double fork: the middle process ends at once and the sleep is orphaned.
    host.Write("sh -c 'setsid sleep 1001 & echo $! > " + daemon + "'\n");
    const pid_t backgroundPid = WaitForPidFile(background);
    const pid_t daemonPid = WaitForPidFile(daemon);
    ASSERT_GT(backgroundPid, 0);
    ASSERT_GT(daemonPid, 0);
    // Both must be seen running first, or the checks after the end of input would pass for
    // processes that never lived.
    ASSERT_TRUE(ProcessRuns(backgroundPid));
    ASSERT_TRUE(ProcessRuns(daemonPid));

    host.CloseInput();
    EXPECT_NE(host.Wait(), -1);
    EXPECT_FALSE(ProcessRuns(backgroundPid));
    EXPECT_FALSE(ProcessRuns(daemonPid));
}

// The keys reach the foreground command as the terminal's characters: the interrupt and quit
// end it (the shell stays and runs the next line), the end of input ends a reader's input.
TEST(TerminalHost, KeysReachTheForegroundCommandThroughTheTerminal)
{
    using Host::TerminalKey;
    struct Case
    {
        const char* Name;
        // exec keeps the process id, so the $$ written beforehand is the id of the sleep or cat
        // that replaces the sh.
        TerminalKey Key;
        // Runs with $PIDFILE: writes the id of the process the key is for, then becomes it.
        const char* Command;
    };
    const Case cases[] = {
        {"interrupt", TerminalKey::Interrupt, "sh -c 'echo $$ > \"$PIDFILE\"; exec sleep 1000'"},
        {"quit", TerminalKey::Quit, "sh -c 'echo $$ > \"$PIDFILE\"; exec sleep 1000'"},
        {"end of input", TerminalKey::EndOfInput, "sh -c 'echo $$ > \"$PIDFILE\"; exec cat'"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        TempFolder folder;
        const std::string pidFile = folder.File("pid").toStdString();
        BashHome home;
        std::vector<std::string> environment = home.Environment();
        environment.push_back("PIDFILE=" + pidFile);
        WorkerProcess host(HostArguments, environment);
        host.Write(std::string(test.Command) + "\n");
        // The key may be sent only once the command is in the foreground; the pid file shows that
        // it has started.
        const pid_t command = WaitForPidFile(pidFile);
        ASSERT_GT(command, 0);
        host.Write(Host::KeyRequest(test.Key));
        // The shell computes 42, so the awaited text cannot come from an echo of the typed line.
        // It also appears only after the foreground command has ended, which makes the check of
        // its pid below meaningful.
        host.Write("echo next-$((6*7))\n");
        const std::string output = host.WaitForOutput("next-42\n");
        EXPECT_NE(output.find("next-42\n"), std::string::npos) << output;
        EXPECT_FALSE(ProcessRuns(command));
        EXPECT_TRUE(ProcessRuns(host.Pid())) << "the shell and its host stay";
        host.CloseInput();
        EXPECT_NE(host.Wait(), -1);
    }
}

// A key split between two reads, right after a line, still arrives whole and in order.
TEST(TerminalHost, AKeyMayArriveInPieces)
{
    TempFolder folder;
    const std::string pidFile = folder.File("pid").toStdString();
    BashHome home;
    std::vector<std::string> environment = home.Environment();
    environment.push_back("PIDFILE=" + pidFile);
    WorkerProcess host(HostArguments, environment);
    const std::string request = Host::KeyRequest(Host::TerminalKey::EndOfInput);
    // The first byte of the key travels with the line, and the rest follows only when the pid file
    // shows that the line was already run.
    host.Write("sh -c 'echo $$ > \"$PIDFILE\"; exec cat'; echo cat-ended-$((1+1))\n" + request.substr(0, 1));
    const pid_t command = WaitForPidFile(pidFile);
    ASSERT_GT(command, 0);
    host.Write(request.substr(1));
    const std::string output = host.WaitForOutput("cat-ended-2\n");
    EXPECT_NE(output.find("cat-ended-2\n"), std::string::npos) << output;
}

TEST(TerminalHost, ChoosesAShellWithoutLineEditor)
{
    // Stands in for link resolution with fixed answers, so the result doesn't depend on the shells
    // installed on the machine.
    const auto resolve = [](const std::string& path) -> std::string {
        if (path == "/bin/sh")
            return "/usr/bin/dash";
        if (path == "/usr/local/bin/mysh")
            return "/usr/bin/bash";
        return path;
    };
    using Line = std::vector<std::string>;
    // The resolved path picks the options while the given path is the one run: mysh resolves to
    // bash and so gets --noediting. An unsupported shell, a bare name, an empty value and an unset
    // one all fall back to /bin/sh, which resolves to dash here and gets -i alone.
    const std::pair<std::optional<std::string>, Line> cases[] = {
        {"/bin/bash", {"/bin/bash", "--noediting", "-i"}},
        {"/usr/local/bin/mysh", {"/usr/local/bin/mysh", "--noediting", "-i"}},
        {"/bin/dash", {"/bin/dash", "-i"}},
        {"/usr/bin/fish", {"/bin/sh", "-i"}},
        {"bash", {"/bin/sh", "-i"}},
        {"", {"/bin/sh", "-i"}},
        {std::nullopt, {"/bin/sh", "-i"}},
    };
    // The unary plus turns the lambda into a plain function pointer, which works only while it
    // captures nothing.
    for (const auto& [shell, line] : cases)
        EXPECT_EQ(Host::ShellCommandLine(shell, +resolve), line) << shell.value_or("(none)");
}

} // namespace
} // namespace Velkaris::Testing
