#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace Velkaris::Demo {

// The desktop's motion preferences: whether animations are on and after how long the text
// caret stops blinking. Nothing is cached: every read asks the desktop again, so a change
// of the setting takes effect at the next read.
class WindowsMotionSettings
{
public:
    // Whether animations are enabled; true when the desktop gives no answer.
    static bool AnimationsEnabled();
    // Milliseconds after which the caret stops blinking; +infinity when the desktop gives
    // none or a value that is not positive.
    static double CaretTimeout();

    // One desktop setting by namespace and key, or nothing when it cannot be read.
    using SettingReader = std::function<std::optional<QVariant>(const QString& group, const QString& key)>;
    // Reads through the desktop settings portal on the session bus.
    static std::optional<QVariant> ReadPortalSetting(const QString& group, const QString& key);
    // Replaces the reader (tests); an empty reader restores the portal.
    static void SetSettingReader(SettingReader reader);
};

} // namespace Velkaris::Demo
