#pragma once

#include "platform/OneSlotSemaphore.h"

#include <QString>

#include <stop_token>

namespace Velkaris::Demo {

struct UserSettings;

// The settings of one data root: its "settings.json", and while that is missing and the
// old-edition import is on, the old edition's file in the profile base. Holds no open file.
class SettingsStore
{
public:
    SettingsStore(QString dataRoot, QString profileBase, bool legacyImportDisabled);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The data root's file; while it is missing and old-edition import is on, the old
    // edition's; else the defaults. Always normalised; never writes. A corrupt file is the
    // invalid-data error "Файл настроек повреждён." (data root; no fallback then) or "Файл
    // настроек Velkaris повреждён." (old edition), with the JSON error as its inner error.
    UserSettings Load(const std::stop_token& token) const;
    // Normalises and writes "settings.json" atomically under the settings lock; returns the
    // record as written, which is what the next load reads. A file there that does not read
    // as settings is first kept beside it (ProfileFiles::KeepDamagedCopy); a failure to keep
    // it writes nothing.
    UserSettings Save(const UserSettings& settings, const std::stop_token& token);
    // Serialises settings writes of this store.
    Platform::OneSlotSemaphore& Lock() { return m_lock; }

private:
    QString m_dataRoot;
    QString m_profileBase;
    bool m_legacyImportDisabled;
    Platform::OneSlotSemaphore m_lock;
};

} // namespace Velkaris::Demo
