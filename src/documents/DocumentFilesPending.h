/*
 * Declares a content stamp and the static operations that swap a staged file in for a document; a
 * translation unit can include this header or DocumentFiles.h, not both, since each defines
 * DocumentFiles.
 */
#pragma once

// Stand-in declarations until the encodings and stamps land; replaced by DocumentFiles.h.

#include "platform/FileSystem.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo {

struct FileStamp
{
    std::int64_t Length = 0;
    std::int64_t LastWriteUtc = 0;
    // Compared as text, so two stamps match only if their digests use the same letter case.
    QString Sha256;
    // Memberwise: identical bytes with a different last-write time still compare unequal.
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

class DocumentFiles
{
public:
    // ---- Staged save --------------------------------------------------------------------
    static void CommitStagedSaveAsync(const QString& stagedPath, const QString& targetPath,
                                      const std::optional<FileStamp>& expected, const std::stop_token& token);
    // Keep the returned object alive throughout the save; discarding it gives the lock up at once.
    static Platform::LockFile AcquireSaveLock(const QString& targetPath);
    static void PublishReplacement(const QString& stagedPath, const QString& targetPath,
                                   const std::function<bool(const QString& backupPath)>& verify, bool ignoreMetadataErrors);

    static QString StagedFilePath(const QString& targetPath);
    static QString SaveLockPath(const QString& targetPath);
    static QString ResolveSaveTarget(const QString& path);
};

} // namespace Velkaris::Demo
