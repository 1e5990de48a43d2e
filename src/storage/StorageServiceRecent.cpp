#include "storage/StorageService.h"

#include "platform/Errors.h"
#include "storage/RecentFileEntry.h"

#include <algorithm>
#include <chrono>
#include <mutex>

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
struct RecentFilesCache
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

std::shared_ptr<RecentFilesCache> StorageService::MakeRecentFilesCache()
{
    return std::make_shared<RecentFilesCache>();
}

std::vector<RecentFileEntry> StorageService::GetRecentFilesAsync(const std::stop_token& token) const
{
    Platform::ThrowIfCancellationRequested(token);
    const QString own = m_dataRoot + u'/' + RecentFilesFileName;
    if (Platform::StatPath(own).Exists()) {
        QByteArray bytes = ReadAllBytes(own, token);
        if (auto cached = m_recentFilesCache->Find(bytes))
            return *cached;
        std::vector<RecentFileEntry> list =
            Platform::DeserializeJson<std::vector<RecentFileEntry>>(bytes).value_or(std::vector<RecentFileEntry>{});
        // An entry without a usable path (null, missing, blank) cannot be reopened; dropping
        // it keeps one bad entry from blocking every later update of the list.
        std::erase_if(list, [](const RecentFileEntry& entry) { return !HasUsablePath(entry); });
        m_recentFilesCache->Store(std::move(bytes), std::make_shared<const std::vector<RecentFileEntry>>(list));
        return list;
    }
    if (m_legacyImportDisabled)
        return {};
    const QString legacy = m_profileBase + u'/' + RecentFilesFileName;
    if (!Platform::StatPath(legacy).Exists())
        return {};
    return ReadLegacyRecentAsync(legacy, token);
}

std::vector<RecentFileEntry> StorageService::UpdateRecentAsync(const QString& path,
                                                               const std::optional<RecentFileEntry>& entry,
                                                               const std::stop_token& token)
{
    Platform::SemaphoreHold hold(m_recentFilesLock, token);
    std::vector<RecentFileEntry> current = GetRecentFilesAsync(token);
    // The new entry first, then the others without the path's entries; an addition keeps
    // the first 10,000, a removal keeps all.
    std::vector<RecentFileEntry> list;
    list.reserve(current.size() + 1);
    if (entry) {
        RecentFileEntry stamped = *entry;
        stamped.LastWorkedMs = UtcNowMs();
        list.push_back(std::move(stamped));
    }
    const std::size_t limit = entry ? std::size_t(RecentFilesCap) : current.size();
    for (RecentFileEntry& existing : current) {
        if (list.size() >= limit)
            break;
        if (existing.Path != path)
            list.push_back(std::move(existing));
    }
    QByteArray bytes = Platform::SerializeJson(list, qsizetype(list.size()) * 512 + 4096);
    AtomicWriteAsync(m_dataRoot + u'/' + RecentFilesFileName, bytes, token);
    // These bytes read back as this list, unless the new entry holds text that UTF-8 cannot
    // carry (it is written with replacement characters) or has no usable path.
    const bool readsBackUnchanged = !entry
        || (HasUsablePath(*entry) && entry->Path.isValidUtf16() && (!entry->Log || entry->Log->SearchText.isValidUtf16()));
    if (readsBackUnchanged)
        m_recentFilesCache->Store(std::move(bytes), std::make_shared<const std::vector<RecentFileEntry>>(list));
    return list;
}

void StorageService::AddRecentAsync(const RecentFileEntry& entry, const std::stop_token& token)
{
    UpdateRecentAsync(entry.Path, entry, token);
}

QString StorageService::ShellHistoryPath(ShellKind kind) const
{
    return m_dataRoot + (kind == ShellKind::Cmd ? QStringLiteral("/cmd-history.json")
                                                : QStringLiteral("/powershell-history.json"));
}

std::vector<QString> StorageService::LoadShellHistoryAsync(ShellKind kind, const std::stop_token& token) const
{
    std::vector<QString> history;
    try {
        history = ReadJsonAsync<std::vector<QString>>(ShellHistoryPath(kind), token).value_or(std::vector<QString>{});
    } catch (const Platform::Error& error) {
        if (error.Kind() == Platform::ErrorKind::FileNotFound || error.Kind() == Platform::ErrorKind::DirectoryNotFound)
            return {};
        throw;
    }
    std::erase_if(history, [](const QString& command) {
        return command.trimmed().isEmpty() || command.size() > ShellCommandMaxLength;
    });
    if (history.size() > std::size_t(ShellHistoryCap))
        history.resize(std::size_t(ShellHistoryCap));
    return history;
}

std::vector<QString> StorageService::RecordShellCommandAsync(ShellKind kind, const QString& command,
                                                             const std::stop_token& token)
{
    Platform::SemaphoreHold hold(m_shellHistoryLock, token);
    std::vector<QString> history = LoadShellHistoryAsync(kind, token);
    if (!history.empty() && history.front() == command)
        return history;
    history.insert(history.begin(), command);
    if (history.size() > std::size_t(ShellHistoryCap))
        history.resize(std::size_t(ShellHistoryCap));
    WriteJsonAsync(ShellHistoryPath(kind), history, token);
    return history;
}

} // namespace Velkaris::Demo
