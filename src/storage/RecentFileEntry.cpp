/*
 * Maps one recent-files entry to JSON through a single table of keys and members, built on first
 * use and shared by later calls. The log state nested in an entry is described by its own table.
 */
#include "storage/RecentFileEntry.h"

#include "platform/JsonRecord.h"

namespace Velkaris::Demo {

using Platform::JsonTypeInfo;
using Platform::Property;

const JsonTypeInfo<RecentFileEntry>& JsonTypeInfoFor(std::type_identity<RecentFileEntry>)
{
    // No property here asks to be omitted, so an entry without a LogOffset still writes log_offset
    // as null. A key missing on reading leaves the member's initialiser: without reversed,
    // Reversed is false. Renaming a key would make stored lists lose that value.
    static const JsonTypeInfo<RecentFileEntry> info("RecentFileEntry", {
        Property<&RecentFileEntry::Path>("path", "Path"),
        Property<&RecentFileEntry::Encoding>("encoding", "Encoding"),
        Property<&RecentFileEntry::ViewAsLog>("view_as_log", "ViewAsLog"),
        Property<&RecentFileEntry::SelectionStart>("selection_start", "SelectionStart"),
        Property<&RecentFileEntry::SelectionLength>("selection_length", "SelectionLength"),
        Property<&RecentFileEntry::LogOffset>("log_offset", "LogOffset"),
        Property<&RecentFileEntry::LineCount>("line_count", "LineCount"),
        Property<&RecentFileEntry::LastWorkedMs>("last_worked_ms", "LastWorkedMs"),
        Property<&RecentFileEntry::Reversed>("reversed", "Reversed"),
        Property<&RecentFileEntry::ScrollX>("scroll_x", "ScrollX"),
        Property<&RecentFileEntry::ScrollY>("scroll_y", "ScrollY"),
        Property<&RecentFileEntry::JsonValidationDisabled>("json_validation_disabled", "JsonValidationDisabled"),
        Property<&RecentFileEntry::Log>("log", "Log"),
        Property<&RecentFileEntry::SelectionUsesUtf8>("selection_uses_utf8", "SelectionUsesUtf8"),
    });
    return info;
}

VELKARIS_DEFINE_RECORD_OPERATIONS(RecentFileEntry)

} // namespace Velkaris::Demo
