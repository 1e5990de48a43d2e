#include "SessionProfile.h"
#include "storage/DraftArchive.h"

#include <gtest/gtest.h>

using namespace Velkaris::Demo;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::SessionProfile;

namespace {

// The store's archive works with the store's own drafts: a closed draft resolved through
// its reference is archived, and the restored tab refers to a draft the store accepts.
TEST(DraftArchiveStorage, ClosedDraftGoesThroughTheStoresArchiveAndComesBackAsAValidDraft)
{
    SessionProfile profile;
    EXPECT_TRUE(profile.store.ArchivedHistory()->empty());

    const QByteArray text = "closed draft\nwith two lines\n";
    SessionTab tab = profile.DraftTab(31, text, QStringLiteral("closed-"));
    tab.ClosedAtMs = 1'700'000'000'000;
    tab.UntitledName = QStringLiteral("Безымянный 5");
    const QString draftPath = profile.store.Sessions().ResolveAnyDraftReference(*tab.DraftRef);

    DraftArchiveService& archive = profile.store.DraftArchive();
    EXPECT_EQ(&archive, &profile.store.DraftArchive());
    EXPECT_EQ(archive.ArchiveDirectory(), profile.store.DataRoot() + QStringLiteral("/drafts-archive"));

    const DraftArchiveEntry entry = archive.Archive(tab, draftPath, {});
    EXPECT_EQ(*profile.store.ArchivedHistory(), std::vector{entry});
    EXPECT_EQ(ReadFileBytes(draftPath), text);

    // The draft the closed tab had is gone (pruned by a later save); the restore brings the text back.
    Velkaris::Demo::Platform::RemoveFile(draftPath);
    const SessionTab restored = archive.Restore(entry, {});
    EXPECT_TRUE(profile.store.Sessions().IsValidDraft(restored, {}, true));
    EXPECT_EQ(ReadFileBytes(profile.store.Sessions().ResolveAnyDraftReference(*restored.DraftRef)), text);
    EXPECT_EQ(profile.store.Sessions().LoadDraft(restored, {}), std::optional(QString::fromUtf8(text)));
}

} // namespace
