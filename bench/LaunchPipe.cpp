// The launch hand-over on an idle primary instance: from connect to acknowledgement (the
// envelope encoded, the socket connected and checked, the request sent, read, validated and
// queued, the byte 1 back). Read it against a bare local-socket round trip of one byte each
// way, connect included, measured in the same run.
#include "BenchSupport.h"

#include "startup/LaunchPipe.h"
#include "startup/LaunchQueue.h"
#include "startup/SingleInstanceCoordinator.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Velkaris::Demo;

// The path is copied without its terminator. The zeroed structure supplies it, provided that the
// path is shorter than sun_path.
sockaddr_un AddressOf(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    return address;
}

void BM_BareUnixSocketRoundTrip(benchmark::State& state)
{
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.path() + QStringLiteral("/bare"));
    const sockaddr_un address = AddressOf(path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket is bound and listening before the server thread starts, so the first connect
    // can't arrive too early, even if accept has not been called yet.
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0)
        throw std::runtime_error("bind");
    // Serves one client at a time: accept, read a byte, echo it, close. The byte 'q' ends the
    // thread.
    std::jthread server([listener] {
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            // Starts at zero so that a client that sends nothing is not taken for the stop byte.
            char byte = 0;
            if (::recv(client, &byte, 1, 0) == 1)
                ::send(client, &byte, 1, MSG_NOSIGNAL);
            ::close(client);
            // Tested after the echo and the close, so the caller that sends 'q' still gets its
            // answer before the thread ends.
            if (byte == 'q')
                return;
        }
    });
    // Opens a new connection on each call, so the cost of connecting is part of the figure, as it
    // is in the hand-over. The blocking recv makes the call last until the echo arrives.
    const auto roundTrip = [&](char value) {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
        char byte = value;
        ::send(socket, &byte, 1, MSG_NOSIGNAL);
        ::recv(socket, &byte, 1, 0);
        ::close(socket);
    };
    for (int i = 0; i < 100; ++i)
        roundTrip('w');
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        roundTrip('x');
    Velkaris::Bench::ReportPageFaults(state, faults);
    // Has to come before the join: without the stop byte the server would stay blocked in accept
    // and the join would never return.
    roundTrip('q');
    server.join();
    ::close(listener);
}
// Wall time is used because part of the work happens on the server thread, and the CPU time of the
// calling thread would leave out both that and the waiting.
BENCHMARK(BM_BareUnixSocketRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A running primary in a temporary profile. The coordinator is declared last and so destroyed
// first, while the queue behind its callback and the folder of its profile still exist.
struct IdlePrimary
{
    QTemporaryDir folder;
    LaunchQueue queue;
    std::unique_ptr<SingleInstanceCoordinator> coordinator;

    IdlePrimary()
    {
        coordinator = SingleInstanceCoordinator::Start(folder.path() + QStringLiteral("/zeth-demo"),
                                                       LaunchRequest(folder.path(), QStringList{}, true),
                                                       queue.Callback());
        if (!coordinator)
            throw std::runtime_error("not primary");
    }
};

LaunchRequest TypicalRequest(const QString& folder)
{
    // One plain ASCII name and one with Cyrillic letters and spaces, so the encoding also handles
    // multi-byte text.
    return LaunchRequest(folder, QStringList{QStringLiteral("logs/server.log"), QStringLiteral("Отчёт за квартал.txt")}, true);
}

void BM_LaunchHandOver(benchmark::State& state)
{
    IdlePrimary primary;
    const LaunchRequest request = TypicalRequest(primary.folder.path());
    const QString socket = primary.coordinator->SocketPath();
    for (int i = 0; i < 100; ++i) {
        LaunchPipe::Forward(socket, request, {}, {});
        // Takes the request out again after each hand-over, so that the queue doesn't grow with
        // the number of iterations.
        primary.queue.TryDequeue();
    }
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        LaunchPipe::Forward(socket, request, {}, {});
        benchmark::DoNotOptimize(primary.queue.TryDequeue());
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_LaunchHandOver)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole second start: the failed lock attempt, then the hand-over.
void BM_SecondStart(benchmark::State& state)
{
    IdlePrimary primary;
    // Must be the same path that IdlePrimary uses. With another one the lock would be free and
    // Start would create a second primary instead of handing over.
    const QString profile = primary.folder.path() + QStringLiteral("/zeth-demo");
    const LaunchRequest request = TypicalRequest(primary.folder.path());
    const LaunchPipe::RequestCallback unused = [](const LaunchRequest&, std::stop_token) {};
    for (int i = 0; i < 100; ++i) {
        SingleInstanceCoordinator::Start(profile, request, unused);
        primary.queue.TryDequeue();
    }
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        // A null result is the expected one here: the lock was taken and the request went to the
        // primary. A coordinator means that this start became primary itself, so there was no
        // hand-over to measure.
        if (SingleInstanceCoordinator::Start(profile, request, unused))
            state.SkipWithError("became primary");
        benchmark::DoNotOptimize(primary.queue.TryDequeue());
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_SecondStart)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
