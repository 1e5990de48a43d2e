// Capturing a changed 5 MiB document into version stores of 1,000 and 10,000 entries,
// beside the least any capture must do with the same file in the same run: read it, hash
// it and write it atomically once.
#include "BenchSupport.h"

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "storage/ProfileFiles.h"
#include "storage/VersionHistory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

using namespace Velkaris::Demo;

constexpr qsizetype kFileBytes = 5 << 20;
constexpr int kFiles = 250; // the entries belong to this many documents

QString Folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velkaris-bench-versions-XXXXXX"));
    return dir.path();
}

QByteArray DocumentBytes()
{
    const std::vector<unsigned char> random = Velkaris::Bench::RandomBytes(std::size_t(kFileBytes), 7);
    QByteArray bytes(kFileBytes, Qt::Uninitialized);
    // Printable text with line breaks, as a log or source file would be.
    for (qsizetype i = 0; i < kFileBytes; ++i)
        bytes[i] = (i % 100 == 99) ? '\n' : char('a' + random[std::size_t(i)] % 26);
    return bytes;
}

QString WriteDocument(const QByteArray& bytes)
{
    const QString path = Folder() + QStringLiteral("/document.log");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    return path;
}

// A store of `entries` versions of small documents, each with its own blob, in its own
// folder; returns the manifest's bytes so every iteration can start from them again.
QByteArray PrepareStore(const QString& root, int entries)
{
    QDir(root).removeRecursively();
    const VersionHistory store(root, VersionHistory::MaxFileLimitBytes, VersionHistory::MaxTotalLimitBytes);
    std::vector<VersionSnapshot> list;
    list.reserve(std::size_t(entries));
    const std::int64_t nowTicks = Platform::UtcNowTicks();
    for (int i = 0; i < entries; ++i) {
        const QByteArray content = QByteArray("version ") + QByteArray::number(i) + QByteArray(200, 'x');
        VersionSnapshot s;
        s.Id = QStringLiteral("%1%2").arg(qulonglong(nowTicks - i), 16, 16, QLatin1Char('0')).arg(i, 8, 16, QLatin1Char('0'));
        s.Path = QStringLiteral("/home/user/projects/service/logs/document-%1.log").arg(i % kFiles);
        s.CapturedMillis = (nowTicks - Platform::UnixEpochTicks) / 10'000 - i;
        s.Bytes = content.size();
        s.Sha256 = Platform::Sha256Hex(content);
        s.Encoding = TextEncodingKind::Utf8;
        QFile blob(store.BlobDirectory() + u'/' + s.Sha256);
        if (!blob.open(QIODevice::WriteOnly) || blob.write(content) != content.size())
            std::abort();
        list.push_back(std::move(s));
    }
    ProfileFiles::WriteJson(store.ManifestPath(), list, {});
    QFile manifest(store.ManifestPath());
    if (!manifest.open(QIODevice::ReadOnly))
        std::abort();
    return manifest.readAll();
}

void BM_CaptureChanged5MiB(benchmark::State& state)
{
    const int entries = int(state.range(0));
    const QString root = Folder() + QStringLiteral("/store-") + QString::number(entries);
    const QByteArray manifest = PrepareStore(root, entries);
    const VersionHistory store(root, VersionHistory::MaxFileLimitBytes, VersionHistory::MaxTotalLimitBytes);
    QByteArray document = DocumentBytes();
    const QString path = WriteDocument(document);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);

    std::uint32_t generation = 0;
    auto reset = [&] {
        // Back to `entries` entries and a document the store has not seen.
        QFile file(store.ManifestPath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(manifest) != manifest.size())
            std::abort();
        file.close();
        ++generation;
        std::memcpy(document.data(), &generation, sizeof generation);
        if (::pwrite(fd, document.constData(), sizeof generation, 0) != qsizetype(sizeof generation))
            std::abort();
    };
    // Warm the page cache and the allocator once.
    reset();
    std::optional<VersionSnapshot> warm = store.CaptureCore(path, std::nullopt, std::nullopt, {});
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        state.PauseTiming();
        Platform::TryRemoveFile(store.BlobDirectory() + u'/' + (warm ? warm->Sha256 : QString()));
        reset();
        state.ResumeTiming();
        warm = store.CaptureCore(path, std::nullopt, std::nullopt, {});
        benchmark::DoNotOptimize(warm);
    }
    Platform::TryRemoveFile(store.BlobDirectory() + u'/' + (warm ? warm->Sha256 : QString()));
    ::close(fd);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFileBytes);
    state.counters["entries"] = entries;
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_CaptureChanged5MiB)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The same document captured again unchanged: the lock, one stamp and the manifest read.
void BM_CaptureUnchanged5MiB(benchmark::State& state)
{
    const int entries = int(state.range(0));
    const QString root = Folder() + QStringLiteral("/store-unchanged-") + QString::number(entries);
    PrepareStore(root, entries);
    const VersionHistory store(root, VersionHistory::MaxFileLimitBytes, VersionHistory::MaxTotalLimitBytes);
    const QString path = WriteDocument(DocumentBytes());
    store.CaptureCore(path, std::nullopt, std::nullopt, {});
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.CaptureCore(path, std::nullopt, std::nullopt, {}));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFileBytes);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_CaptureUnchanged5MiB)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Baseline: read the 5 MiB file, hash it, and write it atomically (pending file, flush,
// rename, folder sync) once.
void BM_BaselineReadHashAtomicWrite5MiB(benchmark::State& state)
{
    const QString path = WriteDocument(DocumentBytes());
    const QString target = Folder() + QStringLiteral("/baseline-copy");
    QByteArray buffer(kFileBytes, Qt::Uninitialized);
    auto once = [&] {
        Platform::UniqueFd fd = Platform::OpenForRead(path);
        const std::size_t read = Platform::ReadFull(fd.Get(), std::as_writable_bytes(std::span(buffer.data(), std::size_t(buffer.size()))));
        const QString digest = Platform::Sha256Hex(buffer.left(qsizetype(read)));
        Platform::AtomicWriteFile(target, buffer, {});
        benchmark::DoNotOptimize(digest);
    };
    once();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        once();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFileBytes);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_BaselineReadHashAtomicWrite5MiB)->Unit(benchmark::kMillisecond);

// The steps of a capture that grow with the store, at 10,000 entries.
void BM_StoreStep10k(benchmark::State& state)
{
    const QString root = Folder() + QStringLiteral("/store-steps");
    PrepareStore(root, 10'000);
    const VersionHistory store(root, VersionHistory::MaxFileLimitBytes, VersionHistory::MaxTotalLimitBytes);
    const std::vector<VersionSnapshot> entries = store.ReadManifest({});
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(store.ReadManifest({}));
            break;
        case 1:
            ProfileFiles::WriteJson(store.ManifestPath(), entries, {});
            break;
        case 2:
            store.DeleteUnusedBlobs(entries, {});
            break;
        }
    }
    state.SetLabel(state.range(0) == 0 ? "read manifest" : state.range(0) == 1 ? "write manifest" : "list unused blobs");
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_StoreStep10k)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
