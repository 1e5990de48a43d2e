/*
 * Describes, as tables, how the records of a saved session map to JSON, and defines the operations
 * of those records. Each JsonTypeInfoFor overload owns one table, builds it on the first call and
 * returns the same object by reference afterwards. The tables follow the nesting of the data: a
 * session holds tabs and a layout tree, and a tab holds stamps and log state. An entry ties a
 * member pointer to its JSON key, so a misspelt member fails to compile while a misspelt key does
 * not.
 */
#include "storage/SessionRecords.h"

#include "platform/JsonRecord.h"

namespace Velkaris::Demo {

using Platform::DateTimeCodec;
using Platform::JsonOmit;
using Platform::JsonTypeInfo;
using Platform::OptionalDateTimeCodec;
using Platform::Property;

// The unnamed argument carries no data; its type alone picks the overload, so each described
// record needs its own tag.
const JsonTypeInfo<FileStamp>& JsonTypeInfoFor(std::type_identity<FileStamp>)
{
    // A function-local static is initialised once, even if several threads make the first call
    // together, and lives until the program exits, so callers may keep the returned reference.
    static const JsonTypeInfo<FileStamp> info("FileStamp", {
        Property<&FileStamp::Length>("length", "Length"),
        Property<&FileStamp::LastWriteUtc, DateTimeCodec>("last_write_utc", "LastWriteUtc"),
        Property<&FileStamp::Sha256>("sha256", "Sha256"),
    });
    return info;
}

const JsonTypeInfo<LegacyFileStamp>& JsonTypeInfoFor(std::type_identity<LegacyFileStamp>)
{
    // CreatedUtc can be without a value and therefore takes the optional codec; LastWriteUtc is a
    // plain tick count and takes the other one.
    static const JsonTypeInfo<LegacyFileStamp> info("LegacyFileStamp", {
        Property<&LegacyFileStamp::Length>("length", "Length"),
        Property<&LegacyFileStamp::LastWriteUtc, DateTimeCodec>("last_write_utc", "LastWriteUtc"),
        Property<&LegacyFileStamp::CreatedUtc, OptionalDateTimeCodec>("created_utc", "CreatedUtc"),
    });
    return info;
}

const JsonTypeInfo<SessionTab>& JsonTypeInfoFor(std::type_identity<SessionTab>)
{
    // The keys are part of the stored format: after a rename, existing manifests lack the new key
    // and the member silently takes its default. A member added to SessionTab needs an entry here
    // to become part of the JSON. WhenEmpty loses nothing, because a missing key reads back as the
    // same empty value: an unpinned tab writes no is_pinned and loads with IsPinned false.
    static const JsonTypeInfo<SessionTab> info("SessionTab", {
        Property<&SessionTab::Id>("id", "Id"),
        Property<&SessionTab::Path>("path", "Path"),
        Property<&SessionTab::Encoding>("encoding", "Encoding"),
        Property<&SessionTab::SelectionStart>("selection_start", "SelectionStart"),
        Property<&SessionTab::SelectionLength>("selection_length", "SelectionLength"),
        Property<&SessionTab::Reversed>("reversed", "Reversed"),
        Property<&SessionTab::ScrollX>("scroll_x", "ScrollX"),
        Property<&SessionTab::ScrollY>("scroll_y", "ScrollY"),
        Property<&SessionTab::DraftRef>("draft_ref", "DraftRef"),
        Property<&SessionTab::DraftSha256>("draft_sha256", "DraftSha256"),
        Property<&SessionTab::LogOffset>("log_offset", "LogOffset"),
        Property<&SessionTab::LineCount>("line_count", "LineCount"),
        Property<&SessionTab::LastWorkedMs>("last_worked_ms", "LastWorkedMs"),
        Property<&SessionTab::LineEnding>("line_ending", "LineEnding"),
        Property<&SessionTab::LineEndingMap>("line_ending_map", "LineEndingMap"),
        Property<&SessionTab::Stamp>("stamp", "Stamp"),
        Property<&SessionTab::Log>("log", "Log"),
        Property<&SessionTab::DiskEncoding>("disk_encoding", "DiskEncoding"),
        Property<&SessionTab::AutoDetectEncoding>("auto_detect_encoding", "AutoDetectEncoding"),
        Property<&SessionTab::JsonValidationDisabled>("json_validation_disabled", "JsonValidationDisabled"),
        Property<&SessionTab::LegacyStamp>("legacy_stamp", "LegacyStamp"),
        Property<&SessionTab::SelectionUsesUtf8>("selection_uses_utf8", "SelectionUsesUtf8"),
        Property<&SessionTab::CustomTitle>("custom_title", "CustomTitle"),
        Property<&SessionTab::TabColor>("tab_color", "TabColor", JsonOmit::WhenEmpty),
        Property<&SessionTab::IsPinned>("is_pinned", "IsPinned", JsonOmit::WhenEmpty),
        Property<&SessionTab::UntitledName>("untitled_name", "UntitledName"),
        Property<&SessionTab::DraftLogMode>("draft_log_mode", "DraftLogMode"),
        Property<&SessionTab::DraftOffset>("draft_offset", "DraftOffset"),
        Property<&SessionTab::DraftPageEdit>("draft_page_edit", "DraftPageEdit", JsonOmit::WhenEmpty),
        Property<&SessionTab::AutoRefresh>("auto_refresh", "AutoRefresh"),
        Property<&SessionTab::ClosedAtMs>("closed_at_ms", "ClosedAtMs"),
    });
    return info;
}

const JsonTypeInfo<WorkspaceLayout>& JsonTypeInfoFor(std::type_identity<WorkspaceLayout>)
{
    // First and Second have the very type described here. Re-entering the initialisation of a
    // static is undefined behaviour, so nothing that runs while this table is built may call this
    // overload again.
    static const JsonTypeInfo<WorkspaceLayout> info("WorkspaceLayout", {
        Property<&WorkspaceLayout::GroupId>("group_id", "GroupId"),
        Property<&WorkspaceLayout::Tabs>("tabs", "Tabs"),
        Property<&WorkspaceLayout::ActiveTab>("active_tab", "ActiveTab"),
        Property<&WorkspaceLayout::Split>("split", "Split"),
        Property<&WorkspaceLayout::Ratio>("ratio", "Ratio"),
        Property<&WorkspaceLayout::First>("first", "First"),
        Property<&WorkspaceLayout::Second>("second", "Second"),
    });
    return info;
}

const JsonTypeInfo<SessionState>& JsonTypeInfoFor(std::type_identity<SessionState>)
{
    // A manifest without the window size keys reads as 1100 by 760, from the member initialisers.
    // Layout is optional, so a session saved without a tree stays distinct from one whose tree is
    // a single leaf.
    static const JsonTypeInfo<SessionState> info("SessionState", {
        Property<&SessionState::Tabs>("tabs", "Tabs"),
        Property<&SessionState::ClosedTabs>("closed_tabs", "ClosedTabs"),
        Property<&SessionState::Active>("active", "Active"),
        Property<&SessionState::WindowWidth>("window_width", "WindowWidth"),
        Property<&SessionState::WindowHeight>("window_height", "WindowHeight"),
        Property<&SessionState::Maximized>("maximized", "Maximized"),
        Property<&SessionState::Wrap>("wrap", "Wrap"),
        Property<&SessionState::FontSize>("font_size", "FontSize"),
        Property<&SessionState::Layout>("layout", "Layout"),
        Property<&SessionState::ActiveGroupId>("active_group_id", "ActiveGroupId"),
        Property<&SessionState::DetachedDrafts>("detached_drafts", "DetachedDrafts"),
    });
    return info;
}

// These lines match the VELKARIS_DECLARE_RECORD list in the header, and a record added there needs
// one here too.
VELKARIS_DEFINE_RECORD_OPERATIONS(LegacyFileStamp)
VELKARIS_DEFINE_RECORD_OPERATIONS(SessionTab)
VELKARIS_DEFINE_RECORD_OPERATIONS(WorkspaceLayout)
VELKARIS_DEFINE_RECORD_OPERATIONS(SessionState)

} // namespace Velkaris::Demo
