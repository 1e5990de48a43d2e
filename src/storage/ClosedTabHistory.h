#pragma once

#include "storage/SessionRecords.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

// Pure rules of removing tabs from a saved session.

namespace Velkaris::Demo {

// The active index after some open tabs were removed: lowered by the removed tabs before
// it, then kept within the new list (0 for an empty one). `removed` marks the old list.
std::int32_t ActiveIndexAfterRemoval(std::int32_t active, const std::vector<bool>& removed, std::size_t remaining);

// The tree with the ids taken out of every node's Tabs and ActiveTab; nodes stay, even when
// empty, and keep their group, split and ratio.
std::optional<WorkspaceLayout> ForgetLayoutTabs(const std::optional<WorkspaceLayout>& layout,
                                                const std::set<std::int64_t>& tabIds);

} // namespace Velkaris::Demo
