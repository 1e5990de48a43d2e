// A console capture following a fast producer: a program in a terminal host's shell writes
// 20,000 dated lines a second for 30 s (VELKARIS_BENCH_CONSOLE_SECONDS changes the time) while a
// capture follows the shell. Reported: the lines the capture file holds against those written
// (missing and repeated ones), and the processor time of the capture (its worker process and
// this process's pump) as a share of one core; the terminal host's own share apart. Beside it,
// in the same run, the producer writing the same lines straight into a file.
#include "BenchSupport.h"

#include "tools/ConsoleCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace Velkaris::Demo;

constexpr int LinesPerSecond = 20'000;

// Unset gives 30. Text that is not a number parses as 0 and is raised to 1, like 0 itself and
// negative values.
int Seconds()
{
    const char* text = std::getenv("VELKARIS_BENCH_CONSOLE_SECONDS");
    return text ? std::max(1, std::atoi(text)) : 30;
}

// "--produce <lines a second> <seconds>": dated lines at a steady pace on standard output.
int Produce(int rate, int seconds)
{
    // Widened before multiplying. The defaults give 20,000 x 30 = 600,000 lines.
    const long total = long(rate) * seconds;
    timespec next {};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    char line[96];
    std::string batch;
    // The inner loop advances i, so the outer one has no step of its own. At 20,000 lines a second
    // a batch holds 20 lines, and 30 s take 30,000 batches.
    for (long i = 1; i <= total;) {
        batch.clear();
        // A millisecond's share per write.
        for (int k = 0; k < rate / 1000 && i <= total; ++k, ++i) {
            const int length = std::snprintf(line, sizeof line, "2026-12-13 10:00:00 INFO tick %ld\n", i);
            batch.append(line, std::size_t(length));
        }
        const char* data = batch.data();
        std::size_t left = batch.size();
        // A write to a pipe or terminal may take only part of the batch. The rest has to follow,
        // or a line would be cut and counted as lost.
        while (left > 0) {
            const ssize_t written = ::write(STDOUT_FILENO, data, left);
            if (written <= 0)
                return 1;
            data += written;
            left -= std::size_t(written);
        }
        // The deadline is absolute and moves by exactly 1 ms, so time spent writing does not
        // stretch the interval. A producer that fell behind finds its deadline already past and
        // writes on without sleeping until it has caught up.
        next.tv_nsec += 1'000'000;
        // clock_nanosleep rejects a nanosecond part of a full second or more. One carry is enough,
        // since a step adds only 1 ms.
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return 0;
}

// User plus system time of another process, counted since it started, so callers subtract an
// earlier reading. A process that is gone has no stat file and reads as 0.
double CpuSecondsOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The program name may itself hold spaces or parentheses, so the split starts after the last
    // ')' and the space behind it. Field 3 of the line is then at index 0, and field 14 at index
    // 11.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// The capture's worker, seen from outside: the running child of this process that is not
// the terminal host (-1 when there is none).
pid_t WorkerBeside(pid_t host)
{
    // Returns the first match, so it relies on the host and the worker being the only running
    // children of this process.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        // Entries of /proc that are not process ids, such as "self", fail the conversion.
        if (!number || pid == host)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // After the name: the state (field 3), then the parent's id (field 4).
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // State Z is a child that has ended but was not waited for yet; it is not a running
        // worker.
        if (fields.value(0) != "Z" && fields.value(1).toInt() == int(::getpid()))
            return pid;
    }
    return -1;
}

// Covers all threads of this process, so everything the event loop does between two readings
// counts as the capture's pump.
double OwnCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The kernel adds a child here only once it has ended and been waited for. The second reading must
// therefore come after waitpid.
double ChildrenCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Found includes the repeated lines. After a file has been read, Found - Repeated + Missing equals
// the total.
struct LineCheck
{
    long Found = 0;
    long Missing = 0;
    long Repeated = 0;
};

// The capture (CR LF) or the file (LF) against ticks 1..total, each once and in order.
LineCheck CheckLines(const QString& path, long total)
{
    LineCheck check;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return check;
    // The lowest tick not yet passed. With a total of 5 and the ticks 1, 2, 4, 4, the first 4 adds
    // one missing (3), the second 4 is a repeat, and the end adds the 5: Found 4, Missing 2,
    // Repeated 1.
    long expected = 1;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        static const QByteArray prefix("2026-12-13 10:00:00 INFO tick ");
        // Whatever else the shell printed is passed over. A tick that does not parse reads as 0,
        // which is below expected and so counts as repeated.
        if (!line.startsWith(prefix))
            continue;
        const long number = line.mid(prefix.size()).toLong();
        ++check.Found;
        if (number < expected)
            ++check.Repeated;
        else {
            check.Missing += number - expected;
            expected = number + 1;
        }
    }
    // Adds the ticks after the last one seen, which no later line could reveal.
    check.Missing += total + 1 - expected;
    return check;
}

// Starts the program at the path in the first argument, without a PATH search, and returns its pid
// or -1. The caller waits for the child. A negative input leaves standard input inherited.
pid_t Spawn(const std::vector<std::string>& arguments, int input, int output, const std::vector<std::string>& environment)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicated descriptors stay open across the exec, while the callers' originals, opened
    // close-on-exec, do not. The child therefore keeps no write end of its own input pipe, which
    // would hide the end of input from it.
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e)
        variables.emplace_back(*e);
    variables.insert(variables.end(), environment.begin(), environment.end());
    // The pointers refer into the strings of variables, so they are collected only after its last
    // insertion; a later one could move the strings.
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Needs the QCoreApplication that main creates.
std::string SelfPath()
{
    return QCoreApplication::applicationFilePath().toStdString();
}

// Waits until the file exists and has content, and returns false when the time is up. Size counts
// because a shell redirection creates the file empty before echo writes to it.
bool WaitForFile(const QString& path, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!QFile::exists(path) || QFileInfo(path).size() == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Runs this process's event loop while waiting, so a capture's pump keeps working.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void BM_ProducerIntoFile(benchmark::State& state)
{
    const int seconds = Seconds();
    const long total = long(LinesPerSecond) * seconds;
    for (auto _ : state) {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("direct.log"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const double cpuBefore = ChildrenCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const pid_t producer = Spawn({SelfPath(), "--produce", std::to_string(LinesPerSecond), std::to_string(seconds)}, -1, fd, {});
        ::close(fd);
        ::waitpid(producer, nullptr, 0);
        // Taken after waitpid, so it spans the producer from its start to its end.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const LineCheck check = CheckLines(path, total);
        state.counters["lines_written"] = double(total);
        state.counters["lines_found"] = double(check.Found);
        // A share of one core: 1.5 s of processor time over 30 s of wall time gives 5.
        state.counters["producer_cpu_pct"] = (ChildrenCpuSeconds() - cpuBefore) / wall * 100;
    }
}
// One iteration already lasts the whole producing time. Real time is used because the work happens
// in another process.
BENCHMARK(BM_ProducerIntoFile)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_CapturedProducer(benchmark::State& state)
{
    const int seconds = Seconds();
    const long total = long(LinesPerSecond) * seconds;
    for (auto _ : state) {
        QTemporaryDir folder;
        const std::string root = folder.path().toStdString();
        const std::vector<std::string> environment {"XDG_RUNTIME_DIR=" + root, "SHELL=/bin/bash", "HOME=" + root};
        // input[0] becomes the host's standard input; input[1] stays here and carries the command
        // lines for the shell.
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t host = Spawn({VELKARIS_EXECUTABLE, "--host-cmd-input", "65001"}, input[0], devNull, environment);
        ::close(input[0]);
        ::close(devNull);
        const auto send = [&](const std::string& line) { [[maybe_unused]] auto n = ::write(input[1], line.data(), line.size()); };
        const QString pidFile = folder.filePath(QStringLiteral("shell.pid"));
        // The shell is started by the host, not from here, so it has to write its own pid ($$)
        // into a file.
        send("echo $$ > '" + pidFile.toStdString() + "'\n");
        if (!WaitForFile(pidFile, 20)) {
            state.SkipWithError("no shell");
            return;
        }
        QFile pidText(pidFile);
        pidText.open(QIODevice::ReadOnly);
        const int shell = pidText.readAll().trimmed().toInt();

        // The worker finds the host's socket in the same runtime folder.
        qputenv("XDG_RUNTIME_DIR", folder.path().toUtf8());
        Tools::ConsoleCapture::Options options;
        options.Program = QStringLiteral(VELKARIS_EXECUTABLE);
        options.Folder = folder.path();
        std::unique_ptr<Tools::ConsoleCapture> capture;
        std::string failure;
        // waitFor runs the event loop until the coroutine ends. The lambda lives until the end of
        // this statement, so its captured references stay valid across the co_await. An exception
        // is kept as text, to be reported as the reason for the skip.
        QCoro::waitFor([&]() -> QCoro::Task<> {
            try {
                capture = co_await Tools::ConsoleCapture::ConnectAsync(shell, QStringLiteral("bench"), {}, options);
            } catch (const std::exception& error) {
                failure = error.what();
            }
        }());
        if (!capture) {
            state.SkipWithError(("no capture: " + failure).c_str());
            return;
        }
        // Looked up only after the connection is made, when the worker should be running.
        const pid_t worker = WorkerBeside(host);
        if (worker <= 0) {
            state.SkipWithError("the capture's worker is not running");
            return;
        }
        // The three readings come after connecting, so the start-up of host, worker and capture is
        // left out of the shares.
        const double ownBefore = OwnCpuSeconds();
        const double workerBefore = CpuSecondsOf(worker);
        const double hostBefore = CpuSecondsOf(host);
        const auto start = std::chrono::steady_clock::now();
        const QString done = folder.filePath(QStringLiteral("done"));
        // The shell runs the echo only after the producer has ended, so the file marks the end of
        // the output.
        send(SelfPath() + " --produce " + std::to_string(LinesPerSecond) + " " + std::to_string(seconds) + "; echo 1 > '"
             + done.toStdString() + "'\n");
        // Four times the nominal time plus 30 s: 150 s for the default run.
        WaitForFile(done, seconds * 4 + 30);
        // Two polls of the capture after the producer ended.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        // Gives lines still on their way time to reach the file; otherwise they would count as
        // missing. The wall time and the processor times both include this wait.
        while (std::chrono::steady_clock::now() < settle) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Host and worker are read before Dispose, while they still have a /proc entry; an ended
        // process would read as 0 and make the difference negative.
        const double captureCpu = (OwnCpuSeconds() - ownBefore) + (CpuSecondsOf(worker) - workerBefore);
        const double hostCpu = CpuSecondsOf(host) - hostBefore;
        const LineCheck check = CheckLines(capture->Path(), total);
        state.counters["lines_written"] = double(total);
        state.counters["lines_found"] = double(check.Found);
        state.counters["lines_missing"] = double(check.Missing);
        state.counters["lines_repeated"] = double(check.Repeated);
        state.counters["capture_cpu_pct"] = captureCpu / wall * 100;
        state.counters["host_cpu_pct"] = hostCpu / wall * 100;
        capture->Dispose();
        ::close(input[1]);
        ::waitpid(host, nullptr, 0);
    }
}
BENCHMARK(BM_CapturedProducer)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The program is its own producer, started by Spawn and by the shell. This branch comes before
    // Qt and the benchmark library, so neither adds to the producer's cost or output.
    if (argc == 4 && std::strcmp(argv[1], "--produce") == 0)
        return Produce(std::atoi(argv[2]), std::atoi(argv[3]));
    QCoreApplication application(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
