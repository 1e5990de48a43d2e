// The draft archive under mutation: its index, and the zips as its own writer makes them
// (read by libzip). A damaged index or zip is refused with the archive's own error and leaves
// the folders as they were; a zip that still verifies restores its text.

#include "MutationSupport.h"

#include "platform/Crypto.h"
#include "storage/DraftArchive.h"
#include "storage/SessionRecords.h"

#include <gtest/gtest.h>

#include <QDir>

#include <memory>

namespace Velkaris::Testing::Mutation {
namespace {

using namespace Velkaris::Demo;

struct ArchiveProfile
{
    TempFolder folder;
    std::unique_ptr<DraftArchiveService> archive;
    std::vector<QByteArray> indexCorpus;
    std::vector<QByteArray> zipCorpus;
    std::vector<DraftArchiveEntry> entries;

    ArchiveProfile()
    {
        archive = Open();
        QDir().mkpath(DraftsFolder(folder.Path()));
        // Empty, short, and long enough to be deflated in several blocks.
        QByteArray longText;
        for (int i = 0; i < 400; ++i)
            longText += "строка " + QByteArray::number(i * 7919) + " of the closed draft\n";
        const QByteArray texts[] = {QByteArray(), QByteArray("first line\r\nвторая"), longText};
        std::int64_t id = 1;
        for (const QByteArray& text : texts) {
            SessionTab tab;
            tab.Id = id;
            tab.DraftRef = QStringLiteral("standalone/draft-%1.txt").arg(id);
            tab.DraftSha256 = Platform::Sha256Hex(text);
            tab.ClosedAtMs = 1'700'000'000'000 + id;
            tab.UntitledName = QStringLiteral("Без имени %1").arg(id);
            const QString draft = DraftsFolder(folder.Path()) + QStringLiteral("/draft-%1.txt").arg(id);
            WriteFileBytes(draft, text);
            entries.push_back(archive->Archive(tab, draft, {}));
            QFile::remove(draft);
            indexCorpus.push_back(ReadFileBytes(archive->IndexPath()));
            zipCorpus.push_back(ReadFileBytes(archive->ArchivePath(entries.back().Id)));
            ++id;
        }
    }
    std::unique_ptr<DraftArchiveService> Open() const
    {
        auto opened = std::make_unique<DraftArchiveService>(folder.Path());
        opened->SetClock([] { return std::int64_t(1'700'000'100'000); });
        return opened;
    }
};

TEST(DraftArchiveMutation, DamagedIndexIsRefusedAndChangesNothing)
{
    auto profile = std::make_shared<ArchiveProfile>();
    std::vector<QByteArray> corpus = profile->indexCorpus;
    RunReader(FileReaderCase("draft-archive-index", profile->folder.Path(), profile->archive->IndexPath(),
                             std::move(corpus), [profile] { profile->archive->GetEntries({}); }));
}

// Each input takes the place of one listed zip (every corpus zip but the first belongs to
// another entry, so they serve as material for splices and are refused as a whole).
ReaderCase ZipCase(const std::shared_ptr<ArchiveProfile>& profile, std::size_t target)
{
    const DraftArchiveEntry entry = profile->entries[target];
    std::vector<QByteArray> corpus = profile->zipCorpus;
    std::swap(corpus[0], corpus[target]);
    return FileReaderCase("draft-archive-zip-" + std::to_string(target), profile->folder.Path(),
                             profile->archive->ArchivePath(entry.Id), std::move(corpus), [profile, entry] {
                                 DraftArchiveService& archive = *profile->archive;
                                 archive.IsValidArchive(entry, {});
                                 archive.ReadPreview(entry, {});
                                 const SessionTab restored = archive.Restore(entry, {});
                                 // A restore's one effect is the draft it made: taken away
                                 // again so that every input starts from the same folders.
                                 const QString draft = DraftsFolder(profile->folder.Path()) + u'/' + restored.DraftRef->mid(11);
                                 if (ReadFileBytes(draft).size() != entry.Bytes)
                                     throw std::runtime_error("restored draft of the wrong length");
                                 QFile::remove(draft);
                             });
}

TEST(DraftArchiveMutation, DamagedZipIsRefusedAndChangesNothing)
{
    auto profile = std::make_shared<ArchiveProfile>();
    RunReader(ZipCase(profile, 1));
    RunReader(ZipCase(profile, 2));
}

TEST(DraftArchiveMutation, KeptZipsAreRefusedWithTheArchivesOwnError)
{
    auto profile = std::make_shared<ArchiveProfile>();
    struct Kept
    {
        const char* file;
        std::size_t entry;
    };
    const Kept kept[] = {
        // Not a zip: every refused open left libzip's descriptor open, until the process
        // could open no file at all.
        {"draft-zip-not-a-zip.bin", 1},
        // A damaged deflate stream of the long draft: the preview stops before the checksum,
        // and the bytes it decoded were refused by the strict UTF-8 decoder as an argument
        // error with an English message instead of the archive's own refusal.
        {"draft-zip-stream-not-utf8.bin", 2},
    };
    for (const Kept& k : kept) {
        SCOPED_TRACE(k.file);
        RunReader(FixtureCase(ZipCase(profile, k.entry), {Fixture(MutationFixtures(), QLatin1String(k.file))}));
    }
}

} // namespace
} // namespace Velkaris::Testing::Mutation
