#pragma once

#include "common/QStringPrinter.h"

// Shared fixture of the draft-archive tests: an archive in a temporary data root with a
// fixed clock, closed tabs, drafts and hand-made zips.

#include "common/TestSupport.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "storage/DraftArchive.h"

#include <QDir>
#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <ostream>
#include <memory>
#include <utility>
#include <vector>

namespace Velkaris::Demo::ArchiveTesting {

using Platform::Error;
using Platform::ErrorKind;
using Testing::ReadFileBytes;
using Testing::TempFolder;
using Testing::WriteFileBytes;

inline constexpr std::int64_t Now = 1'700'000'000'000;
inline constexpr std::int64_t Day = 86'400'000;

// The result of an action: "ok", or "!" + the error message.
inline QString Outcome(const std::function<void()>& action)
{
    try {
        action();
        return QStringLiteral("ok");
    } catch (const Error& error) {
        return u'!' + error.Message();
    }
}

inline ErrorKind KindOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& error) {
        return error.Kind();
    }
    ADD_FAILURE() << "no error";
    return ErrorKind::InvalidOperation;
}

// Writes a zip with the given entries through libzip (a zip this program did not write).
inline void WriteZip(const QString& path, const std::vector<std::pair<const char*, QByteArray>>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(Platform::PathBytes(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        ASSERT_GE(zip_file_add(archive, name, source, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// The bytes of a zip's "draft.txt" as libzip reads them, and the entry's compression method.
inline std::pair<QByteArray, int> ReadZipEntry(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(Platform::PathBytes(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return {QByteArray("<not a zip>"), -1};
    zip_stat_t stat;
    zip_stat_init(&stat);
    QByteArray bytes;
    int method = -1;
    if (zip_stat(archive, "draft.txt", 0, &stat) == 0) {
        method = stat.comp_method;
        bytes.resize(qsizetype(stat.size));
        zip_file_t* file = zip_fopen(archive, "draft.txt", 0);
        if (file) {
            bytes.resize(qsizetype(zip_fread(file, bytes.data(), zip_uint64_t(bytes.size()))));
            zip_fclose(file);
        }
    }
    zip_discard(archive);
    return {bytes, method};
}

class ArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Platform::Faults::Clear();
        archive = Open(root);
    }
    void TearDown() override { Platform::Faults::Clear(); }

    std::unique_ptr<DraftArchiveService> Open(const QString& dataRoot)
    {
        auto opened = std::make_unique<DraftArchiveService>(dataRoot);
        opened->SetClock([this] { return clock; });
        return opened;
    }

    QString ArchiveFile(const QString& name) const { return archive->ArchiveDirectory() + u'/' + name; }
    QString DraftFile(const QString& name) const { return DraftsFolder(root) + u'/' + name; }

    // A draft file of the drafts folder and a closed tab referring to it.
    QString WriteDraft(const QString& name, const QByteArray& bytes)
    {
        WriteFileBytes(DraftFile(name), bytes);
        return DraftFile(name);
    }
    static SessionTab ClosedTab(std::int64_t id, const QByteArray& text, std::optional<std::int64_t> closedAt = Now - Day)
    {
        SessionTab tab;
        tab.Id = id;
        tab.DraftRef = QStringLiteral("standalone/draft-%1.txt").arg(id);
        tab.DraftSha256 = Platform::Sha256Hex(text);
        tab.ClosedAtMs = closedAt;
        return tab;
    }
    // Archives a new draft with the text; returns its entry.
    DraftArchiveEntry Archive(std::int64_t tabId, const QByteArray& text)
    {
        const QString path = WriteDraft(QStringLiteral("draft-%1.txt").arg(tabId), text);
        return archive->Archive(ClosedTab(tabId, text), path, {});
    }

    // The archive folder's file names, sorted, with every random 32-digit name part
    // of temporary files kept (callers match on prefixes).
    QStringList Files() const
    {
        QStringList names = QDir(archive->ArchiveDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    }
    QStringList DraftFiles() const
    {
        QStringList names = QDir(DraftsFolder(root)).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    }
    QStringList ListedIds(DraftArchiveService& of)
    {
        QStringList ids;
        for (const DraftArchiveEntry& entry : of.GetEntries({}))
            ids << entry.Id;
        return ids;
    }
    QStringList ListedIds() { return ListedIds(*archive); }

    TempFolder temp;
    QString root = temp.Path() + QStringLiteral("/root");
    std::int64_t clock = Now;
    std::unique_ptr<DraftArchiveService> archive;
};

} // namespace Velkaris::Demo::ArchiveTesting
