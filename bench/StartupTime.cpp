// Time from starting the program to its first painted main window, with a warm plugin cache
// (offscreen, a temporary profile), beside starting `true` the same way. The program writes
// "VELKARIS first_window_frame_ms=" at its first paint when VELKARIS_MEASURE_WINDOW is set;
// the clock runs from posix_spawn until that line is read, then the program is closed
// (untimed). "in_process_ms" is the program's own figure from entering main.
#include "BenchSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of this variable to the program; Spawn copies the inherited
// environment from it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A started process and the read end of the pipe on its standard output. There is no destructor:
// Wait reaps the process and closes the descriptor.
struct Child
{
    pid_t Pid = -1;
    int Output = -1;
};

Child Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // The pointers lead into the strings' own buffers, so they are taken only once the vector is
    // complete: growing it could move the strings and leave them dangling. The same holds for
    // `args` and `argv`, and both arrays must end in a null pointer.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    // With O_CLOEXEC neither pipe end survives the exec in the child. Only the copy made by dup2
    // below does, as its standard output, because dup2 does not carry the flag over.
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Child child;
    // The "p" form searches PATH, which the bare name "true" relies on. Errors come back as the
    // return value, not through errno.
    const int failed = ::posix_spawnp(&child.Pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    // Since the parent has closed its write end by now, a read here reports end of file once the
    // child's side is gone, instead of blocking forever.
    child.Output = output[0];
    if (failed != 0)
        throw std::runtime_error("posix_spawn");
    return child;
}

// Returns the exit code, or -1 when a signal ended the process. The pipe is closed only after the
// child has ended, so late output does not hit a closed pipe.
int Wait(Child& child)
{
    int status = 0;
    ::waitpid(child.Pid, &status, 0);
    ::close(child.Output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads standard output until the measurement line; returns the program's own figure.
long long ReadWindowLine(Child& child)
{
    std::string buffer;
    const std::string prefix = "VELKARIS first_window_frame_ms=";
    for (;;) {
        pollfd descriptor{child.Output, POLLIN, 0};
        // The 20 seconds apply to each wait for more output, not to the whole start.
        if (::poll(&descriptor, 1, 20000) <= 0)
            throw std::runtime_error("no window line");
        char chunk[512];
        const ssize_t read = ::read(child.Output, chunk, sizeof chunk);
        if (read <= 0)
            throw std::runtime_error("the program ended before its window was painted");
        buffer.append(chunk, std::size_t(read));
        const std::size_t at = buffer.find(prefix);
        // The line may arrive in pieces, so its newline must be there too: with "=12" read and
        // "34" still to come, the figure would be taken as 12. atoll stops at the first character
        // that is not a digit.
        if (at != std::string::npos && buffer.find('\n', at) != std::string::npos)
            return std::atoll(buffer.c_str() + at + prefix.size());
    }
}

// A temporary folder for the started program. One object serves all starts of a benchmark, so what
// the first start writes under it is there for the next ones; it is removed with the object.
class ProgramFolder
{
public:
    ProgramFolder()
    {
        if (!m_temp.isValid())
            throw std::runtime_error("temporary folder");
        QDir(m_temp.path()).mkpath(QStringLiteral("run"));
        // Only the owner gets access, as is required of the folder named by XDG_RUNTIME_DIR.
        QFile::setPermissions(m_temp.path() + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    std::vector<std::string> Environment() const
    {
        const std::string base = m_temp.path().toStdString();
        return {"QT_QPA_PLATFORM=offscreen", "VELKARIS_PROFILE_DIR=" + base + "/profile", "HOME=" + base,
                "XDG_RUNTIME_DIR=" + base + "/run", "VELKARIS_MEASURE_WINDOW=1"};
    }

private:
    QTemporaryDir m_temp;
};

long long StartToFirstWindow(const ProgramFolder& folder, Clock::duration& elapsed)
{
    // The clock starts before Spawn, so preparing the arguments and the environment is included,
    // as it is in BM_StartTrue.
    const auto start = Clock::now();
    Child child = Spawn({VELKARIS_EXECUTABLE}, folder.Environment());
    const long long inProcess = ReadWindowLine(child);
    // Taken as soon as the line has been read, which keeps closing the program out of the time.
    elapsed = Clock::now() - start;
    ::kill(child.Pid, SIGTERM);
    // Zero means that the program handled SIGTERM and left in an orderly way. Were it killed by
    // the signal, Wait would return -1 and the run would stop here.
    if (Wait(child) != 0)
        throw std::runtime_error("the program did not close with 0");
    return inProcess;
}

void BM_StartToFirstWindow(benchmark::State& state)
{
    ProgramFolder folder;
    Clock::duration elapsed{};
    StartToFirstWindow(folder, elapsed); // writes the plugin cache: later starts find it warm
    double inProcessTotal = 0;
    for (auto _ : state) {
        inProcessTotal += double(StartToFirstWindow(folder, elapsed));
        // UseManualTime makes this value, in seconds, the reported time; the untimed closing
        // within the iteration does not count.
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["in_process_ms"] = inProcessTotal / double(state.iterations());
}
// The fixed count of 20 spares the trial runs that would otherwise search for a suitable number of
// iterations, each costing whole program starts.
BENCHMARK(BM_StartToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StartTrue(benchmark::State& state)
{
    ProgramFolder folder;
    for (auto _ : state) {
        const auto start = Clock::now();
        // `true` prints nothing to wait for, so here the clock runs until the process has ended
        // and been reaped.
        Child child = Spawn({"true"}, folder.Environment());
        Wait(child);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_StartTrue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
