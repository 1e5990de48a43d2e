// Writing a log back: a page save and a trim of a 1 GiB log, each beside `dd bs=1M
// conv=fdatasync` copying the same file in the same run (the save copies the file once, the
// trim twice: its backup and the trimmed file).
// Input: VELKARIS_BENCH_LOG_DIR/typical.log when given (copied, never changed); otherwise a
// 1 GiB typical log written under /tmp. Everything the run writes is deleted at exit.

#include "BenchSupport.h"
#include "LogGenerator.h"

#include "logs/LogPageEditing.h"
#include "logs/LogTrim.h"
#include "logs/engine/LogDataReader.h"
#include "platform/FileSystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;

char s_pageSaveFolder[64] = {};

const std::string& PageSaveInput()
{
    static const std::string input = [] {
        char owned[] = "/tmp/velkaris-pagesave-XXXXXX";
        if (::mkdtemp(owned) == nullptr)
            std::abort();
        std::memcpy(s_pageSaveFolder, owned, sizeof(owned));
        std::atexit([] { std::filesystem::remove_all(s_pageSaveFolder); });
        const std::string path = std::string(owned) + "/typical.log";
        const char* given = std::getenv("VELKARIS_BENCH_LOG_DIR");
        if (given != nullptr && *given != 0 && ::access((std::string(given) + "/typical.log").c_str(), R_OK) == 0) {
            std::filesystem::copy_file(std::string(given) + "/typical.log", path);
        } else {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            if (out == nullptr || !Velkaris::Bench::LogGenerator::Generate("typical", 1ull << 30, out))
                std::abort();
            std::fclose(out);
        }
        return path;
    }();
    return input;
}

LogFileStamp PageSaveStamp(const QString& path)
{
    const Platform::UniqueFd fd = LogDataReader::Open(path);
    return ReadFileStamp(path, fd.Get());
}

void BM_Baseline_DdFdatasync(benchmark::State& state)
{
    const std::string input = PageSaveInput();
    const std::string output = std::string(s_pageSaveFolder) + "/dd.out";
    const std::string command = "dd if=" + input + " of=" + output + " bs=1M conv=fdatasync status=none";
    const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("dd failed");
        state.PauseTiming();
        std::filesystem::remove(output);
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, before);
}
BENCHMARK(BM_Baseline_DdFdatasync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A line in the middle page changed (same length, back and forth), the file written back.
void BM_PageSave(benchmark::State& state)
{
    const QString path = QString::fromStdString(PageSaveInput());
    const std::int64_t middle = std::int64_t(1) << 29;
    bool flip = false;
    const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        const Platform::UniqueFd fd = LogDataReader::Open(path);
        const LogDataReader reader(fd.Get(), TextEncodingKind::Utf8);
        const std::stop_source never;
        const LogPage page = reader.ReadPage(reader.AlignToNextLine(FileOffset(middle), FileOffset::Unlimited(), never.get_token()),
                                             80, 16384, 131072, never.get_token());
        const PageEdit edit = LogPageEditing::ReadPageEdit(path, page, reader, ReadFileStamp(path, fd.Get()), never.get_token());
        QString text = edit.Original;
        text[0] = flip ? QChar(u'#') : QChar(u'%');
        flip = !flip;
        LogPageEditing::StageEditedPage(path, edit, text, LogPageEditing::StagingPath(path), false, never.get_token());
    }
    Velkaris::Bench::ReportPageFaults(state, before);
}
BENCHMARK(BM_PageSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The first mebibyte cut off (at a line start); the backup goes between runs.
void BM_Trim(benchmark::State& state)
{
    const QString path = QString::fromStdString(PageSaveInput());
    const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        state.PauseTiming();
        FileOffset cut;
        {
            const Platform::UniqueFd fd = LogDataReader::Open(path);
            const LogDataReader reader(fd.Get(), TextEncodingKind::Utf8);
            const std::stop_source never;
            cut = reader.AlignToNextLine(FileOffset(1 << 20), FileOffset::Unlimited(), never.get_token());
        }
        const LogFileStamp stamp = PageSaveStamp(path);
        state.ResumeTiming();
        const QString backup = LogTrim::TrimFile(path, cut, FileOffset(), stamp, {});
        state.PauseTiming();
        QFile::remove(backup);
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, before);
}
BENCHMARK(BM_Trim)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
