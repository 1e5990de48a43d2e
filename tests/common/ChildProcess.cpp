/*
 * Starts this test binary again as a child process that runs one registered entry, and lets the
 * parent wait for it, hear from it or kill it. Entries gather in a map during static
 * initialisation; in the child, an environment variable picks one, which becomes the only gtest
 * case to run. The parent keeps the child's pid and the read end of a pipe, and sets the pid to -1
 * once the child is reaped, so that a later Kill does nothing.
 */
#include "common/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <map>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Velkaris::Testing {
namespace {

struct ChildEntry
{
    void (*Run)();
    const char* File;
    int Line;
};

// A function-local static, since entries are added while other files' statics are still being
// initialised, when a global map here might not exist yet.
std::map<std::string, ChildEntry>& ChildEntries()
{
    static std::map<std::string, ChildEntry> entries;
    return entries;
}

class ChildEntryTest : public ::testing::Test
{
public:
    explicit ChildEntryTest(void (*run)()) : m_run(run) {}
    void TestBody() override { m_run(); }

private:
    void (*m_run)();
};

} // namespace

bool AddChildEntry(const char* name, void (*entry)(), const char* file, int line)
{
    // The first entry of a name stays; a duplicate changes nothing and gives false.
    return ChildEntries().emplace(name, ChildEntry{entry, file, line}).second;
}

bool SelectChildEntry()
{
    const char* name = std::getenv(ChildEntryVariable);
    if (!name)
        return true;
    const auto found = ChildEntries().find(name);
    if (found == ChildEntries().end()) {
        std::fprintf(stderr, "%s=%s: no such child entry in this test binary\n", ChildEntryVariable, name);
        return false;
    }
    const ChildEntry entry = found->second;
    ::testing::RegisterTest("ChildEntry", name, nullptr, nullptr, entry.File, entry.Line,
                            [run = entry.Run]() -> ::testing::Test* { return new ChildEntryTest(run); });
    GTEST_FLAG_SET(filter, std::string("ChildEntry.") + name);
    return true;
}

ChildProcess::ChildProcess(const std::string& entry, const std::string& variable, const std::string& value)
{
    int report[2];
    if (::pipe(report) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], ReportFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    // Inherited values of both variables are left out, since getenv would find them before the
    // appended ones. The '=' in the prefix spares longer names: FOO= does not match FOOBAR=1.
    const std::string prefix = variable + '=';
    const std::string entryPrefix = std::string(ChildEntryVariable) + '=';
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0 && std::strncmp(*e, entryPrefix.c_str(), entryPrefix.size()) != 0)
            env.emplace_back(*e);
    }
    env.push_back(prefix + value);
    env.push_back(entryPrefix + entry);
    // Filled once env has stopped growing, as a reallocation could leave these pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    char* argv[] = {exe.data(), nullptr};
    const int rc = posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    // The parent's write end must be closed too, or WaitReported would never see the end of the
    // pipe when the child ends silently.
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    m_report = report[0];
    if (rc != 0)
        throw std::runtime_error("spawn");
}

ChildProcess::~ChildProcess()
{
    Kill();
    ::close(m_report);
}

void ChildProcess::Kill()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

int ChildProcess::ExitCode()
{
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> ChildProcess::ExitCodeWithin(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Tested after the poll, so a timeout of zero still looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        ::usleep(10'000);
    }
}

bool ChildProcess::WaitReported()
{
    char byte = 0;
    return ::read(m_report, &byte, 1) == 1;
}

} // namespace Velkaris::Testing
