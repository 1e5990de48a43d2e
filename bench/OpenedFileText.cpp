// Opening a 100 MiB UTF-8 file: block decoding into a rope and a TextDocument built from it,
// beside reading the same (cached) file with read(2) in this process and with `cat` as a
// separate process, in the same run. The first benchmark decodes once from a cold heap and
// reports how far the resident set grew over the bytes already held, against the text's
// UTF-16 size. Decoding uses up to four threads (the caller and free pool threads), so its
// times are wall-clock times.
#include "BenchSupport.h"

#include "documents/FileStamp.h"
#include "editor/engine/OpenedFileText.h"
#include "textedit/document/TextDocument.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

extern char** environ;

namespace {

using Velkaris::Demo::FileStamp;
using Velkaris::Demo::Editor::OpenedFileText;

constexpr qsizetype kFileBytes = 100 * 1024 * 1024;

struct Input
{
    QString path;
    QByteArray bytes;
    qsizetype utf16Bytes = 0;
};

// Log-like lines, about one in eight with Cyrillic text, CR LF breaks.
const Input& TheInput()
{
    static const Input input = [] {
        Input in;
        in.path = QDir::tempPath() + QStringLiteral("/velkaris-bench-open-100mib.txt");
        in.bytes.reserve(kFileBytes + 256);
        for (int i = 0; in.bytes.size() < kFileBytes; ++i) {
            in.bytes += "2026-12-13 19:";
            in.bytes += QByteArray::number(10 + i % 50);
            in.bytes += " INFO request ";
            in.bytes += QByteArray::number(i);
            in.bytes += i % 8 == 0 ? " запрос обработан за " : " handled in ";
            in.bytes += QByteArray::number(i * 7919 % 1000);
            in.bytes += " ms\r\n";
        }
        in.bytes.truncate(kFileBytes);
        QFile file(in.path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(in.bytes);
        in.utf16Bytes = QString::fromUtf8(in.bytes).size() * 2;
        return in;
    }();
    return input;
}

void ResetPeakResident()
{
    if (FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

// Runs first: one decode from a heap that has not held a decoded text yet.
void BM_DecodePeakMemory(benchmark::State& state)
{
    const Input& input = TheInput();
    for (auto _ : state) {
        ResetPeakResident();
        const std::int64_t before = Velkaris::Bench::CurrentResidentBytes();
        {
            OpenedFileText opened = OpenedFileText::DecodeInBlocks(input.bytes, FileStamp{}, std::nullopt, {});
            Velkaris::TextEdit::TextDocument document(std::move(opened.Text));
            benchmark::DoNotOptimize(document.TextLength());
        }
        const std::int64_t growth = Velkaris::Bench::PeakResidentBytes() - before;
        state.counters["peak_growth_MiB"] = double(growth) / (1024.0 * 1024.0);
        state.counters["utf16_MiB"] = double(input.utf16Bytes) / (1024.0 * 1024.0);
        state.counters["growth_over_utf16"] = double(growth) / double(input.utf16Bytes);
    }
}
BENCHMARK(BM_DecodePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeIntoDocument(benchmark::State& state)
{
    const Input& input = TheInput();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        OpenedFileText opened = OpenedFileText::DecodeInBlocks(input.bytes, FileStamp{}, std::nullopt, {});
        auto document = std::make_unique<Velkaris::TextEdit::TextDocument>(std::move(opened.Text));
        benchmark::DoNotOptimize(document->TextLength());
        // Closing the document is not part of opening it.
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * input.bytes.size());
}
BENCHMARK(BM_DecodeIntoDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_ReadFileSyscall(benchmark::State& state)
{
    const Input& input = TheInput();
    std::vector<char> buffer(std::size_t(input.bytes.size()));
    const QByteArray path = QFile::encodeName(input.path);
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (got <= 0)
                break;
            done += std::size_t(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * input.bytes.size());
}
BENCHMARK(BM_ReadFileSyscall)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_CatProcess(benchmark::State& state)
{
    const Input& input = TheInput();
    const QByteArray path = QFile::encodeName(input.path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        char* argv[] = {const_cast<char*>("cat"), const_cast<char*>(path.constData()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cat is not available");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(state.iterations() * input.bytes.size());
}
BENCHMARK(BM_CatProcess)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    // Keep freed heap memory mapped between iterations, so that the warm runs measure the
    // decoding and not the kernel's first touch of new pages (reported as faults anyway).
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
