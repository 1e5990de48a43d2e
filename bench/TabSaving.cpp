// A tab's save as the document tabs run it: the version capture of the file before the
// write, the staged save under the expected stamp and the capture of the file as written,
// for 1, 20 and 50 MiB of text; beside the least a safe write of the same bytes must do in
// the same run (write a temporary file, fsync it, rename it over the target, fsync the
// folder).
#include "BenchSupport.h"

#include "documents/DocumentFiles.h"
#include "documents/FileStamp.h"
#include "storage/VersionHistory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace Velkaris::Demo;

QString Folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velkaris-bench-save-XXXXXX"));
    return dir.path();
}

// LF text of about `mebibytes` MiB; `variant` changes its first line, so every save differs.
QString Text(int mebibytes, int variant)
{
    QString text;
    // Just under the size so that 50 MiB stays within the version store's per-file limit.
    const qsizetype target = (qsizetype(mebibytes) << 20) - 200;
    text.reserve(target + 100);
    text += QStringLiteral("variant %1\n").arg(variant);
    for (int line = 0; text.size() < target; ++line)
        text += QStringLiteral("line %1 of the saved text, with some words to keep it long enough\n").arg(line);
    return text;
}

void WriteAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (written <= 0)
            std::abort();
        done += written;
    }
}

void BM_PlainWriteFsyncRename(benchmark::State& state)
{
    const int mebibytes = int(state.range(0));
    const QString target = Folder() + QStringLiteral("/plain-%1.txt").arg(mebibytes);
    const QByteArray folder = QFile::encodeName(Folder());
    const QByteArray staged = QFile::encodeName(target + QStringLiteral(".tmp"));
    int variant = 0;
    const auto before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray bytes = DocumentFiles::Encode(Text(mebibytes, ++variant), TextEncodingKind::Utf8, LineEndingKind::Lf);
        state.ResumeTiming();
        const int fd = ::open(staged.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        WriteAll(fd, bytes);
        ::fsync(fd);
        ::close(fd);
        ::rename(staged.constData(), QFile::encodeName(target).constData());
        const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dir);
        ::close(dir);
    }
    Velkaris::Bench::ReportPageFaults(state, before);
    state.SetBytesProcessed(state.iterations() * (qsizetype(mebibytes) << 20));
}

void BM_TabSaveWithVersions(benchmark::State& state)
{
    const int mebibytes = int(state.range(0));
    const QString target = Folder() + QStringLiteral("/saved-%1.txt").arg(mebibytes);
    const VersionHistory store(Folder() + QStringLiteral("/versions-%1").arg(mebibytes), VersionHistory::MaxFileLimitBytes,
                               VersionHistory::MaxTotalLimitBytes);
    // The harness runs this function more than once: a later run replaces the file it left.
    std::optional<FileStamp> expected;
    if (QFile::exists(target))
        expected = FileStamp::Capture(target, {});
    else
        expected = DocumentFiles::Save(target, Text(mebibytes, 0), TextEncodingKind::Utf8, LineEndingKind::Lf,
                                       std::nullopt, {}, {});
    int variant = 0;
    const auto before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        state.PauseTiming();
        const QString text = Text(mebibytes, ++variant);
        state.ResumeTiming();
        store.CaptureCore(target, TextEncodingKind::Utf8, expected, {});
        expected = DocumentFiles::Save(target, text, TextEncodingKind::Utf8, LineEndingKind::Lf, expected, {}, {});
        store.CaptureCore(target, TextEncodingKind::Utf8, expected, {});
    }
    Velkaris::Bench::ReportPageFaults(state, before);
    state.SetBytesProcessed(state.iterations() * (qsizetype(mebibytes) << 20));
}

BENCHMARK(BM_PlainWriteFsyncRename)->Arg(1)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TabSaveWithVersions)->Arg(1)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
