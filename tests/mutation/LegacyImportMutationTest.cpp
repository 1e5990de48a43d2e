// The old edition's files under mutation: its session checkpoints and recent files are only
// read (its writer is not part of this program, so the corpus is written here in its
// layout). An import takes what reads and passes the rest over, and never writes to disk.

#include "MutationSupport.h"

#include "platform/Crypto.h"
#include "storage/LegacyProfileImport.h"
#include "storage/StorageService.h"

#include <gtest/gtest.h>

#include <QDir>

#include <memory>

namespace Velkaris::Testing::Mutation {
namespace {

using namespace Velkaris::Demo;

QByteArray LegacyCheckpointManifest(const QByteArray& window, const QByteArray& draftSha)
{
    return R"({"version": 1, "state": {"wrap": true, "active": 1, "font_size": 13.5,
  "window": )" + window + R"(,
  "tabs": [
    {"id": 1, "file": {"path": "/home/user/журнал.log"}, "format": {"encoding": "Windows1251", "endings": "CrLf"},
     "selection": {"start": 4, "end": 9}, "reversed": true, "scroll": [0, 120.5],
     "log": {"offset": 4096}, "line_count": 120000, "last_worked_ms": 1765000000000},
    {"id": 2, "json_validation_disabled": true, "selection": {"start": 0}}
  ],
  "closed": [{"id": 3, "file": {"path": "/tmp/closed.txt"}}],
  "layout": {"focused": 11, "root": {"id": 9, "split": {"axis": "Vertical", "ratio": 0.25,
    "first": {"id": 10, "group": {"documents": [1], "active": 1}},
    "second": {"id": 11, "group": {"documents": [2]}}}}}},
 "drafts": [null, {"bytes": 8, "sha256": ")" + draftSha + R"("}],
 "closed_drafts": [{"bytes": 3}]})";
}

TEST(LegacyImportMutation, DamagedOldCheckpointIsPassedOverAndNothingIsWritten)
{
    auto folder = std::make_shared<TempFolder>();
    const QString checkpoint = folder->File(QStringLiteral("session/checkpoint-7"));
    QDir().mkpath(checkpoint);
    const QByteArray draft = "черн";
    WriteFileBytes(checkpoint + QStringLiteral("/draft-1.txt"), draft);
    WriteFileBytes(checkpoint + QStringLiteral("/closed-draft-0.txt"), "abc");
    const QByteArray sha = Platform::Sha256Hex(draft).toUtf8();
    std::vector<QByteArray> corpus{LegacyCheckpointManifest(R"({"width": 1280, "height": 800, "maximized": true})", sha),
                                   LegacyCheckpointManifest("null", sha)};
    auto store = std::make_shared<StorageService>(folder->Path(), false);
    // The corpus imports: the mutations start from checkpoints the importer takes.
    for (const QByteArray& valid : corpus) {
        WriteFileBytes(checkpoint + QStringLiteral("/manifest.json"), valid);
        const std::optional<SessionState> imported = LegacyProfileImport::LoadSession(store->ProfileBaseDirectory(), {});
        ASSERT_TRUE(imported && imported->Tabs->size() == 2);
    }
    QFile::remove(checkpoint + QStringLiteral("/manifest.json"));
    RunReader(FileReaderCase("old-edition-checkpoint", folder->Path(), checkpoint + QStringLiteral("/manifest.json"),
                             std::move(corpus), [store] { LegacyProfileImport::LoadSession(store->ProfileBaseDirectory(), {}); }));
}

TEST(LegacyImportMutation, DamagedOldRecentFilesAreReadOrRefusedAndNothingIsWritten)
{
    auto folder = std::make_shared<TempFolder>();
    const QString path = folder->File(QStringLiteral("recent-files.json"));
    std::vector<QByteArray> corpus{
        R"([{"path": "/home/user/notes.txt", "position": {"selection": {"start": 10, "end": 4}}, "last_worked_ms": 1765000000000},
 {"path": "/var/log/журнал.log", "windows_1251": true, "view_as_log": true, "line_count": 4000,
  "position": {"log": {"offset": 8192, "hidden": 1024, "follow_end": true, "auto_refresh": false}}},
 {"path": "  "}, null, 5])",
        "[]"};
    ReaderCase readerCase = FileReaderCase("old-edition-recent-files", folder->Path(), path, std::move(corpus),
                                           [path] { LegacyProfileImport::ReadRecent(path, {}); });
    // The old edition's readers refuse a member of the wrong JSON type with an
    // invalid-operation error naming it ("Элемент «line_count» не является числом."), as
    // the checkpoint importer expects of them.
    readerCase.RefusalKinds.push_back(Platform::ErrorKind::InvalidOperation);
    RunReader(readerCase);
}

} // namespace
} // namespace Velkaris::Testing::Mutation
