// The workspace catalogue and its folder-move journal under mutation. A damaged catalogue or
// journal is refused with the catalogue's own error and nothing on disk changes; a journal
// that still reads settles the move it names and only then goes.

#include "MutationSupport.h"

#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"

#include <gtest/gtest.h>

#include <QDir>

#include <memory>

namespace Velkaris::Testing::Mutation {
namespace {

using namespace Velkaris::Demo;

// A catalogue as the store writes it through its operations: the default, one with named
// workspaces and a window assignment, and one with a deleted workspace in its history.
struct CatalogueProfile
{
    TempFolder folder;
    WorkspaceCatalogStore store{folder.Path()};
    std::vector<QByteArray> corpus;
    QString deletedFolderName;
    QString liveId;

    CatalogueProfile()
    {
        store.SetClock([] { return std::int64_t(1'765'000'000'000); });
        store.Load({});
        corpus.push_back(ReadFileBytes(store.IndexPath()));
        const WorkspaceEntry work =
            store.CreateWithCatalog(QStringLiteral("Работа"), QStringLiteral("Neon"), QStringLiteral("A"), {}, {}).first;
        const WorkspaceEntry home = store.CreateWithCatalog(QStringLiteral("  Дом «2»  "), {}, {}, {}, {}).first;
        liveId = work.Id;
        QDir().mkpath(store.GetWorkspaceDirectory(work.Id));
        QDir().mkpath(store.GetWorkspaceDirectory(home.Id) + QStringLiteral("/session"));
        store.SetWindowWorkspace(work.Id, QStringLiteral("0123456789abcdef0123456789abcdef"), {});
        corpus.push_back(ReadFileBytes(store.IndexPath()));
        const WorkspaceCatalog afterDelete = store.DeleteCore(home.Id, 10, {});
        corpus.push_back(ReadFileBytes(store.IndexPath()));
        deletedFolderName = afterDelete.DeletedWorkspaces->front().DirectoryName;
    }
};

TEST(CatalogueMutation, DamagedCatalogueIsRefusedAndChangesNothing)
{
    auto profile = std::make_shared<CatalogueProfile>();
    std::vector<QByteArray> corpus = profile->corpus;
    const QString index = profile->store.IndexPath();
    RunReader(FileReaderCase("workspace-catalogue", profile->folder.Path(), index, std::move(corpus),
                             [profile] { profile->store.Load({}); }));
}

TEST(CatalogueMutation, DamagedJournalIsRefusedAndChangesNothingElseItSettles)
{
    auto profile = std::make_shared<CatalogueProfile>();
    WorkspaceCatalogStore& store = profile->store;
    // The journals a deletion and a restore leave when they are interrupted after writing it.
    std::vector<QByteArray> corpus;
    store.WriteMoveMarker(profile->deletedFolderName, {});
    corpus.push_back(ReadFileBytes(store.PendingMovePath()));
    store.WriteMoveMarker(profile->liveId + QStringLiteral("-1765000000000-00000000000000000000000000000000"), {});
    corpus.push_back(ReadFileBytes(store.PendingMovePath()));
    QFile::remove(store.PendingMovePath());

    // Every journal here names a folder already on the side the catalogue says, so a journal
    // that reads only goes away.
    const QString journal = store.PendingMovePath();
    auto settled = std::make_shared<bool>(false);
    ReaderCase readerCase =
        FileReaderCase("folder-move-journal", profile->folder.Path(), journal, std::move(corpus), [profile, settled] {
            *settled = false;
            profile->store.Load({});
            *settled = true;
        });
    const auto refusedCheck = readerCase.AfterEach;
    const QString folder = profile->folder.Path();
    const TreeContents withoutJournal = ReadTree(folder);
    readerCase.AfterEach = [refusedCheck, settled, folder, withoutJournal] {
        return *settled ? CompareTrees(withoutJournal, ReadTree(folder)) : refusedCheck();
    };
    RunReader(readerCase);
}

} // namespace
} // namespace Velkaris::Testing::Mutation
