#pragma once

#include "storage/LogTabState.h"
#include "platform/Record.h"
#include "documents/FileStamp.h"
#include "documents/TextFormat.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The records of a session checkpoint (manifest.json): the session, its tabs and the tree
// of tab groups. Immutable values: change a copy (Platform::With), compare with ==
// (lists, arrays and the map by identity, everything else by value), print with
// ToString. Default member initialisers are the values a property takes when a stored
// document lacks it; the JSON form is the member tables in SessionRecords.cpp.

namespace Velkaris::Demo {

// The file stamp of a tab taken over from the old edition.
struct LegacyFileStamp
{
    std::int64_t Length = 0;
    std::int64_t LastWriteUtc = 0; // UTC ticks, JSON date-time
    std::optional<std::int64_t> CreatedUtc; // UTC ticks, JSON date-time
};

// One open or closed tab. The first seventeen members are the ones a tab is made with;
// the others are set when the record is made or copied.
struct SessionTab
{
    std::int64_t Id = 0;
    std::optional<QString> Path;
    TextEncodingKind Encoding = TextEncodingKind::Utf8;
    std::int32_t SelectionStart = 0;
    std::int32_t SelectionLength = 0;
    bool Reversed = false;
    double ScrollX = 0;
    double ScrollY = 0;
    std::optional<QString> DraftRef;
    std::optional<QString> DraftSha256;
    std::optional<std::int64_t> LogOffset;
    std::optional<std::int64_t> LineCount;
    std::optional<std::int64_t> LastWorkedMs;
    LineEndingKind LineEnding = LineEndingKind::Lf;
    Platform::Shared<QByteArray> LineEndingMap; // one byte per line: 0 LF, 1 CRLF, 2 CR
    std::optional<FileStamp> Stamp;
    std::optional<Logs::LogTabState> Log;

    std::optional<TextEncodingKind> DiskEncoding;
    std::optional<bool> AutoDetectEncoding;
    bool JsonValidationDisabled = false;
    std::optional<LegacyFileStamp> LegacyStamp;
    bool SelectionUsesUtf8 = false;
    std::optional<QString> CustomTitle;
    std::optional<QString> TabColor; // "#RRGGBB"; left out of the JSON when none
    bool IsPinned = false;           // left out of the JSON when false
    std::optional<QString> UntitledName;
    std::optional<bool> DraftLogMode;
    std::optional<std::int64_t> DraftOffset;
    // A draft shown page by page: the page edit not yet saved into the draft.
    std::optional<Logs::PendingPageEdit> DraftPageEdit;
    std::optional<bool> AutoRefresh;
    std::optional<std::int64_t> ClosedAtMs;
};

// One node of the tab-group tree: a split when both children are present, else a leaf.
struct WorkspaceLayout
{
    std::int64_t GroupId = 0;
    Platform::Shared<std::vector<std::int64_t>> Tabs;
    std::optional<std::int64_t> ActiveTab;
    std::optional<QString> Split; // "Vertical" or "Horizontal"
    double Ratio = 0.5;
    std::shared_ptr<const WorkspaceLayout> First;
    std::shared_ptr<const WorkspaceLayout> Second;

    bool IsSplit() const { return First && Second; }
};

// Tab id here -> id reserved in the primary session (none until assigned), in the order
// the entries were made.
using DetachedDraftMap = std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>;

struct SessionState
{
    Platform::Shared<std::vector<SessionTab>> Tabs;
    Platform::Shared<std::vector<SessionTab>> ClosedTabs;
    std::int32_t Active = 0;
    double WindowWidth = 1100;
    double WindowHeight = 760;
    bool Maximized = false;
    bool Wrap = false;
    double FontSize = 12;
    std::optional<WorkspaceLayout> Layout;
    std::optional<std::int64_t> ActiveGroupId;
    Platform::Shared<DetachedDraftMap> DetachedDrafts;
};

// The stamp's own equality belongs to its type; the profile only describes its JSON form.
const Platform::JsonTypeInfo<FileStamp>& JsonTypeInfoFor(std::type_identity<FileStamp>);

VELKARIS_DECLARE_RECORD(LegacyFileStamp);
VELKARIS_DECLARE_RECORD(SessionTab);
VELKARIS_DECLARE_RECORD(WorkspaceLayout);
VELKARIS_DECLARE_RECORD(SessionState);

} // namespace Velkaris::Demo
