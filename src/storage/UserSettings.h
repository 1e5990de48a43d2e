#pragma once

#include "platform/Record.h"

#include <QString>

#include <cstdint>
#include <optional>

// The user's settings: one record kept as "settings.json" in a data root. Immutable value:
// change a copy (Platform::With), compare with ==. A default member initialiser is the value
// a member takes when the file lacks it; the JSON form is the member table in
// UserSettings.cpp (snake_case names in this order, the enumeration as its number,
// "glass_enabled" left out when it has no value).

namespace Velkaris::Demo {

// Which workspace the first window shows at start. Stored as its number.
enum class WorkspaceStartupMode : std::int32_t {
    LastUsed = 0,
    Specific = 1,
    Empty = 2,
};

struct UserSettings
{
    std::int32_t UntitledTabLimit = 10;
    std::int32_t RecentFileLimit = 100;
    std::int32_t VersionFileLimitBytes = 5'242'880;
    std::int64_t VersionTotalLimitBytes = 104'857'600;
    std::optional<QString> Theme = QStringLiteral("focus");
    std::optional<QString> EditorFont = QStringLiteral("default");
    bool SmoothCaret = true;
    std::optional<bool> GlassEnabled; // read only to carry a former switch over; never stored
    std::int32_t GlassIntensity = 0;
    bool ShowDraftLineCount = true;
    std::int32_t MaxTabRows = 1;
    bool CloseTabOnDoubleClick = true;
    bool ShowTabSplitButtons = true;
    bool AutoCheckUpdates = true;
    bool AutoCheckUpdatesChoiceMade = false;
    std::optional<bool> OpenLargeFilesAsLog;
    std::int32_t ArchiveClosedDraftAfterMinutes = 300;
    std::int32_t ArchivedDraftRetentionDays = 30;
    bool ShowArchivedDrafts = true;
    bool ShowToolbar = false;
    std::optional<bool> WordWrap;
    std::optional<double> FontSize;
    Demo::WorkspaceStartupMode WorkspaceStartupMode = Demo::WorkspaceStartupMode::LastUsed;
    std::optional<QString> StartupWorkspaceId;
    std::int32_t WorkspaceHistoryLimit = 10;
    // Where the proxy checker sends its connectivity probe and its region lookup (scheme,
    // host and port); none: the public services it uses by default.
    std::optional<QString> ProxyProbeAddress;
    std::optional<QString> ProxyRegionAddress;

    // The record made from the four limits; every other member at its initial value.
    static UserSettings Make(std::int32_t untitledTabLimit = 10, std::int32_t recentFileLimit = 100,
                             std::int32_t versionFileLimitBytes = 5'242'880,
                             std::int64_t versionTotalLimitBytes = 104'857'600);
};

VELKARIS_DECLARE_RECORD(UserSettings);

namespace SettingsExtensions {

// The largest values the settings keep.
inline constexpr std::int32_t MaxVersionFileLimitBytes = 52'428'800;          // 50 MiB
inline constexpr std::int64_t MaxVersionTotalLimitBytes = 1'073'741'824;      // 1 GiB
inline constexpr std::int32_t MaxArchiveClosedDraftAfterMinutes = 525'600;    // 365 days
inline constexpr std::int32_t MaxArchivedDraftRetentionDays = 3'650;

// A copy with every member brought into its stored range (the argument is unchanged):
// the glass switch folded into the intensity and cleared, the limits clamped, a font size
// clamped to 8..48 (a NaN size becomes none, since it could not be written), an unknown
// start-up mode made LastUsed, a blank start-up workspace id made none. Never fails.
UserSettings Normalize(const UserSettings& settings);

} // namespace SettingsExtensions

} // namespace Velkaris::Demo
