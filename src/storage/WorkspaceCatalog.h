#pragma once

#include "platform/Record.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Velkaris::Demo {

// One live workspace of the catalogue.
struct WorkspaceEntry
{
    QString Id;                 // "default" or 32 hexadecimal digits
    QString Name;               // display name, stored as given (tested trimmed)
    std::int64_t LastUsedMs = 0; // Unix ms of the last window assignment; 0 when never
    QString Theme;              // theme key, null when none
    QString Symbol;             // one visible grapheme, null when none
    QString Color;              // "#RRGGBB" in upper case, null when none
};
VELKARIS_DECLARE_RECORD(WorkspaceEntry);

// One entry of the deletion history.
struct DeletedWorkspaceEntry
{
    // The workspace as it was when deleted; none only in a damaged file.
    std::optional<WorkspaceEntry> Workspace;
    std::int64_t DeletedAtMs = 0;
    // Its folder inside "deleted"; empty when the workspace had no folder when deleted,
    // null only in a damaged file.
    QString DirectoryName;
};
VELKARIS_DECLARE_RECORD(DeletedWorkspaceEntry);

using WorkspaceList = std::vector<WorkspaceEntry>;
// Window key to workspace id, in insertion order (the order of the file); keys compare
// ordinally and occur once.
using WindowAssignmentMap = std::vector<std::pair<QString, QString>>;
using DeletedWorkspaceList = std::vector<DeletedWorkspaceEntry>;

// The content of "index.json". Its lists and map are shared, immutable values: two
// catalogues are equal only when they hold the same list and map objects.
struct WorkspaceCatalog
{
    Platform::Shared<WorkspaceList> Workspaces;
    Platform::Shared<WindowAssignmentMap> WindowAssignments;
    // Newest deletion first; none means empty.
    Platform::Shared<DeletedWorkspaceList> DeletedWorkspaces;

    // One workspace "default" named "По умолчанию", the window "primary" assigned to it,
    // no history.
    static WorkspaceCatalog CreateDefault();
};
VELKARIS_DECLARE_RECORD(WorkspaceCatalog);

// The JSON description of "index.json": lower-case snake_case names, indented, CR LF, the
// profile writer's escaping; "symbol" and "color" are left out when none.
class WorkspaceCatalogJsonContext
{
public:
    static const Platform::JsonTypeInfo<Demo::WorkspaceCatalog>& WorkspaceCatalog();
    static const Platform::JsonTypeInfo<Demo::WorkspaceEntry>& WorkspaceEntry();
    static const Platform::JsonTypeInfo<Demo::DeletedWorkspaceEntry>& DeletedWorkspaceEntry();
};

// The value of one window key, or nullptr.
const QString* FindWindowAssignment(const WindowAssignmentMap& map, const QString& windowKey);

} // namespace Velkaris::Demo
