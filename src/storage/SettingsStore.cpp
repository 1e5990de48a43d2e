#include "storage/SettingsStore.h"

#include "platform/Errors.h"
#include "storage/ProfileFiles.h"
#include "storage/UserSettings.h"

#include <exception>
#include <utility>

namespace Velkaris::Demo {

namespace {

const QString SettingsFileName = QStringLiteral("settings.json");

const Platform::JsonTypeInfo<UserSettings>& SettingsDescription()
{
    return JsonTypeInfoFor(std::type_identity<UserSettings>{});
}

// One settings file: a root null gives the defaults; a document that does not read as
// settings is the invalid-data error `corruptMessage` carrying the JSON error.
UserSettings ReadSettingsFile(const QString& path, const QString& corruptMessage, const std::stop_token& token)
{
    const QByteArray bytes = ProfileFiles::ReadAllBytes(path, token);
    std::optional<UserSettings> settings;
    try {
        settings = Platform::DeserializeJson(bytes, SettingsDescription());
    } catch (const Platform::Error& error) {
        if (error.Kind() != Platform::ErrorKind::Json)
            throw;
        throw Platform::Error(Platform::ErrorKind::InvalidData, corruptMessage, std::current_exception());
    }
    return SettingsExtensions::Normalize(settings.value_or(UserSettings{}));
}

} // namespace

SettingsStore::SettingsStore(QString dataRoot, QString profileBase, bool legacyImportDisabled)
    : m_dataRoot(std::move(dataRoot)), m_profileBase(std::move(profileBase)), m_legacyImportDisabled(legacyImportDisabled)
{
}

UserSettings SettingsStore::Load(const std::stop_token& token) const
{
    Platform::ThrowIfCancellationRequested(token);
    const QString own = m_dataRoot + u'/' + SettingsFileName;
    // A data-root file that exists is the only one consulted, even when it is corrupt.
    if (Platform::StatPath(own).Exists())
        return ReadSettingsFile(own, QStringLiteral("Файл настроек повреждён."), token);
    if (m_legacyImportDisabled)
        return UserSettings{};
    const QString legacy = m_profileBase + u'/' + SettingsFileName;
    if (!Platform::StatPath(legacy).Exists())
        return UserSettings{};
    return ReadSettingsFile(legacy, QStringLiteral("Файл настроек Velkaris повреждён."), token);
}

UserSettings SettingsStore::Save(const UserSettings& settings, const std::stop_token& token)
{
    Platform::SemaphoreHold hold(m_lock, token);
    UserSettings written = SettingsExtensions::Normalize(settings);
    const QString own = m_dataRoot + u'/' + SettingsFileName;
    // A file that does not read as settings is all that is left of the user's own; the
    // program went on with the defaults, and this write would replace it for good.
    if (Platform::StatPath(own).Exists()) {
        try {
            ReadSettingsFile(own, QStringLiteral("Файл настроек повреждён."), token);
        } catch (const Platform::Error& error) {
            if (error.Kind() == Platform::ErrorKind::Cancelled)
                throw;
            if (ProfileFiles::IsDamage(error))
                ProfileFiles::KeepDamagedCopy(own, token);
            // A file that cannot be read at all is replaced as before.
        }
    }
    ProfileFiles::WriteJson(own, written, SettingsDescription(), token);
    return written;
}

} // namespace Velkaris::Demo
