/*
 * Reads, filters and rewrites one JSON list of commands per shell. Record runs Load inside the
 * lock, changes the list in memory and writes it back whole. Load takes no lock itself, as a
 * one-slot semaphore would otherwise wait on its own holder.
 */
#include "storage/ShellHistoryStore.h"

#include "platform/Errors.h"
#include "storage/RecentFileEntry.h"
#include "storage/ProfileFiles.h"

#include <utility>

namespace Velkaris::Demo {

ShellHistoryStore::ShellHistoryStore(QString dataRoot) : m_dataRoot(std::move(dataRoot)) {}

QString ShellHistoryStore::Path(ShellKind kind) const
{
    return m_dataRoot + (kind == ShellKind::Cmd ? QStringLiteral("/cmd-history.json")
                                                : QStringLiteral("/powershell-history.json"));
}

std::vector<QString> ShellHistoryStore::Load(ShellKind kind, const std::stop_token& token) const
{
    std::vector<QString> history;
    try {
        history = ProfileFiles::ReadJson<std::vector<QString>>(Path(kind), token).value_or(std::vector<QString>{});
    } catch (const Platform::Error& error) {
        // A missing folder counts like a missing file. Other errors go on to the caller, where
        // Record picks out a damaged file.
        if (error.Kind() == Platform::ErrorKind::FileNotFound || error.Kind() == Platform::ErrorKind::DirectoryNotFound)
            return {};
        throw;
    }
    // Filtering comes before the cap so that dropped entries use up no places: 120 entries with 30
    // blank ones leave 90.
    std::erase_if(history, [](const QString& command) {
        return command.trimmed().isEmpty() || command.size() > CommandMaxLength;
    });
    if (history.size() > std::size_t(Cap))
        history.resize(std::size_t(Cap));
    return history;
}

std::vector<QString> ShellHistoryStore::Record(ShellKind kind, const QString& command,
                                                             const std::stop_token& token)
{
    Platform::SemaphoreHold hold(m_lock, token);
    std::vector<QString> history;
    try {
        history = Load(kind, token);
    } catch (const Platform::Error& error) {
        // A history that does not read would block every later command's record: it is kept
        // beside the new one, which starts afresh.
        if (!ProfileFiles::IsDamage(error))
            throw;
        // If this throws, the write below is not reached. Otherwise history is still empty, as the
        // failed Load assigned nothing.
        ProfileFiles::KeepDamagedCopy(Path(kind), token);
    }
    // Only the newest entry is compared, so A, B, A stays three entries.
    if (!history.empty() && history.front() == command)
        return history;
    history.insert(history.begin(), command);
    if (history.size() > std::size_t(Cap))
        history.resize(std::size_t(Cap));
    ProfileFiles::WriteJson(Path(kind), history, token);
    return history;
}

} // namespace Velkaris::Demo
