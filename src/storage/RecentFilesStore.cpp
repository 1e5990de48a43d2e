#include "storage/RecentFilesStore.h"

#include "platform/Errors.h"
#include "storage/RecentFileEntry.h"
#include "storage/LegacyProfileImport.h"
#include "storage/ProfileFiles.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

namespace Velkaris::Demo {

namespace {

const QString RecentFilesFileName = QStringLiteral("recent-files.json");

std::int64_t UtcNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool HasUsablePath(const RecentFileEntry& entry)
{
    return !entry.Path.trimmed().isEmpty();
}

} // namespace

// Parsing a full list costs tens of milliseconds and an update would pay it every time,
// while reading the file's bytes costs little. The cache keeps the bytes last read or
// written beside the list they hold; a file with exactly those bytes needs no parsing.
struct RecentFilesStore::Cache
{
    std::mutex mutex;
    QByteArray bytes;
    std::shared_ptr<const std::vector<RecentFileEntry>> list;

    std::shared_ptr<const std::vector<RecentFileEntry>> Find(const QByteArray& file)
    {
        std::lock_guard guard(mutex);
        return list && bytes == file ? list : nullptr;
    }
    void Store(QByteArray file, std::shared_ptr<const std::vector<RecentFileEntry>> entries)
    {
        std::lock_guard guard(mutex);
        bytes = std::move(file);
        list = std::move(entries);
    }
};

RecentFilesStore::RecentFilesStore(QString dataRoot, QString profileBase, bool legacyImportDisabled)
    : m_dataRoot(std::move(dataRoot)),
      m_profileBase(std::move(profileBase)),
      m_legacyImportDisabled(legacyImportDisabled),
      m_cache(std::make_shared<Cache>())
{
}

std::vector<RecentFileEntry> RecentFilesStore::Get(const std::stop_token& token) const
{
    Platform::ThrowIfCancellationRequested(token);
    const QString own = m_dataRoot + u'/' + RecentFilesFileName;
    if (Platform::StatPath(own).Exists()) {
        QByteArray bytes = ProfileFiles::ReadAllBytes(own, token);
        if (auto cached = m_cache->Find(bytes))
            return *cached;
        std::vector<RecentFileEntry> list =
            Platform::DeserializeJson<std::vector<RecentFileEntry>>(bytes).value_or(std::vector<RecentFileEntry>{});
        // An entry without a usable path (null, missing, blank) cannot be reopened; dropping
        // it keeps one bad entry from blocking every later update of the list.
        std::erase_if(list, [](const RecentFileEntry& entry) { return !HasUsablePath(entry); });
        m_cache->Store(std::move(bytes), std::make_shared<const std::vector<RecentFileEntry>>(list));
        return list;
    }
    if (m_legacyImportDisabled)
        return {};
    const QString legacy = m_profileBase + u'/' + RecentFilesFileName;
    if (!Platform::StatPath(legacy).Exists())
        return {};
    return LegacyProfileImport::ReadRecent(legacy, token);
}

std::vector<RecentFileEntry> RecentFilesStore::Update(const QString& path,
                                                         const std::optional<RecentFileEntry>& entry,
                                                         const std::stop_token& token)
{
    Platform::SemaphoreHold hold(m_lock, token);
    std::vector<RecentFileEntry> current;
    try {
        current = Get(token);
    } catch (const Platform::Error& error) {
        // A list that does not read would block every later update: it is kept beside the
        // new one, which starts afresh. The old edition's list is never written, so it is
        // left as it is and refuses the update as before.
        const QString own = m_dataRoot + u'/' + RecentFilesFileName;
        if (!ProfileFiles::IsDamage(error) || !Platform::StatPath(own, false).Exists())
            throw;
        ProfileFiles::KeepDamagedCopy(own, token);
    }
    // The new entry first, then the others without the path's entries; an addition keeps
    // the first 10,000, a removal keeps all.
    std::vector<RecentFileEntry> list;
    list.reserve(current.size() + 1);
    if (entry) {
        RecentFileEntry stamped = *entry;
        stamped.LastWorkedMs = UtcNowMs();
        list.push_back(std::move(stamped));
    }
    const std::size_t limit = entry ? std::size_t(Cap) : current.size();
    for (RecentFileEntry& existing : current) {
        if (list.size() >= limit)
            break;
        if (existing.Path != path)
            list.push_back(std::move(existing));
    }
    QByteArray bytes = Platform::SerializeJson(list, qsizetype(list.size()) * 512 + 4096);
    ProfileFiles::AtomicWrite(m_dataRoot + u'/' + RecentFilesFileName, bytes, token);
    // These bytes read back as this list, unless the new entry holds text that UTF-8 cannot
    // carry (it is written with replacement characters) or has no usable path.
    const bool readsBackUnchanged = !entry
        || (HasUsablePath(*entry) && entry->Path.isValidUtf16() && (!entry->Log || entry->Log->SearchText.isValidUtf16()));
    if (readsBackUnchanged)
        m_cache->Store(std::move(bytes), std::make_shared<const std::vector<RecentFileEntry>>(list));
    return list;
}

void RecentFilesStore::Add(const RecentFileEntry& entry, const std::stop_token& token)
{
    Update(entry.Path, entry, token);
}

} // namespace Velkaris::Demo
