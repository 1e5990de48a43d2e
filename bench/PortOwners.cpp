// Finding the owners of one local port while this process holds 10,000 listening TCP sockets,
// beside `ss -tanp` filtered to the same port (the socket table and its process map read by
// the system's own tool). The sockets are made once and closed at the end.

#include "BenchSupport.h"

#include "tools/PortOwners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace Ports = Velkaris::Demo::Tools::PortOwners;

constexpr int PortSockets = 10'000;

// A function-local static, so it exists from the first call on. WantedPort fills it, both
// benchmarks report its size, and main closes what it holds.
std::vector<int>& Sockets()
{
    static std::vector<int> sockets;
    return sockets;
}

// The port of the last socket made: the one looked up.
int WantedPort()
{
    // Zero means no socket has been made yet. Later calls return the stored port without creating
    // more; if not even the first socket could listen, it stays zero and the next call tries
    // again.
    static int port = 0;
    if (port != 0)
        return port;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is raised, and only where the hard limit allows 10,100 descriptors.
    // Otherwise the loop below stops at the first refused socket, and the "sockets" counter shows
    // how many were really held.
    if (limit.rlim_cur < rlim_t(PortSockets + 100) && limit.rlim_max >= rlim_t(PortSockets + 100)) {
        limit.rlim_cur = rlim_t(PortSockets + 100);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (int i = 0; i < PortSockets; ++i) {
        const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (handle < 0)
            break;
        // The port stays zero here, so the kernel picks a free one at each bind and getsockname
        // has to read it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(handle, 1) != 0) {
            close(handle);
            break;
        }
        socklen_t length = sizeof address;
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        Sockets().push_back(handle);
    }
    return port;
}

void BM_FindPortOwners(benchmark::State& state)
{
    const int port = WantedPort();
    // One untimed lookup, so first-call costs stay out of the times and the fault count.
    benchmark::DoNotOptimize(Ports::Find(port, {}));
    const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
    std::size_t found = 0;
    for (auto _ : state)
        found = Ports::Find(port, {}).size();
    Velkaris::Bench::ReportPageFaults(state, before);
    state.counters["sockets"] = double(Sockets().size());
    state.counters["matches"] = double(found);
}
BENCHMARK(BM_FindPortOwners)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Baseline_SsTanp(benchmark::State& state)
{
    if (access("/usr/bin/ss", X_OK) != 0 && access("/bin/ss", X_OK) != 0) {
        state.SkipWithError("ss is not installed");
        return;
    }
    // Asking for the port also creates the sockets when this benchmark is run alone. The inner
    // quotes keep the filter one shell argument.
    const std::string command = "ss -tanp 'sport = :" + std::to_string(WantedPort()) + "'";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        long bytes = 0;
        // Reads until end of file, so ss can write all its output; pclose then waits for it to
        // exit, which puts the whole process lifetime inside the measured time.
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            bytes += long(got);
        pclose(pipe);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["sockets"] = double(Sockets().size());
}
// The work happens in a child process, whose CPU time this process's own clock would miss.
BENCHMARK(BM_Baseline_SsTanp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The result is kept so the sockets can be closed after the last benchmark and before
    // returning.
    const int result = Velkaris::Bench::RunBenchmarks(argc, argv);
    for (int handle : Sockets())
        close(handle);
    return result;
}
