#pragma once

#include "window/WorkspaceSession.h"

namespace Velkaris::Demo {

// How a window finds its own storage and the windows it shares it with.
namespace SharedSession {

// The window key of the empty window's storage.
inline constexpr const char* EmptyWindowKey = "window:fffffffffffffffffffffffffffffff0";

// A new key for a further window of a workspace: "window:" and 32 lower-case hex digits.
QString NewWindowKey();
// The storage key of the window's own storage.
QString WorkspaceCacheKey(const MainWindow& window);
// True when both windows work on the same storage object or on the same data root.
bool SharesSessionWith(const MainWindow& window, const MainWindow& other);
// The last open, visible window other than this one that shares its storage; none when
// there is none.
MainWindow* FindOtherSessionWindow(const MainWindow& window);

} // namespace SharedSession

} // namespace Velkaris::Demo
