#include "storage/StorageService.h"

#include "platform/Errors.h"
#include "storage/RecentFileEntry.h"

#include <algorithm>
#include <chrono>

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

std::vector<RecentFileEntry> StorageService::GetRecentFilesAsync(const std::stop_token& token) const
{
    Platform::ThrowIfCancellationRequested(token);
    const QString own = m_dataRoot + u'/' + RecentFilesFileName;
    if (Platform::StatPath(own).Exists()) {
        std::vector<RecentFileEntry> list = ReadJsonAsync<std::vector<RecentFileEntry>>(own, token).value_or(
            std::vector<RecentFileEntry>{});
        // An entry without a usable path (null, missing, blank) cannot be reopened; dropping
        // it keeps one bad entry from blocking every later update of the list.
        std::erase_if(list, [](const RecentFileEntry& entry) { return !HasUsablePath(entry); });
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
    std::vector<RecentFileEntry> list = GetRecentFilesAsync(token);
    std::erase_if(list, [&](const RecentFileEntry& existing) { return existing.Path == path; });
    if (entry) {
        RecentFileEntry stamped = *entry;
        stamped.LastWorkedMs = UtcNowMs();
        list.insert(list.begin(), std::move(stamped));
        if (list.size() > std::size_t(RecentFilesCap))
            list.resize(std::size_t(RecentFilesCap));
    }
    WriteJsonAsync(m_dataRoot + u'/' + RecentFilesFileName, list, token);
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
