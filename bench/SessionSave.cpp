// Saving a session of 50 tabs with 1 MiB drafts: a save where nothing changed (no text is
// written or hashed: manifest and pointer files only), and a save that writes every tab's
// text afresh, against creating, writing and flushing the same bytes file by file.
#include "BenchSupport.h"

#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "storage/DraftFiles.h"
#include "storage/SessionRecords.h"
#include "storage/ProfileJsonDescriptions.h"
#include "storage/StorageService.h"

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

using namespace Velkaris::Demo;

namespace {

constexpr int kTabs = 50;
constexpr qsizetype kDraftChars = 1 << 20;
constexpr std::int64_t kTotalBytes = std::int64_t(kTabs) * kDraftChars;

// Bytes this process has asked the kernel to read so far (/proc/self/io "rchar"): a save
// that hashes no draft reads only its small pointer and manifest files.
std::int64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return 0;
}

// 1 MiB of ASCII log lines (one byte per character in UTF-8); `variant` changes the first one.
QString DraftText(int variant)
{
    QString text;
    text.reserve(kDraftChars);
    while (text.size() < kDraftChars)
        text += QStringLiteral("2026-12-13 19:40:00 INFO service started on port 8080, worker %1\r\n").arg(text.size());
    text.truncate(kDraftChars);
    text[0] = QChar(u'A' + variant);
    return text;
}

struct Profile
{
    QTemporaryDir temp;
    std::unique_ptr<StorageService> store;
    SessionState session;
    QString texts[2] = {DraftText(0), DraftText(1)};

    Profile()
    {
        store = std::make_unique<StorageService>(temp.path(), true);
        std::vector<SessionTab> tabs;
        for (int i = 0; i < kTabs; ++i) {
            SessionTab tab{.Id = i + 1};
            tab.UntitledName = QStringLiteral("Без имени %1").arg(i + 1);
            tabs.push_back(tab);
        }
        session.Tabs = std::move(tabs);
        session.ClosedTabs = std::vector<SessionTab>{};
        session = Save(0);
    }

    SessionState Save(int variant)
    {
        SessionCheckpointStore::DraftReaderMap readers;
        for (int i = 0; i < kTabs; ++i)
            readers[i + 1] = [this, variant] { return std::make_unique<StringDraftReader>(texts[variant]); };
        return store->Sessions().SaveSessionWithDraftReaders(session, readers, {});
    }
};

Profile& SharedProfile()
{
    static Profile profile;
    return profile;
}

void BM_SaveUnchanged50x1MiB(benchmark::State& state)
{
    Profile& profile = SharedProfile();
    // Two warm-up saves: the first makes the ".bak" copies of the shared drafts, the second
    // finds them verified.
    profile.store->Sessions().SaveSessionWithDraftReaders(profile.session, {}, {});
    profile.store->Sessions().SaveSessionWithDraftReaders(profile.session, {}, {});
    const std::int64_t readBefore = BytesRead();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        SessionState saved = profile.store->Sessions().SaveSessionWithDraftReaders(profile.session, {}, {});
        benchmark::DoNotOptimize(saved);
    }
    state.counters["read_bytes_per_iter"] =
        benchmark::Counter(double(BytesRead() - readBefore) / double(state.iterations()));
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_SaveUnchanged50x1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline of the save where nothing changed: only its durable steps, on files of the same
// sizes in the same folders: the manifest created, written and flushed in a new folder, that
// folder synced, then two pointer files replaced atomically (pending file flushed, moved,
// folder synced), and the folder removed again.
void BM_DurableStepsOfAnUnchangedSave(benchmark::State& state)
{
    Profile& profile = SharedProfile();
    const QString session = profile.store->SessionDirectory();
    const QByteArray manifest = Platform::SerializeJson(profile.session, ProfileJsonDescriptions::SessionState());
    const QByteArray pointer(69, 'c');
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        const QString folder = session + QStringLiteral("/baseline");
        ::mkdir(Platform::PathBytes(folder).constData(), 0700);
        Platform::WriteNewFileThrough(folder + QStringLiteral("/manifest.json"),
                                      std::as_bytes(std::span(manifest.constData(), std::size_t(manifest.size()))));
        Platform::SyncFolder(folder);
        for (const QString& name : {QStringLiteral("/baseline-previous"), QStringLiteral("/baseline-latest")}) {
            Platform::WriteNewFileThrough(session + name + QStringLiteral(".pending"),
                                          std::as_bytes(std::span(pointer.constData(), std::size_t(pointer.size()))));
            Platform::MoveReplace(session + name + QStringLiteral(".pending"), session + name);
            Platform::SyncFolder(session);
        }
        Platform::RemoveFile(folder + QStringLiteral("/manifest.json"));
        ::rmdir(Platform::PathBytes(folder).constData());
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_DurableStepsOfAnUnchangedSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every tab's text changes at every save (two variants in turn), so every draft is written,
// hashed, flushed and moved to its stable name, and the drafts of two saves ago are pruned.
void BM_SaveAllChanged50x1MiB(benchmark::State& state)
{
    Profile& profile = SharedProfile();
    int variant = 0;
    profile.Save(1);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        SessionState saved = profile.Save(variant);
        variant ^= 1;
        benchmark::DoNotOptimize(saved);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kTotalBytes);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_SaveAllChanged50x1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: what `cat text > file` does for each tab, from bytes already encoded: open the
// file truncated (the previous round's content is freed, as a save frees replaced drafts),
// write the 1 MiB in 64 KiB pieces, flush it to the disk and close it.
void BM_CatLikeWriteThrough50x1MiB(benchmark::State& state)
{
    Profile& profile = SharedProfile();
    const QByteArray bytes[2] = {profile.texts[0].toUtf8(), profile.texts[1].toUtf8()};
    const QString folder = profile.store->DataRoot() + QStringLiteral("/drafts");
    std::vector<QByteArray> paths;
    for (int i = 0; i < kTabs; ++i)
        paths.push_back(Platform::PathBytes(folder + QStringLiteral("/baseline-%1.tmp").arg(i)));
    int variant = 0;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        for (const QByteArray& path : paths) {
            Platform::UniqueFd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            const QByteArray& data = bytes[variant];
            for (qsizetype at = 0; at < data.size(); at += 64 * 1024) {
                const qsizetype length = std::min<qsizetype>(64 * 1024, data.size() - at);
                Platform::WriteAll(fd.Get(), std::as_bytes(std::span(data.constData() + at, std::size_t(length))));
            }
            Platform::FlushToDisk(fd.Get());
            fd.Close();
        }
        variant ^= 1;
    }
    for (const QByteArray& path : paths)
        ::unlink(path.constData());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kTotalBytes);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_CatLikeWriteThrough50x1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
