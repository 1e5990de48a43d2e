// Staging a 100 MiB update archive from a loopback release service (download, SHA-256,
// extraction, manifest) beside what the same steps cost with common tools on the same
// archive: `curl -o` (the download), `openssl dgst -sha256` (the hash) and `unzip` (the
// extraction). The archive and every output live in the temporary folder and are removed.
#include "BenchSupport.h"

#include "UpdateTestServer.h"
#include "platform/Crypto.h"
#include "update/UpdateService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <stdexcept>

extern char** environ;

namespace {

using namespace Velkaris;
namespace UpdateService = Demo::Update::UpdateService;

// 104,857,600 bytes. The program inside is 4,096 bytes smaller, which leaves room for the zip's
// own headers.
constexpr std::size_t StagingArchiveBytes = 100u << 20;
// Used both for the server's route and for the release's archive address, so the two cannot drift
// apart.
const QByteArray StagingPath = "/Tolvek/Velkaris/releases/download/v9.0.0/Velkaris.Zeth-linux-x64.zip";

// Shared by the four benchmarks, so they all work on the same archive bytes. The folder is the
// first member and therefore destroyed last, after the server.
struct StagingFixture
{
    QTemporaryDir folder;
    QByteArray archive;
    QString archivePath;
    QString install;
    Testing::UpdateTestServer server;
    Demo::Update::UpdateRelease release;

    StagingFixture()
    {
        // A 64-bit ELF header over deterministic noise: the archive cannot shrink it.
        std::vector<unsigned char> program = Bench::RandomBytes(StagingArchiveBytes - 4096, 7);
        const unsigned char header[20] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 62, 0};
        std::copy(std::begin(header), std::end(header), program.begin());
        archivePath = folder.path() + QStringLiteral("/archive.zip");
        int error = 0;
        zip_t* zip = zip_open(archivePath.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // The final 0 leaves ownership of the buffer with program, which has to stay alive until
        // zip_close has read it.
        zip_source_t* source = zip_source_buffer(zip, program.data(), program.size(), 0);
        const zip_int64_t index = zip_file_add(zip, "velkaris", source, 0);
        // Stored without compression, so unpacking costs copying and checksumming but no
        // inflating.
        zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
        // For Unix entries the mode sits in the upper 16 bits: 0100755 is a regular file with
        // rwxr-xr-x, so it unpacks as executable.
        zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, 0100755u << 16);
        // libzip writes the archive only on close, so a failure to write it shows up here.
        if (zip_close(zip) != 0)
            throw std::runtime_error("the archive could not be written");
        QFile file(archivePath);
        file.open(QIODevice::ReadOnly);
        archive = file.readAll();
        server.Route(StagingPath, Testing::TestReply{200, archive});

        install = folder.path() + QStringLiteral("/install");
        QDir().mkpath(install);
        QFile executable(install + QStringLiteral("/velkaris"));
        executable.open(QIODevice::WriteOnly);
        executable.write("installed");
        release.Version = QStringLiteral("9.0.0");
        release.TagName = QStringLiteral("v9.0.0");
        release.ReleasePageUri = server.Base() + QStringLiteral("/Tolvek/Velkaris/releases/tag/v9.0.0");
        release.ArchiveUri = server.Base() + QString::fromLatin1(StagingPath);
        // Size and hash come from the very bytes the server sends, so the release describes its
        // download exactly.
        release.ArchiveSize = archive.size();
        release.ApiSha256 = Demo::Platform::ToHex(Demo::Platform::Sha256::Hash(archive));
    }

    // Built on the first call and kept until the process exits. Each benchmark calls this before
    // its loop, so the setup is never timed.
    static StagingFixture& Get()
    {
        static StagingFixture fixture;
        return fixture;
    }
};

// Runs a program found through PATH, without a shell, and waits for it to end. A failed start or
// an unsuccessful exit throws, so a broken run cannot pass as a fast one.
void StagingRun(const std::vector<std::string>& argv)
{
    // The pointers refer to the strings in argv, which outlive the call; the list must end with a
    // null pointer.
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
        throw std::runtime_error("could not start " + argv[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code, so WIFEXITED is checked before WEXITSTATUS is
    // read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
}

void BM_StageArchive(benchmark::State& state)
{
    StagingFixture& fixture = StagingFixture::Get();
    const auto faults = Bench::CurrentPageFaults();
    for (auto _ : state) {
        // A new client for each iteration, so its construction is part of the measured time.
        Demo::Update::UpdateClient client(UpdateService::StagingTimeout,
                                          Demo::Update::UpdateEndpoints::FromBase(fixture.server.Base()));
        auto staged = UpdateService::Stage(client, fixture.release, fixture.install + QStringLiteral("/velkaris"), {});
        state.PauseTiming();
        // Reset explicitly while the clock is paused; left to the end of the scope, the deletion
        // would be timed.
        staged.reset(); // deletes the staging folder
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * fixture.archive.size());
    Bench::ReportPageFaults(state, faults);
}
// Wall time, because CPU time of the benchmark thread would miss work done elsewhere, above all in
// the child processes of the benchmarks below.
BENCHMARK(BM_StageArchive)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CurlDownload(benchmark::State& state)
{
    StagingFixture& fixture = StagingFixture::Get();
    const std::string target = QString(fixture.folder.path() + QStringLiteral("/curl.zip")).toStdString();
    const std::string url = (fixture.release.ArchiveUri).toStdString();
    for (auto _ : state) {
        // With -f an HTTP error gives a failing exit code, which StagingRun turns into an
        // exception. --noproxy "*" keeps proxy settings from diverting the loopback request; no
        // shell expands the star.
        StagingRun({"curl", "-s", "-f", "--noproxy", "*", "-o", target, url});
        state.PauseTiming();
        std::remove(target.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * fixture.archive.size());
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_OpensslSha256(benchmark::State& state)
{
    StagingFixture& fixture = StagingFixture::Get();
    const std::string archive = fixture.archivePath.toStdString();
    // sh receives the archive path as $0, so quoting holds even if the path has spaces. Starting
    // the shell is part of the time.
    for (auto _ : state)
        StagingRun({"sh", "-c", "openssl dgst -sha256 \"$0\" > /dev/null", archive});
    state.SetBytesProcessed(std::int64_t(state.iterations()) * fixture.archive.size());
}
BENCHMARK(BM_OpensslSha256)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Unzip(benchmark::State& state)
{
    StagingFixture& fixture = StagingFixture::Get();
    const QString out = fixture.folder.path() + QStringLiteral("/unzipped");
    for (auto _ : state) {
        // -o overwrites without asking, so unzip cannot stop at a prompt. The output is removed
        // while the clock is paused, and each run unpacks into a fresh folder.
        StagingRun({"unzip", "-q", "-o", fixture.archivePath.toStdString(), "-d", out.toStdString()});
        state.PauseTiming();
        QDir(out).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * fixture.archive.size());
}
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
