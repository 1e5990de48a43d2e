#pragma once

#include "platform/OneSlotSemaphore.h"

#include <QString>

#include <cstdint>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo {

enum class ShellKind : std::int32_t;

// The terminal's command histories of one data root, one file per shell, newest first.
class ShellHistoryStore
{
public:
    static constexpr int Cap = 100;
    static constexpr int CommandMaxLength = 16'384;

    explicit ShellHistoryStore(QString dataRoot);
    ShellHistoryStore(const ShellHistoryStore&) = delete;
    ShellHistoryStore& operator=(const ShellHistoryStore&) = delete;

    // The shell's history, newest first: blank entries and ones longer than 16,384
    // characters dropped, at most 100; a missing file is an empty history.
    std::vector<QString> Load(ShellKind kind, const std::stop_token& token) const;
    // Under the lock: puts the command first unless it repeats the newest entry exactly
    // (then nothing is written), keeps 100, rewrites the file atomically. A file that does
    // not read as a history is first kept beside it (ProfileFiles::KeepDamagedCopy) and the
    // history starts empty.
    std::vector<QString> Record(ShellKind kind, const QString& command, const std::stop_token& token);
    QString Path(ShellKind kind) const;
    // Serialises updates of this store.
    Platform::OneSlotSemaphore& Lock() { return m_lock; }

private:
    QString m_dataRoot;
    Platform::OneSlotSemaphore m_lock;
};

} // namespace Velkaris::Demo
