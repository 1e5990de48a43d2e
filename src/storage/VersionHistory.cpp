#include "storage/VersionHistory.h"

#include "documents/DocumentFiles.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FolderSlots.h"
#include "platform/JsonReader.h"
#include "platform/JsonRecord.h"
#include "storage/ProfileFiles.h"
#include "storage/StorageService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <dirent.h>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <unistd.h>

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;

namespace {

const QString ChangedDuringCaptureMessage = QStringLiteral("Файл изменился во время создания версии.");
const QString ChangedSinceSaveMessage = QStringLiteral("Файл изменился с момента последнего сохранения. Версия не записана.");
const QString QuotaMessage = QStringLiteral("Общий лимит не вмещает последние версии всех файлов. Увеличьте квоту.");
const QString ManifestDamagedMessage = QStringLiteral("Манифест версий повреждён.");
const QString LegacyManifestFormatMessage = QStringLiteral("Манифест старых версий имеет неверный формат.");
const QString SnapshotNotFoundMessage = QStringLiteral("Снимок не найден.");
const QString BadLegacyReferenceMessage = QStringLiteral("Некорректная ссылка на старую версию.");
const QString LegacyNotFoundMessage = QStringLiteral("Старая версия не найдена.");
const QString BadSizeOrDigestMessage = QStringLiteral("Размер или контрольная сумма снимка неверны.");
const QString SizeMismatchMessage = QStringLiteral("Размер снимка не совпадает с манифестом.");
const QString DamagedSnapshotMessage = QStringLiteral("Снимок повреждён.");

constexpr std::int64_t MaxLegacyCapturedMillis = 253'402'300'799'999; // 9999-12-31T23:59:59.999Z

// Prints the encoding by its member name, as the rest of the printable form reads.
struct EncodingCodec
{
    using Inner = Platform::JsonCodec<std::optional<TextEncodingKind>>;
    static void Write(Platform::JsonWriter& w, const std::optional<TextEncodingKind>& v) { Inner::Write(w, v); }
    static std::optional<TextEncodingKind> Read(const Platform::JsonValue& v) { return Inner::Read(v); }
    static bool Equal(const std::optional<TextEncodingKind>& a, const std::optional<TextEncodingKind>& b) { return a == b; }
    static std::size_t Hash(const std::optional<TextEncodingKind>& v) { return Inner::Hash(v); }
    static void Print(QString& out, const std::optional<TextEncodingKind>& v)
    {
        if (v)
            out += ToString(*v);
    }
};

bool IsHexDigits(const QString& text, qsizetype length, bool allowUpper, bool allowLower)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool digit = u >= u'0' && u <= u'9';
        const bool upper = allowUpper && u >= u'A' && u <= u'F';
        const bool lower = allowLower && u >= u'a' && u <= u'f';
        if (!digit && !upper && !lower)
            return false;
    }
    return true;
}

// A present string property; anything else counts as missing.
bool TryGetString(const Platform::JsonValue& object, std::string_view name, QString& value)
{
    const Platform::JsonValue* property = object.Find(name);
    if (!property || property->kind != Platform::JsonValue::Kind::String)
        return false;
    value = property->ToQString();
    return true;
}

// A present integer property within [0, max]; fractions and other types count as missing.
bool TryGetNonNegativeInteger(const Platform::JsonValue& object, std::string_view name, std::int64_t max,
                              std::int64_t& value)
{
    const Platform::JsonValue* property = object.Find(name);
    if (!property || property->kind != Platform::JsonValue::Kind::Unsigned || property->unsignedValue > std::uint64_t(max))
        return false;
    value = std::int64_t(property->unsignedValue);
    return true;
}

// The blob names a manifest uses, as the file system spells them: one buffer of names and
// an open-addressing table of their places, built without a heap block per name.
class BlobNameSet
{
public:
    explicit BlobNameSet(const std::vector<VersionSnapshot>& entries)
    {
        std::size_t capacity = 16;
        while (capacity < entries.size() * 2)
            capacity *= 2;
        m_slots.assign(capacity, 0);
        m_names.reserve(entries.size() * 65);
        m_spans.reserve(entries.size());
        for (const VersionSnapshot& entry : entries)
            Insert(entry.Sha256);
    }

    bool Contains(QByteArrayView name) const
    {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t slot = qHash(name) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t index = m_slots[slot];
            if (index == 0)
                return false;
            if (Name(index - 1) == name)
                return true;
        }
    }

private:
    QByteArrayView Name(std::uint32_t index) const
    {
        const auto [offset, length] = m_spans[index];
        return QByteArrayView(m_names.data() + offset, qsizetype(length));
    }

    void Insert(const QString& name)
    {
        const std::size_t offset = m_names.size();
        const char16_t* units = reinterpret_cast<const char16_t*>(name.constData());
        const bool ascii = std::all_of(units, units + name.size(), [](char16_t unit) { return unit < 0x80; });
        if (ascii) {
            // The file name encoding is UTF-8, in which ASCII stays as it is.
            m_names.append(std::size_t(name.size()), '\0');
            std::transform(units, units + name.size(), m_names.data() + offset, [](char16_t unit) { return char(unit); });
        } else {
            const QByteArray bytes = Platform::PathBytes(name);
            m_names.append(bytes.constData(), std::size_t(bytes.size()));
        }
        const std::uint32_t length = std::uint32_t(m_names.size() - offset);
        const QByteArrayView added(m_names.data() + offset, qsizetype(length));
        const std::size_t mask = m_slots.size() - 1;
        std::size_t slot = qHash(added) & mask;
        for (; m_slots[slot] != 0; slot = (slot + 1) & mask) {
            if (Name(m_slots[slot] - 1) == added) {
                m_names.resize(offset);
                return;
            }
        }
        m_spans.emplace_back(std::uint32_t(offset), length);
        m_slots[slot] = std::uint32_t(m_spans.size());
    }

    std::string m_names;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_spans; // offset and length in m_names
    std::vector<std::uint32_t> m_slots;                           // index into m_spans + 1, or 0
};

// The manifest's text; entries take about 300 bytes each.
QByteArray ManifestBytes(const std::vector<VersionSnapshot>& entries)
{
    return Platform::SerializeJson(entries, 256 + qsizetype(entries.size()) * 320);
}

QString HexTicks(std::int64_t ticks)
{
    return QStringLiteral("%1").arg(qulonglong(ticks), 16, 16, QLatin1Char('0'));
}

[[noreturn]] void ThrowNotFound(const QString& message)
{
    Platform::ThrowError(ErrorKind::FileNotFound, message);
}

} // namespace

// --- VersionSnapshot -----------------------------------------------------------------------

const Platform::JsonTypeInfo<VersionSnapshot>& JsonTypeInfoFor(std::type_identity<VersionSnapshot>)
{
    using Platform::Property;
    static const Platform::JsonTypeInfo<VersionSnapshot> info(
        "VersionSnapshot",
        {
            Property<&VersionSnapshot::Id>("id", "Id"),
            Property<&VersionSnapshot::Path>("path", "Path"),
            Property<&VersionSnapshot::CapturedMillis>("captured_millis", "CapturedMillis"),
            Property<&VersionSnapshot::Bytes>("bytes", "Bytes"),
            Property<&VersionSnapshot::Sha256>("sha256", "Sha256"),
            Property<&VersionSnapshot::Encoding, EncodingCodec>("encoding", "Encoding"),
        });
    return info;
}

bool operator==(const VersionSnapshot& a, const VersionSnapshot& b)
{
    return a.IsLegacy == b.IsLegacy && JsonTypeInfoFor(std::type_identity<VersionSnapshot>{}).Equal(a, b);
}

std::size_t qHash(const VersionSnapshot& value, std::size_t seed)
{
    const std::size_t members = JsonTypeInfoFor(std::type_identity<VersionSnapshot>{}).Hash(value);
    return Platform::HashCombine(seed, Platform::HashCombine(members, value.IsLegacy ? 1 : 0));
}

QString ToString(const VersionSnapshot& value)
{
    return JsonTypeInfoFor(std::type_identity<VersionSnapshot>{}).ToString(value);
}

// --- The store lock ------------------------------------------------------------------------

// The in-process side of the store lock: operations of this process wait briefly for each
// other instead of failing on the byte lock that every open of "versions.lock" contends for.
struct VersionHistory::Lock::Slot
{
    explicit Slot(Platform::FolderSlot held) : slot(std::move(held)) {}
    Platform::FolderSlot slot;
};

VersionHistory::Lock::Lock(std::shared_ptr<Slot> slot, Platform::ByteRangeLock fileLock)
    : m_slot(std::move(slot)), m_fileLock(std::move(fileLock))
{
}

VersionHistory::Lock::Lock(Lock&&) noexcept = default;
VersionHistory::Lock& VersionHistory::Lock::operator=(Lock&&) noexcept = default;

// The byte lock goes first (members are destroyed in reverse order), so a waiter of this
// process that gets the slot finds the byte free.
VersionHistory::Lock::~Lock() = default;

VersionHistory::Lock VersionHistory::AcquireLock(const std::stop_token& token) const
{
    Platform::FolderSlot held(m_canonicalRoot, token, std::chrono::milliseconds(InProcessWaitMilliseconds));
    if (!held.Held())
        throw Platform::ErrorFromErrno(EWOULDBLOCK, QStringLiteral("lock"), m_lockPath);
    auto slot = std::make_shared<Lock::Slot>(std::move(held));
    std::optional<Platform::ByteRangeLock> fileLock = Platform::ByteRangeLock::TryAcquire(m_lockPath);
    if (!fileLock)
        throw Platform::ErrorFromErrno(EWOULDBLOCK, QStringLiteral("lock"), m_lockPath);
    return Lock(std::move(slot), std::move(*fileLock));
}

// --- The store -----------------------------------------------------------------------------

VersionHistory::VersionHistory(const QString& rootDirectory, std::int64_t fileLimitBytes, std::int64_t totalLimitBytes,
                               const std::optional<QString>& legacyDirectory)
    : m_root(RequiredFullPath(rootDirectory)),
      m_blobDirectory(m_root + QStringLiteral("/blobs")),
      m_manifestPath(m_root + QStringLiteral("/manifest.json")),
      m_lockPath(m_root + QStringLiteral("/versions.lock")),
      m_fileLimit(std::clamp<std::int64_t>(fileLimitBytes, 0, MaxFileLimitBytes)),
      m_totalLimit(std::clamp<std::int64_t>(totalLimitBytes, 0, MaxTotalLimitBytes))
{
    if (legacyDirectory)
        m_legacyDirectory = RequiredFullPath(*legacyDirectory);
    Platform::CreateFolders(m_blobDirectory);
    m_canonicalRoot = Platform::FolderSlot::KeyOf(m_root);
}

VersionHistory VersionHistory::OpenDefault(std::int64_t fileLimitBytes, std::int64_t totalLimitBytes)
{
    const QString base = StorageService::GetProfileBaseDirectory();
    return VersionHistory(base + QStringLiteral("/zeth-demo/versions"), fileLimitBytes, totalLimitBytes,
                          base + QStringLiteral("/versions"));
}

QString VersionHistory::RequiredFullPath(const QString& path)
{
    if (path.isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("path"), QStringLiteral("Путь к файлу не задан."));
    return Platform::FullPath(path);
}

std::optional<VersionSnapshot> VersionHistory::CaptureCore(const QString& path,
                                                           std::optional<TextEncodingKind> encoding,
                                                           const std::optional<FileStamp>& expected,
                                                           const std::stop_token& token) const
{
    const QString fullPath = RequiredFullPath(path);
    // The store lock, held to the end of the capture.
    const Lock lock = AcquireLock(token);

    // The file stays open to the end; writers may go on changing it, which the stamp and the
    // expected-stamp checks below see.
    Platform::UniqueFd fd = Platform::OpenForRead(fullPath, DocumentFiles::NotRegularFileMessage(fullPath));

    // Too long for a version: nothing is read or written.
    const std::int64_t length = Platform::StatFd(fd.Get()).length;
    if (length > m_fileLimit)
        return std::nullopt;

    // The manifest does not depend on the file: it is read meanwhile, and its errors count
    // only once the file has been stamped.
    std::future<std::vector<VersionSnapshot>> manifest =
        std::async(std::launch::async, [this, token] { return ReadManifest(token); });

    // The content is streamed, never held whole: the stamp's digest names it, and the blob
    // written below is checked against that digest as it is copied.
    const FileStamp stamp = FileStamp::Capture(fd.Get(), fullPath, token);
    if (stamp.Length > m_fileLimit)
        return std::nullopt;

    // The file the caller saved (or read) is no longer the one on disk.
    if (expected && stamp != *expected)
        Platform::ThrowError(ErrorKind::InputOutput, ChangedSinceSaveMessage);

    // Nothing new since the newest version of this file.
    std::vector<VersionSnapshot> entries = manifest.get();
    const auto newest = std::find_if(entries.begin(), entries.end(), [&](const VersionSnapshot& e) { return e.Path == fullPath; });
    if (newest != entries.end() && newest->Sha256 == stamp.Sha256 && (!encoding || newest->Encoding == encoding))
        return *newest;

    // A new version. When the caller does not know its encoding the content is read to
    // detect it (undecodable content has none), and must still be the stamped one.
    std::optional<QByteArray> content;
    if (!encoding) {
        content.emplace(qsizetype(stamp.Length), Qt::Uninitialized);
        if (::lseek(fd.Get(), 0, SEEK_SET) < 0)
            Platform::ThrowErrno(errno, QStringLiteral("seek"), fullPath);
        const std::size_t read =
            Platform::ReadFull(fd.Get(), std::as_writable_bytes(std::span(content->data(), std::size_t(content->size()))));
        content->truncate(qsizetype(read));
        Platform::ThrowIfCancellationRequested(token);
        if (std::int64_t(content->size()) != stamp.Length || Platform::Sha256Hex(*content, true) != stamp.Sha256)
            Platform::ThrowError(ErrorKind::InputOutput, ChangedDuringCaptureMessage);
        try {
            encoding = DocumentFiles::DetectEncoding(*content);
        } catch (const Error& error) {
            if (error.Kind() != ErrorKind::InvalidData)
                throw;
        }
    }

    // The new entry.
    const std::int64_t nowTicks = Platform::UtcNowTicks();
    VersionSnapshot snapshot;
    snapshot.Id = HexTicks(nowTicks) + Platform::NewId32().left(8);
    snapshot.Path = fullPath;
    snapshot.CapturedMillis = (nowTicks - Platform::UnixEpochTicks) / 10'000;
    snapshot.Bytes = stamp.Length;
    snapshot.Sha256 = stamp.Sha256;
    snapshot.Encoding = encoding;

    const bool sharedWithStoredEntry = std::any_of(entries.begin(), entries.end(),
                                                   [&](const VersionSnapshot& e) { return e.Sha256 == snapshot.Sha256; });

    // Newest first, pruned to the total limit before anything is written.
    entries.insert(entries.begin(), snapshot);
    PruneToBudget(entries, m_totalLimit);

    // The manifest's text depends on nothing but the list: it is built while the blob is
    // verified or written, and written after it as before.
    std::future<QByteArray> manifestBytes = std::async(std::launch::async, [&entries] { return ManifestBytes(entries); });

    // One blob per content; an existing one is trusted only after verification.
    const QString blobPath = m_blobDirectory + u'/' + snapshot.Sha256;
    const bool createBlob = !Platform::StatPath(blobPath, false).Exists();
    if (!createBlob)
        VerifyBlob(blobPath, snapshot.Sha256, snapshot.Bytes, token);

    // The manifest. A blob this capture created is removed again when the manifest is not
    // written, unless an entry of the manifest on disk names the same content; the blob's
    // own write may fail after its file is in place (the folder sync), and so may the
    // manifest's, which then names the blob and must keep it.
    try {
        if (createBlob && content)
            ProfileFiles::AtomicWrite(blobPath, *content, token);
        else if (createBlob)
            Platform::AtomicWriteFile(
                blobPath,
                [&](int blob) { CopyVerifiedContent(fd.Get(), blob, snapshot.Sha256, snapshot.Bytes, token); },
                token);
        ProfileFiles::AtomicWrite(m_manifestPath, manifestBytes.get(), token);
    } catch (...) {
        if (createBlob && !sharedWithStoredEntry && !ManifestMayName(snapshot))
            Platform::TryRemoveFile(blobPath);
        throw;
    }

    // Blobs of pruned entries, and leftovers.
    DeleteUnusedBlobs(entries, token);

    // The file and the lock are released on the way out.
    return snapshot;
}

std::vector<VersionSnapshot> VersionHistory::List(const QString& path, const std::stop_token& token) const
{
    const QString fullPath = RequiredFullPath(path);
    std::vector<VersionSnapshot> result;
    {
        const Lock lock = AcquireLock(token);
        for (VersionSnapshot& entry : ReadManifest(token)) {
            if (entry.Path == fullPath)
                result.push_back(std::move(entry));
        }
        std::vector<VersionSnapshot> legacy = ReadLegacyList(fullPath, token);
        result.insert(result.end(), std::make_move_iterator(legacy.begin()), std::make_move_iterator(legacy.end()));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const VersionSnapshot& a, const VersionSnapshot& b) { return a.CapturedMillis > b.CapturedMillis; });
    return result;
}

QByteArray VersionHistory::Read(const QString& path, const std::optional<VersionSnapshot>& snapshot,
                                const std::stop_token& token) const
{
    if (!snapshot)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("snapshot"));
    const QString fullPath = RequiredFullPath(path);
    if (fullPath != snapshot->Path)
        ThrowNotFound(SnapshotNotFoundMessage);

    if (!snapshot->IsLegacy) {
        const Lock lock = AcquireLock(token);
        const std::vector<VersionSnapshot> entries = ReadManifest(token);
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const VersionSnapshot& e) {
            return e.Id == snapshot->Id && e.Sha256 == snapshot->Sha256 && e.Bytes == snapshot->Bytes
                && e.CapturedMillis == snapshot->CapturedMillis;
        });
        if (entry == entries.end())
            ThrowNotFound(SnapshotNotFoundMessage);
        return ReadVerifiedBlob(m_blobDirectory + u'/' + entry->Sha256, entry->Sha256, entry->Bytes, token);
    }

    // The old edition's files are only read, so no lock is needed.
    if (!m_legacyDirectory || !IsDigest(snapshot->Sha256))
        Platform::ThrowError(ErrorKind::InvalidData, BadLegacyReferenceMessage);
    const std::vector<VersionSnapshot> legacy = ReadLegacyList(fullPath, token);
    const auto entry = std::find_if(legacy.begin(), legacy.end(), [&](const VersionSnapshot& e) {
        return e.Id == snapshot->Id && e.Sha256 == snapshot->Sha256 && e.Path == snapshot->Path && e.Bytes == snapshot->Bytes;
    });
    if (entry == legacy.end())
        ThrowNotFound(LegacyNotFoundMessage);
    return ReadVerifiedBlob(*m_legacyDirectory + QStringLiteral("/blobs/") + entry->Sha256, entry->Sha256,
                            entry->Bytes, token);
}

// --- Manifest --------------------------------------------------------------------------------

bool VersionHistory::ManifestMayName(const VersionSnapshot& snapshot) const
{
    try {
        const std::vector<VersionSnapshot> entries = ReadManifest(std::stop_token{});
        return std::any_of(entries.begin(), entries.end(), [&](const VersionSnapshot& e) {
            return e.Id == snapshot.Id && e.Sha256 == snapshot.Sha256;
        });
    } catch (...) {
        // Unknown: an unused blob costs only space until the next capture removes it.
        return true;
    }
}

std::vector<VersionSnapshot> VersionHistory::ReadManifest(const std::stop_token& token) const
{
    QByteArray bytes;
    try {
        bytes = ProfileFiles::ReadAllBytes(m_manifestPath, token);
    } catch (const Error& error) {
        if (error.Kind() == ErrorKind::FileNotFound)
            return {};
        throw;
    }
    try {
        std::optional<std::vector<VersionSnapshot>> entries = Platform::DeserializeJson<std::vector<VersionSnapshot>>(bytes);
        return entries ? std::move(*entries) : std::vector<VersionSnapshot>{};
    } catch (const Error& error) {
        if (error.Kind() == ErrorKind::Json)
            throw Error(ErrorKind::InvalidData, ManifestDamagedMessage, std::current_exception());
        throw;
    }
}

void VersionHistory::PruneToBudget(std::vector<VersionSnapshot>& entries, std::int64_t totalLimitBytes)
{
    // Counted once per entry, the usage can only be larger; when that fits, nothing goes.
    std::int64_t upperBound = 0;
    bool overflow = false;
    for (const VersionSnapshot& entry : entries)
        overflow = overflow || __builtin_add_overflow(upperBound, std::max<std::int64_t>(entry.Bytes, 0), &upperBound);
    if (!overflow && upperBound <= totalLimitBytes)
        return;

    // Usage counts every content once, however many entries share its blob.
    QHash<QString, int> users;
    users.reserve(qsizetype(entries.size()));
    std::int64_t usage = 0;
    for (const VersionSnapshot& entry : entries) {
        if (users[entry.Sha256]++ == 0 && __builtin_add_overflow(usage, entry.Bytes, &usage))
            Platform::ThrowError(ErrorKind::Overflow, QStringLiteral("Размер хранилища версий слишком велик."));
    }

    std::vector<bool> removed(entries.size(), false);
    auto remove = [&](std::size_t index) {
        removed[index] = true;
        if (--users[entries[index].Sha256] == 0)
            usage -= entries[index].Bytes;
    };

    // The newest entry of every file is kept while older ones can make room.
    QSet<QString> seenPaths;
    QSet<QString> keep;
    for (const VersionSnapshot& entry : entries) {
        if (!seenPaths.contains(entry.Path)) {
            seenPaths.insert(entry.Path);
            keep.insert(entry.Id);
        }
    }
    for (std::size_t i = entries.size(); i-- > 0 && usage > totalLimitBytes;) {
        if (!keep.contains(entries[i].Id))
            remove(i);
    }
    // When the newest versions alone do not fit, the oldest of them give way too, so the
    // store never locks up; only the version being stored (the first entry) stays.
    for (std::size_t i = entries.size(); i-- > 1 && usage > totalLimitBytes;) {
        if (!removed[i])
            remove(i);
    }
    if (usage > totalLimitBytes)
        Platform::ThrowError(ErrorKind::InputOutput, QuotaMessage);

    std::size_t next = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!removed[i])
            entries[next++] = std::move(entries[i]);
    }
    entries.resize(next);
}

void VersionHistory::DeleteUnusedBlobs(const std::vector<VersionSnapshot>& entries, const std::stop_token& token) const
{
    // Names are compared as the file system holds them, so the folder is read without
    // decoding every name.
    const BlobNameSet used(entries);

    const QByteArray folder = Platform::PathBytes(m_blobDirectory);
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        Platform::ThrowErrno(errno, QStringLiteral("opendir"), m_blobDirectory);
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<QString> unused;
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (item->d_type == DT_DIR || used.Contains(QByteArrayView(name, qsizetype(std::strlen(name)))))
            continue;
        const QString path = m_blobDirectory + u'/' + QFile::decodeName(name);
        if (item->d_type == DT_UNKNOWN && Platform::StatPath(path, false).kind == Platform::FileKind::Directory)
            continue;
        unused.push_back(path);
    }
    for (const QString& path : unused) {
        Platform::ThrowIfCancellationRequested(token);
        try {
            Platform::RemoveFile(path);
        } catch (const Error& error) {
            if (error.Kind() != ErrorKind::FileNotFound)
                throw;
        }
    }
}

// --- Blobs -----------------------------------------------------------------------------------

void VersionHistory::CopyVerifiedContent(int source, int target, const QString& digest, std::int64_t bytes,
                                         const std::stop_token& token)
{
    constexpr std::size_t BlockBytes = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(BlockBytes);
    Platform::Sha256 hash;
    std::int64_t copied = 0;
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        const std::size_t read = Platform::ReadSomeAt(source, std::span(buffer.get(), BlockBytes), copied);
        if (read == 0)
            break;
        const std::span<const std::byte> block(buffer.get(), read);
        hash.Update(block);
        Platform::WriteAll(target, block);
        copied += std::int64_t(read);
        // A file growing without end is cut short at the first byte past its stamp.
        if (copied > bytes)
            break;
    }
    if (copied != bytes || Platform::ToHex(hash.Final(), true) != digest)
        Platform::ThrowError(ErrorKind::InputOutput, ChangedDuringCaptureMessage);
}

void VersionHistory::VerifyBlob(const QString& blobPath, const QString& digest, std::int64_t bytes,
                                const std::stop_token& token)
{
    ReadVerifiedBlob(blobPath, digest, bytes, token);
}

QByteArray VersionHistory::ReadVerifiedBlob(const QString& blobPath, const QString& digest, std::int64_t bytes,
                                            const std::stop_token& token)
{
    // Checked before the digest becomes part of a path.
    if (!IsDigest(digest) || bytes < 0 || bytes > MaxBlobBytes)
        Platform::ThrowError(ErrorKind::InvalidData, BadSizeOrDigestMessage);
    // Missing, not a file, or of another length.
    const Platform::FileInfo info = Platform::StatPath(blobPath);
    if (info.kind != Platform::FileKind::Regular || info.length != bytes)
        Platform::ThrowError(ErrorKind::InvalidData, SizeMismatchMessage);
    // The content itself.
    QByteArray content;
    try {
        content = ProfileFiles::ReadAllBytes(blobPath, token);
    } catch (const Error& error) {
        if (error.Kind() == ErrorKind::FileNotFound)
            Platform::ThrowError(ErrorKind::InvalidData, SizeMismatchMessage);
        throw;
    }
    if (content.size() != bytes || !Platform::HexEqualsIgnoreCase(Platform::Sha256Hex(content), digest))
        Platform::ThrowError(ErrorKind::InvalidData, DamagedSnapshotMessage);
    return content;
}

// --- The old edition's versions ----------------------------------------------------------------

std::vector<VersionSnapshot> VersionHistory::ReadLegacyList(const QString& fullPath, const std::stop_token& token) const
{
    if (!m_legacyDirectory)
        return {};
    const QString manifest = *m_legacyDirectory + QStringLiteral("/manifest.json");
    QByteArray bytes;
    try {
        bytes = ProfileFiles::ReadAllBytes(manifest, token);
    } catch (const Error& error) {
        if (error.Kind() == ErrorKind::FileNotFound)
            return {};
        throw;
    }
    const Platform::JsonValue root = Platform::ParseJson(bytes);
    const Platform::JsonValue* versions = root.kind == Platform::JsonValue::Kind::Object ? root.Find("versions") : nullptr;
    if (!versions || versions->kind != Platform::JsonValue::Kind::Array)
        Platform::ThrowError(ErrorKind::InvalidData, LegacyManifestFormatMessage);

    std::vector<VersionSnapshot> result;
    for (const Platform::JsonValue& item : versions->items) {
        Platform::ThrowIfCancellationRequested(token);
        if (item.kind != Platform::JsonValue::Kind::Object)
            continue;
        QString path;
        QString id;
        QString checksum;
        std::int64_t length = 0;
        std::int64_t captured = 0;
        if (!TryGetString(item, "path", path) || !TryGetString(item, "id", id) || !TryGetString(item, "checksum", checksum)
            || !IsLegacyId(id) || !IsLegacyDigest(checksum)
            || !TryGetNonNegativeInteger(item, "bytes", std::numeric_limits<std::int64_t>::max(), length)
            || !TryGetNonNegativeInteger(item, "captured_millis", MaxLegacyCapturedMillis, captured)
            || !path.startsWith(u'/') || path.contains(QChar(0)))
            continue;
        const QString full = QDir::cleanPath(path);
        if (full != fullPath)
            continue;
        VersionSnapshot snapshot;
        snapshot.Id = id;
        snapshot.Path = full;
        snapshot.CapturedMillis = captured;
        snapshot.Bytes = length;
        snapshot.Sha256 = checksum;
        QString encodingName;
        if (TryGetString(item, "encoding", encodingName))
            snapshot.Encoding = ParseLegacyEncoding(encodingName);
        snapshot.IsLegacy = true;
        result.push_back(std::move(snapshot));
    }
    return result;
}

bool VersionHistory::IsLegacyId(const QString& text)
{
    return IsHexDigits(text, 16, false, true);
}

bool VersionHistory::IsLegacyDigest(const QString& text)
{
    return IsHexDigits(text, 64, false, true);
}

bool VersionHistory::IsDigest(const QString& text)
{
    return IsHexDigits(text, 64, true, true);
}

std::optional<TextEncodingKind> VersionHistory::ParseLegacyEncoding(const QString& text)
{
    if (text == QLatin1String("Utf8"))
        return TextEncodingKind::Utf8;
    if (text == QLatin1String("Utf8Bom"))
        return TextEncodingKind::Utf8Bom;
    if (text == QLatin1String("Utf16Le"))
        return TextEncodingKind::Utf16LittleEndian;
    if (text == QLatin1String("Utf16Be"))
        return TextEncodingKind::Utf16BigEndian;
    if (text == QLatin1String("Windows1251"))
        return TextEncodingKind::Windows1251;
    return std::nullopt;
}

} // namespace Velkaris::Demo
