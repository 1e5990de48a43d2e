#pragma once

class QWidget;

namespace Velkaris::Demo::Logs {

struct LogViewControls;

// What the frame's controls depend on at one refresh, taken of the view and its parts.
struct LogControlState
{
    // No page load and no page save runs.
    bool Free = false;
    bool Loading = false;
    bool DraftCopy = false;
    // The view edits its pages (the paged-editor mode), and whether a page edit is open now.
    bool EditPages = false;
    bool PageEditOpen = false;
    bool ConsoleSource = false;
    bool ConsoleEnded = false;
    bool Following = false;
    // Levels can be filtered here: not in a draft copy, nor in edited pages of a file that is
    // not a log.
    bool LevelsApply = false;
    bool IndexPaused = false;
    bool IndexRunning = false;
    // The file is large enough to wait for the user before it is indexed.
    bool IndexWaitsForOptIn = false;
    bool PageShown = false;
    bool PageHasRows = false;
    bool MoreAfterPage = false;
    bool CanGoBack = false;
    bool FileHasBytes = false;
    bool BeginningHidden = false;
    bool TrimRunning = false;
    bool WordWrap = false;
};

// The frame's buttons and the "Действия ▾" menu: which are shown and enabled, and what they
// say, in each of the view's modes. The level filter and the search bar refine theirs after.
class LogViewButtons
{
public:
    // Makes the menu's entries, the menu and its button into `ui`, owned by `owner`.
    static void MakeActionsMenu(LogViewControls& ui, QWidget* owner);
    static void Refresh(const LogViewControls& ui, const LogControlState& state);
};

} // namespace Velkaris::Demo::Logs
