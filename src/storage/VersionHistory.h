#pragma once

#include "documents/FileStamp.h"
#include "documents/TextFormat.h"
#include "platform/FileSystem.h"
#include "platform/Record.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo {

// One stored version of a user document. Versions of this store have 24-digit lower-case
// ids and upper-case digests; versions kept by the old edition have 16-digit ids and
// lower-case digests, and IsLegacy set.
struct VersionSnapshot
{
    QString Id;
    QString Path;
    std::int64_t CapturedMillis = 0; // Unix milliseconds, UTC
    std::int64_t Bytes = 0;
    QString Sha256;
    std::optional<TextEncodingKind> Encoding;
    // Never written to JSON nor printed, but part of equality and of the hash.
    bool IsLegacy = false;
};
VELKARIS_DECLARE_RECORD(VersionSnapshot);

// The content-addressed store of document versions: one manifest of entries, newest
// first, and one blob per distinct content named by its SHA-256. The old edition's
// manifest and blobs are listed and read beside ours, never changed.
//
// A store object holds only paths and limits; every operation reads the manifest afresh
// under the store lock. The lock is "versions.lock" (byte 0) in the root: another process
// holding it fails an operation at once with the lock-violation error, while operations
// of this process on the same root wait up to two seconds for each other first.
//
// Blocking operations take a std::stop_token and run on the pool (Platform::RunOnPool);
// their "…Async" names are kept.
class VersionHistory
{
public:
    static constexpr std::int64_t MaxFileLimitBytes = 52'428'800;     // 50 MiB
    static constexpr std::int64_t MaxTotalLimitBytes = 1'073'741'824; // 1 GiB
    static constexpr std::int64_t MaxBlobBytes = 134'217'728;         // 128 MiB
    static constexpr int InProcessWaitMilliseconds = 2000;

    // Creates the blob folder (and with it the root) when missing. Limits are clamped to
    // 0 … 50 MiB and 0 … 1 GiB.
    VersionHistory(const QString& rootDirectory, std::int64_t fileLimitBytes, std::int64_t totalLimitBytes,
                   const std::optional<QString>& legacyDirectory = std::nullopt);

    // The store of the profile: profile base/zeth-demo/versions, with the old edition's
    // folder profile base/versions.
    static VersionHistory OpenDefault(std::int64_t fileLimitBytes, std::int64_t totalLimitBytes);

    const QString& BlobDirectory() const { return m_blobDirectory; }
    const QString& ManifestPath() const { return m_manifestPath; }
    std::int64_t TotalLimitBytes() const { return m_totalLimit; }

    // Stores the file's current content as a version. Returns the newest version of the
    // file unchanged when its content (and the given encoding) is the same, and nothing
    // when the file is longer than the per-file limit. With an expected stamp, a file that
    // no longer matches it is refused. Older entries are pruned to fit the total limit.
    std::optional<VersionSnapshot> CaptureCore(const QString& path, std::optional<TextEncodingKind> encoding,
                                               const std::optional<FileStamp>& expected,
                                               const std::stop_token& token) const;

    // The versions of one file, ours and the old edition's, newest capture first.
    std::vector<VersionSnapshot> List(const QString& path, const std::stop_token& token) const;

    // The bytes of a version of the file, verified against its size and digest.
    QByteArray Read(const QString& path, const std::optional<VersionSnapshot>& snapshot,
                    const std::stop_token& token) const;

    // --- Building blocks, public for tests ------------------------------------------------

    // The store lock: the in-process slot of this root, then the byte lock of
    // "versions.lock". Released on destruction.
    class Lock
    {
    public:
        Lock(Lock&&) noexcept;
        Lock& operator=(Lock&&) noexcept;
        ~Lock();

    private:
        friend class VersionHistory;
        struct Slot;
        Lock(std::shared_ptr<Slot> slot, Platform::ByteRangeLock fileLock);
        std::shared_ptr<Slot> m_slot;
        std::optional<Platform::ByteRangeLock> m_fileLock;
    };
    Lock AcquireLock(const std::stop_token& token) const;

    std::vector<VersionSnapshot> ReadManifest(const std::stop_token& token) const;
    // Removes entries, oldest first, until the distinct contents fit the total limit:
    // first those that are not the newest of their file, then, when the newest versions
    // alone do not fit, any entry but the first (the version being stored). Fails with the
    // quota message when even that one does not fit.
    static void PruneToBudget(std::vector<VersionSnapshot>& entries, std::int64_t totalLimitBytes);
    void DeleteUnusedBlobs(const std::vector<VersionSnapshot>& entries, const std::stop_token& token) const;
    static void VerifyBlob(const QString& blobPath, const QString& digest, std::int64_t bytes,
                           const std::stop_token& token);
    static QByteArray ReadVerifiedBlob(const QString& blobPath, const QString& digest, std::int64_t bytes,
                                       const std::stop_token& token);
    // Copies the source file from offset 0 into `target` through one reused buffer, and
    // fails with the changed-during-capture message unless exactly `bytes` bytes of the
    // given upper-case digest came: the content is never held whole in memory.
    static void CopyVerifiedContent(int source, int target, const QString& digest, std::int64_t bytes,
                                    const std::stop_token& token);
    std::vector<VersionSnapshot> ReadLegacyList(const QString& fullPath, const std::stop_token& token) const;

private:
    // The old edition's ids (16) and checksums (64) are lower-case hexadecimal digits; our
    // digests are 64 of either case. Encoding names are the old edition's, case and all.
    static bool IsLegacyId(const QString& text);
    static bool IsLegacyDigest(const QString& text);
    static bool IsDigest(const QString& text);
    static std::optional<TextEncodingKind> ParseLegacyEncoding(const QString& text);

    // The path's full form (Platform::FullPath); an empty path is an argument error.
    static QString RequiredFullPath(const QString& path);

    // Whether the manifest on disk may hold the entry (true when it cannot be read).
    bool ManifestMayName(const VersionSnapshot& snapshot) const;

    QString m_root;
    QString m_canonicalRoot;
    QString m_blobDirectory;
    QString m_manifestPath;
    QString m_lockPath;
    std::optional<QString> m_legacyDirectory;
    std::int64_t m_fileLimit;
    std::int64_t m_totalLimit;
};

} // namespace Velkaris::Demo
