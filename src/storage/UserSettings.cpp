/*
 * Builds a settings value from four limits, maps each settings member to its JSON name, and brings
 * out-of-range values back into bounds. The three parts share no mutable state: the member table
 * is built once and then only read, while the factory and the normaliser each return a new value.
 * Neither the factory nor the table checks ranges, so a value from either source has guaranteed
 * bounds only after it has gone through Normalize.
 */
#include "storage/UserSettings.h"

#include "platform/JsonRecord.h"

#include <algorithm>
#include <cmath>

namespace Velkaris::Demo {

using Platform::JsonOmit;
using Platform::JsonTypeInfo;
using Platform::Property;

// The arguments are stored as given, so Make(0) yields an UntitledTabLimit of 0, which becomes 1
// only in Normalize.
UserSettings UserSettings::Make(std::int32_t untitledTabLimit, std::int32_t recentFileLimit,
                                std::int32_t versionFileLimitBytes, std::int64_t versionTotalLimitBytes)
{
    UserSettings settings;
    settings.UntitledTabLimit = untitledTabLimit;
    settings.RecentFileLimit = recentFileLimit;
    settings.VersionFileLimitBytes = versionFileLimitBytes;
    settings.VersionTotalLimitBytes = versionTotalLimitBytes;
    return settings;
}

// The empty tag argument carries only the type, so overload resolution can pick this table without
// a UserSettings object at hand.
const JsonTypeInfo<UserSettings>& JsonTypeInfoFor(std::type_identity<UserSettings>)
{
    // A function-local static is built on the first call, even when several threads arrive
    // together, and later calls return the same object. Each row binds a member to its JSON name
    // and its printed name; renaming a JSON name would orphan the value in files already written.
    static const JsonTypeInfo<UserSettings> info("UserSettings", {
        Property<&UserSettings::UntitledTabLimit>("untitled_tab_limit", "UntitledTabLimit"),
        Property<&UserSettings::RecentFileLimit>("recent_file_limit", "RecentFileLimit"),
        Property<&UserSettings::VersionFileLimitBytes>("version_file_limit_bytes", "VersionFileLimitBytes"),
        Property<&UserSettings::VersionTotalLimitBytes>("version_total_limit_bytes", "VersionTotalLimitBytes"),
        Property<&UserSettings::Theme>("theme", "Theme"),
        Property<&UserSettings::EditorFont>("editor_font", "EditorFont"),
        Property<&UserSettings::SmoothCaret>("smooth_caret", "SmoothCaret"),
        // Only read: a file of an earlier release may still carry the switch.
        Property<&UserSettings::GlassEnabled>("glass_enabled", "GlassEnabled", JsonOmit::WhenEmpty),
        Property<&UserSettings::GlassIntensity>("glass_intensity", "GlassIntensity"),
        Property<&UserSettings::ShowDraftLineCount>("show_draft_line_count", "ShowDraftLineCount"),
        Property<&UserSettings::MaxTabRows>("max_tab_rows", "MaxTabRows"),
        Property<&UserSettings::CloseTabOnDoubleClick>("close_tab_on_double_click", "CloseTabOnDoubleClick"),
        Property<&UserSettings::ShowTabSplitButtons>("show_tab_split_buttons", "ShowTabSplitButtons"),
        Property<&UserSettings::AutoCheckUpdates>("auto_check_updates", "AutoCheckUpdates"),
        Property<&UserSettings::AutoCheckUpdatesChoiceMade>("auto_check_updates_choice_made", "AutoCheckUpdatesChoiceMade"),
        Property<&UserSettings::OpenLargeFilesAsLog>("open_large_files_as_log", "OpenLargeFilesAsLog"),
        Property<&UserSettings::ArchiveClosedDraftAfterMinutes>("archive_closed_draft_after_minutes", "ArchiveClosedDraftAfterMinutes"),
        Property<&UserSettings::ArchivedDraftRetentionDays>("archived_draft_retention_days", "ArchivedDraftRetentionDays"),
        Property<&UserSettings::ShowArchivedDrafts>("show_archived_drafts", "ShowArchivedDrafts"),
        Property<&UserSettings::ShowToolbar>("show_toolbar", "ShowToolbar"),
        Property<&UserSettings::WordWrap>("word_wrap", "WordWrap"),
        Property<&UserSettings::FontSize>("font_size", "FontSize"),
        Property<&UserSettings::WorkspaceStartupMode>("workspace_startup_mode", "WorkspaceStartupMode"),
        Property<&UserSettings::StartupWorkspaceId>("startup_workspace_id", "StartupWorkspaceId"),
        Property<&UserSettings::WorkspaceHistoryLimit>("workspace_history_limit", "WorkspaceHistoryLimit"),
        Property<&UserSettings::ProxyProbeAddress>("proxy_probe_address", "ProxyProbeAddress", JsonOmit::WhenEmpty),
        Property<&UserSettings::ProxyRegionAddress>("proxy_region_address", "ProxyRegionAddress", JsonOmit::WhenEmpty),
    });
    return info;
}

VELKARIS_DEFINE_RECORD_OPERATIONS(UserSettings)

namespace SettingsExtensions {

// Applying this twice gives the same result as once, because each replacement value already lies
// within its own range.
UserSettings Normalize(const UserSettings& settings)
{
    UserSettings s = settings;

    // The former on/off switch folds into the intensity, then disappears.
    s.GlassIntensity = s.GlassEnabled == false ? 0 : std::clamp(s.GlassIntensity, 0, 100);
    // The clearing must follow the line above, which still needs the switch. Only a stored false
    // forces 0: false with intensity 40 gives 0, while true or no value with 140 gives 100. Left
    // in place, a false would zero any intensity chosen later on the next pass.
    s.GlassEnabled.reset();

    s.UntitledTabLimit = std::clamp(s.UntitledTabLimit, 1, 200);
    // Only negative values change here: -3 becomes 1, while 0 and 7 pass through.
    if (s.MaxTabRows != 0 && s.MaxTabRows < 1)
        s.MaxTabRows = 1; // 0 means no limit; there is no upper bound
    s.RecentFileLimit = std::clamp(s.RecentFileLimit, 1, 100);
    s.VersionFileLimitBytes = std::clamp(s.VersionFileLimitBytes, 0, MaxVersionFileLimitBytes);
    // The explicit template argument is needed because the literal 0 is an int and the other two
    // are 64-bit, so deduction would fail.
    s.VersionTotalLimitBytes = std::clamp<std::int64_t>(s.VersionTotalLimitBytes, 0, MaxVersionTotalLimitBytes);
    // Zero is a legal value for this and the next limit and is kept; only negatives are raised to
    // it.
    s.ArchiveClosedDraftAfterMinutes = std::clamp(s.ArchiveClosedDraftAfterMinutes, 0, MaxArchiveClosedDraftAfterMinutes);
    s.ArchivedDraftRetentionDays = std::clamp(s.ArchivedDraftRetentionDays, 0, MaxArchivedDraftRetentionDays);

    // NaN has to be tested before clamping: its comparisons are all false, so the clamp would hand
    // it back unchanged. Infinities need no such test, as positive infinity becomes 48. No size at
    // all stays that way.
    if (s.FontSize) {
        // A size that is not a number could never be written back; it counts as unset.
        if (std::isnan(*s.FontSize))
            s.FontSize.reset();
        else
            s.FontSize = std::clamp(*s.FontSize, 8.0, 48.0);
    }

    // The enumeration has a fixed 32-bit underlying type, so it can hold a number with no
    // enumerator, such as 7, which ends up in the default branch. A new mode must be listed here,
    // or it will be reset to LastUsed.
    switch (s.WorkspaceStartupMode) {
    case WorkspaceStartupMode::LastUsed:
    case WorkspaceStartupMode::Specific:
    case WorkspaceStartupMode::Empty:
        break;
    default:
        s.WorkspaceStartupMode = WorkspaceStartupMode::LastUsed;
        break;
    }

    // The two ends differ: below -1 the value returns to the initial 10 instead of the nearest
    // bound, while above 200 it is cut. So -5 becomes 10, 500 becomes 200, and both -1 and 0 are
    // kept.
    if (s.WorkspaceHistoryLimit < -1)
        s.WorkspaceHistoryLimit = 10;
    else if (s.WorkspaceHistoryLimit > 200)
        s.WorkspaceHistoryLimit = 200;

    // Trimming serves the test only, so an id with surrounding spaces keeps them. The start-up
    // mode is not adjusted, so Specific can leave here without an id.
    if (s.StartupWorkspaceId && s.StartupWorkspaceId->trimmed().isEmpty())
        s.StartupWorkspaceId.reset();
    return s;
}

} // namespace SettingsExtensions

} // namespace Velkaris::Demo
