// `seq 10000000` (about 79 MB of text) shown by a terminal: into a plain pseudo-terminal
// reader (the baseline: the kernel's terminal and nothing else), through the terminal host
// (terminal, screen model, plain text out), and through the host and the terminal tab (the
// text decoded and appended to the output area on the UI thread). The tab's run also
// reports the longest time the event loop went without turning (max_loop_block_ms).
#include "BenchSupport.h"

#include "storage/RecentFileEntry.h"
#include "tools/ShellTab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

extern char** environ;

namespace {

using namespace Velkaris::Demo;

constexpr const char* Count = "10000000";

void BM_SeqIntoPlainPtyReader(benchmark::State& state)
{
    std::int64_t bytes = 0;
    for (auto _ : state) {
        int master = -1;
        const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (child == 0) {
            ::execlp("seq", "seq", Count, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                bytes += n;
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(master);
        ::waitpid(child, nullptr, 0);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SeqIntoPlainPtyReader)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_SeqThroughHost(benchmark::State& state)
{
    std::int64_t bytes = 0;
    for (auto _ : state) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char program[] = VELKARIS_EXECUTABLE;
        char hostSwitch[] = "--host-cmd-input";
        char codePage[] = "65001";
        char* argv[] = {program, hostSwitch, codePage, nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        const std::string command = std::string("exec seq ") + Count + "\n";
        [[maybe_unused]] const auto written = ::write(in[1], command.data(), command.size());
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0)
                bytes += n;
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(in[1]);
        ::close(out[0]);
        ::waitpid(pid, nullptr, 0);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SeqThroughHost)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The bytes `seq n` writes: every number and its line break.
std::int64_t SeqOutputBytes(std::int64_t n)
{
    std::int64_t bytes = 0;
    for (std::int64_t low = 1, digits = 1; low <= n; low *= 10, ++digits)
        bytes += (std::min(n, low * 10 - 1) - low + 1) * (digits + 1);
    return bytes;
}

void BM_SeqThroughHostAndTab(benchmark::State& state)
{
    std::int64_t bytes = 0;
    qint64 longestBlock = 0;
    Tools::ShellTab::Options options;
    options.HostProgram = QStringLiteral(VELKARIS_EXECUTABLE);
    for (auto _ : state) {
        Tools::ShellTab tab(ShellKind::Cmd, QString(), 11, nullptr, {}, options);
        tab.resize(900, 600);
        tab.show();
        // The first paint (fonts, glyphs) and the shell's start are not the stream.
        state.PauseTiming();
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        state.ResumeTiming();
        QEventLoop loop;
        QObject::connect(&tab, &Tools::ShellTab::Ended, &loop, &QEventLoop::quit);
        // A timer that should fire every millisecond: the gaps between its ticks are the
        // times the event loop was busy with something else.
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] { longestBlock = std::max(longestBlock, sinceTick.restart()); });
        ticker.start(1);
        tab.InputBox()->setPlainText(QStringLiteral("exec seq ") + QString::fromLatin1(Count));
        tab.SubmitInput(false);
        loop.exec();
        ticker.stop();
        bytes += SeqOutputBytes(std::stoll(Count));
    }
    state.SetBytesProcessed(bytes);
    state.counters["max_loop_block_ms"] = double(longestBlock);
}
BENCHMARK(BM_SeqThroughHostAndTab)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
