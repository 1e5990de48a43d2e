// Document files: the verified read of a 50 MiB document against plain reads of the same
// file, the staged save of 1 MiB and 50 MiB against a plain write + fsync + rename of the
// same bytes, and the key derivation every encrypted-file open pays.
#include "BenchSupport.h"

#include "documents/DocumentFiles.h"
#include "documents/EncryptedTabFile.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace Velkaris::Demo;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

// One folder for the whole run, removed at exit.
const QString& BenchFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velkaris-bench-XXXXXX"));
    static const QString path = dir.path();
    return path;
}

// Printable ASCII text with LF breaks every 80 characters, so decoding is the usual path.
QByteArray TextBytes(std::int64_t size)
{
    std::vector<unsigned char> random = Velkaris::Bench::RandomBytes(std::size_t(size), 7);
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (std::int64_t i = 0; i < size; ++i)
        bytes[qsizetype(i)] = (i % 81 == 80) ? '\n' : char(' ' + random[std::size_t(i)] % 95);
    return bytes;
}

QString DocumentOf(std::int64_t size)
{
    const QString path = BenchFolder() + QStringLiteral("/read-%1.txt").arg(size);
    if (!QFile::exists(path)) {
        const QByteArray bytes = TextBytes(size);
        Platform::WriteNewFileThrough(path, std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))));
    }
    return path;
}

// --- Reading 50 MiB ----------------------------------------------------------------------

void BM_PlainRead50MiB_ReusedBuffer(benchmark::State& state)
{
    const QString path = DocumentOf(50 * MiB);
    std::vector<char> buffer(50 * MiB);
    std::fill(buffer.begin(), buffer.end(), 0);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        Platform::UniqueFd fd = Platform::OpenForRead(path);
        const std::size_t got = Platform::ReadFull(fd.Get(), std::as_writable_bytes(std::span(buffer)));
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(state.iterations() * 50 * MiB);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_PlainRead50MiB_ReusedBuffer)->Unit(benchmark::kMillisecond);

// What a reader that returns a new array per read pays: the same plain read into a fresh
// allocation each time.
void BM_PlainRead50MiB_NewBuffer(benchmark::State& state)
{
    const QString path = DocumentOf(50 * MiB);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        QByteArray buffer(50 * MiB, Qt::Uninitialized);
        Platform::UniqueFd fd = Platform::OpenForRead(path);
        const std::size_t got = Platform::ReadFull(fd.Get(), std::as_writable_bytes(std::span(buffer.data(), std::size_t(buffer.size()))));
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(state.iterations() * 50 * MiB);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_PlainRead50MiB_NewBuffer)->Unit(benchmark::kMillisecond);

// Read, hash and compare once more; no decoding.
void BM_VerifiedRead50MiB(benchmark::State& state)
{
    const QString path = DocumentOf(50 * MiB);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        std::optional<VerifiedBytes> read = DocumentFiles::ReadVerifiedBytes(path, {});
        benchmark::DoNotOptimize(read->Bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * 50 * MiB);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_VerifiedRead50MiB)->Unit(benchmark::kMillisecond);

// The whole document read: verified bytes decoded into LF text.
void BM_ReadDocument50MiB(benchmark::State& state)
{
    const QString path = DocumentOf(50 * MiB);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        LoadedDocument document = DocumentFiles::Read(path, std::nullopt, {});
        benchmark::DoNotOptimize(document.Text.data());
    }
    state.SetBytesProcessed(state.iterations() * 50 * MiB);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_ReadDocument50MiB)->Unit(benchmark::kMillisecond);

// The unchanged check against a known stamp: hashes the file twice, decodes nothing.
void BM_UnchangedCheck50MiB(benchmark::State& state)
{
    const QString path = DocumentOf(50 * MiB);
    const FileStamp known = FileStamp::Capture(path, {});
    for (auto _ : state) {
        const std::optional<VerifiedBytes> read = DocumentFiles::ReadVerifiedBytes(path, {}, known);
        benchmark::DoNotOptimize(read.has_value());
    }
    state.SetBytesProcessed(state.iterations() * 50 * MiB);
}
BENCHMARK(BM_UnchangedCheck50MiB)->Unit(benchmark::kMillisecond);

// --- Saving ----------------------------------------------------------------------------

// Create new, write, fdatasync, close, rename over the target, fsync the folder.
void BM_PlainWriteFsyncRename(benchmark::State& state)
{
    const std::int64_t size = state.range(0);
    const QByteArray bytes = TextBytes(size);
    const QString target = BenchFolder() + QStringLiteral("/plain-%1.txt").arg(size);
    const QString temporary = target + QStringLiteral(".tmp");
    for (auto _ : state) {
        Platform::UniqueFd fd = Platform::CreateNew(temporary, 0644);
        Platform::WriteAll(fd.Get(), bytes);
        Platform::FlushToDisk(fd.Get());
        fd.Close();
        Platform::MoveReplace(temporary, target);
        Platform::SyncParentFolder(target);
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_PlainWriteFsyncRename)->Arg(1 * MiB)->Arg(50 * MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The staged save of an existing document: encode, stage, lock, compare the stamp, replace
// keeping a verified backup.
void BM_SaveDocument(benchmark::State& state)
{
    const std::int64_t size = state.range(0);
    const QString text = QString::fromLatin1(TextBytes(size));
    const QString target = BenchFolder() + QStringLiteral("/save-%1.txt").arg(size);
    QFile::remove(target);
    FileStamp stamp = DocumentFiles::Save(target, text, TextEncodingKind::Utf8, LineEndingKind::Lf, std::nullopt, {}, {});
    for (auto _ : state)
        stamp = DocumentFiles::Save(target, text, TextEncodingKind::Utf8, LineEndingKind::Lf, stamp, {}, {});
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_SaveDocument)->Arg(1 * MiB)->Arg(50 * MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Encrypted tab files -----------------------------------------------------------------

// Opening an encrypted tab costs one key derivation (600,000 PBKDF2 rounds) before any text.
void BM_DecryptSmallFile(benchmark::State& state)
{
    const QByteArray file = EncryptedTabFile::Encrypt(QStringLiteral("короткий текст"), QStringLiteral("пароль"), QString());
    for (auto _ : state) {
        QString text = EncryptedTabFile::Decrypt(file, QStringLiteral("пароль"));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_DecryptSmallFile)->Unit(benchmark::kMillisecond);

void BM_Encrypt32MiB(benchmark::State& state)
{
    const QString text = QString::fromLatin1(TextBytes(32 * MiB));
    for (auto _ : state) {
        QByteArray file = EncryptedTabFile::Encrypt(text, QStringLiteral("пароль"), QString());
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(state.iterations() * 32 * MiB);
}
BENCHMARK(BM_Encrypt32MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
