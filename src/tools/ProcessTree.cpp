/*
 * Finds and kills the processes below a given one. Descendants takes a snapshot of parent ids from
 * /proc through ReadAll and walks it down from the root; KillDescendants repeats that snapshot and
 * the killing until one shows nobody living or the time is up. No state is kept between calls.
 */
#include "tools/ProcessTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace Velkaris::Demo::Tools::ProcessTree {

namespace {

struct ProcessEntry
{
    pid_t Parent = 0;
    bool Ended = false;
};

// "pid (name) state ppid ...": the name may hold blanks and parentheses, so the fields after
// it are read from the last ')'.
bool ReadStat(pid_t pid, ProcessEntry& entry)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1024];
    const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (length <= 0)
        return false;
    buffer[length] = '\0';
    // For "42 (a) b) S 7 ..." the last ')' leaves " S 7 ...", so close[2] is the state 'S' and
    // close + 4 is where the parent id 7 starts.
    const char* close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ' || !close[2])
        return false;
    const char state = close[2];
    entry.Ended = state == 'Z' || state == 'X';
    entry.Parent = pid_t(std::strtol(close + 4, nullptr, 10));
    return true;
}

std::unordered_map<pid_t, ProcessEntry> ReadAll()
{
    std::unordered_map<pid_t, ProcessEntry> all;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return all;
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        // Entries such as "meminfo" are not process ids.
        if (pid <= 0 || *end)
            continue;
        ProcessEntry entry;
        // A process that ends between the listing and the read has no stat file left and is simply
        // omitted.
        if (ReadStat(pid_t(pid), entry))
            all.emplace(pid_t(pid), entry);
    }
    ::closedir(proc);
    return all;
}

} // namespace

std::vector<pid_t> Descendants(pid_t root)
{
    const auto all = ReadAll();
    std::unordered_multimap<pid_t, pid_t> children;
    for (const auto& [pid, entry] : all)
        children.emplace(entry.Parent, pid);
    std::vector<pid_t> found;
    std::vector<pid_t> pending {root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [begin, end] = children.equal_range(parent);
        for (auto it = begin; it != end; ++it) {
            pending.push_back(it->second);
            // An ended process is not reported but is still walked, so living processes that name
            // it as their parent are found.
            if (!all.at(it->second).Ended)
                found.push_back(it->second);
        }
    }
    return found;
}

bool KillDescendants(pid_t root)
{
    const bool reap = root == ::getpid();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const std::vector<pid_t> living = Descendants(root);
        for (const pid_t pid : living)
            ::kill(pid, SIGKILL);
        // waitpid(-1) collects any ended child of this process, so the exit status of a child
        // started elsewhere can be consumed here too.
        if (reap)
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        if (living.empty())
            return true;
        // Tested after the kills, so at least one round runs.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace Velkaris::Demo::Tools::ProcessTree
