#pragma once

#include "storage/SessionRecords.h"
#include "window/MainWindow.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace Velkaris::Demo {

class StorageService;

// How live tabs and the tab-group tree become the records of a session checkpoint, and how
// a checkpoint tells whether anything it would hold changed since the last write.
namespace SessionCapture {

using TabMap = std::map<std::int64_t, std::unique_ptr<MainWindow::WorkTab>>;

// A window's view of one workspace: what a checkpoint takes of it. Reference members are
// the window's own objects (compared by identity); a cached view keeps them alive while the
// window is on another workspace.
struct WorkspaceViewState
{
    const TabMap* Tabs = nullptr;
    MainWindow::GroupPtr Root;
    MainWindow::Group* Active = nullptr;
    bool Home = false;
    double Width = 0;
    double Height = 0;
    bool Maximized = false;
    bool WordWrap = true;
    double FontSize = 12;
    StorageService* Storage = nullptr;
    std::shared_ptr<std::vector<SessionTab>> ClosedTabs;

    // Doubles by value (two NaN are equal), the rest by identity or value.
    friend bool operator==(const WorkspaceViewState& a, const WorkspaceViewState& b);
};

// Console captures, terminals and tool tabs: never kept in a checkpoint or its layout.
bool IsTransient(const MainWindow::WorkTab& tab);

// The tabs of a tree in visual order: leaves depth first (first child before second), each
// leaf in its strip's order. Items without a tab of the map are passed over.
std::vector<MainWindow::WorkTab*> TabsInVisualOrder(const MainWindow::Group* root, const TabMap& tabs);

// The window's view of the workspace it shows, sharing its live tab map, tree and closed tabs.
WorkspaceViewState CaptureWorkspaceView(MainWindow& window);

// The record of one live tab. `windowWordWrap` is the wrap a log tab that has not loaded its
// view yet is saved with.
SessionTab CaptureTab(const MainWindow::WorkTab& tab, bool windowWordWrap);

// The layout of a tree: leaves list their non-transient tabs in strip order, splits their
// orientation ("Horizontal" side by side, "Vertical" one above the other) and ratio.
WorkspaceLayout CaptureLayout(const MainWindow::Group& group, const TabMap& tabs);

// A 64-bit fingerprint of what a checkpoint would hold: the state's own values, its layout,
// every tab without its per-line ending map, each live tab's revision and dirty flag, and
// the closed tabs. `tabs[i]` is the live tab captured as entry i of the state's tabs. Equal
// states give equal fingerprints within one process; nothing is stored.
std::uint64_t CheckpointFingerprint(const SessionState& state, std::span<MainWindow::WorkTab* const> tabs);

} // namespace SessionCapture

} // namespace Velkaris::Demo
