/*
 * Replaces the checkpoint writer with one that records in memory, and reads checkpoints and drafts
 * back through a newly opened default storage.
 */
#include "SessionsTestSupport.h"

#include "storage/DraftFiles.h"
#include "storage/SessionRecords.h"

namespace Velkaris::Testing {

std::shared_ptr<SessionsTest::WriterDouble> SessionsTest::InstallWriterDouble()
{
    auto writer = std::make_shared<WriterDouble>();
    // The lambda owns a share of the double, so a test may ignore the returned pointer while the
    // writer stays installed.
    Demo::CheckpointSaving::SetWriter([writer](Demo::StorageService&, const Demo::SessionState& state,
                                               const Demo::SessionCheckpointStore::DraftReaderMap& readers,
                                               const std::stop_token&, bool) {
        if (writer->Fail)
            writer->Fail();
        for (const auto& [id, open] : readers) {
            auto reader = open();
            QString text;
            char16_t buffer[7]; // small, so that texts arrive in several reads
            while (qsizetype count = reader->Read(buffer, 7))
                text.append(QStringView(buffer, count));
            writer->Texts[id] = text;
        }
        writer->Last = state;
        // Counted last: a test that sees the atomic `Writes` go from 0 to 1 finds that write's
        // texts and state already in place.
        ++writer->Writes;
        return state;
    });
    return writer;
}

std::optional<Demo::SessionState> SessionsTest::LoadCheckpoint()
{
    auto storage = Demo::StorageService::OpenDefault();
    return storage->Sessions().LoadSession(std::stop_token());
}

QString SessionsTest::DraftText(const Demo::SessionTab& tab)
{
    auto storage = Demo::StorageService::OpenDefault();
    // A draft without a value gives a marker, so it can't be mistaken for a draft whose text is
    // empty.
    return storage->Sessions().LoadDraft(tab, std::stop_token()).value_or(QStringLiteral("<none>"));
}

} // namespace Velkaris::Testing
