#pragma once

#include <memory>

class QWidget;

namespace Velkaris::Demo {

// What a tab shows, owned by its `WorkTab` (`Content`) and kept by the folder that makes it:
// the document tabs' text and log views, a console, a terminal, a tool. The window knows a tab
// only through these questions; each answer is the content's own state at the time asked. A
// tab that has no content yet (a tab just added, a deferred one) answers as a plain editor
// tab: the window asks `Content` only after checking it is there.
class TabContent
{
public:
    virtual ~TabContent() = default;

    // The view shown in place of an editor (a log viewer's control), which takes the focus
    // the window gives the tab; none while an editor shows the text.
    virtual QWidget* View() const { return nullptr; }

    // Dirty state: an unsaved edit in the view that nothing else holds yet (a page edit of a
    // paged editor). While there is one the tab stays in its window, a restart or a workspace
    // switch waits, and closing asks first.
    virtual bool HasPendingEdit() const { return false; }

    // The view shows a file page by page for editing rather than read-only as a log; then
    // "Сохранить" applies to what the view shows (its page).
    virtual bool EditsPages() const { return false; }
    // The view shows a stored draft page by page; its record lives in the profile only, so
    // the tab has no file of its own to follow.
    virtual bool ShowsStoredDraft() const { return false; }
    // "Фильтр по уровню…" applies to the view.
    virtual bool CanFilterLevels() const { return false; }

    // The content switches between its text and a log view itself (a console): "Режим лога"
    // asks it, and the editor tabs' own commands and searches leave its text alone.
    virtual bool SwitchesOwnLogMode() const { return false; }

    // The tab was asked to open as a log or a paged editor, whose view may not be there yet
    // (its load runs); `OpensPageEditor` for a paged editor.
    virtual bool OpensAsView() const { return false; }
    virtual bool OpensPageEditor() const { return false; }
    // A view is being put in the editor's place: the header shows the tab loading and a
    // restart waits.
    virtual bool IsAttachingView() const { return false; }
    // The text came back from a draft with changes its file does not have: the tab counts as
    // changed even before an editor shows it.
    virtual bool HasRestoredEdits() const { return false; }

    // What the tab is busy with: its file loading (or switching to or from a log view), its
    // text being saved, its restore still mounting it, its close under way. A busy tab is
    // neither moved, closed in a batch, switched away from nor restarted over; the header
    // shows a load or a mount.
    virtual bool IsLoading() const { return false; }
    virtual bool IsSaving() const { return false; }
    virtual bool IsMounting() const { return false; }
    virtual bool IsClosing() const { return false; }

    // The tab refreshes its text from its file on disk by itself ("Автообновление с диска").
    virtual bool FollowsDisk() const { return true; }

    // Text appearance: the view shows text the window's font size applies to.
    virtual bool TakesTextAppearance() const { return View() != nullptr; }

    // A system tool's view (the proxy checker, the process finder): the tab has no text, keeps
    // only its close, colour and batch commands, is neither pinned, dragged nor searched, and
    // closes the search panel when selected.
    virtual bool IsTool() const { return false; }

    // Session capture: the tab is written to the session and its history (a console or a
    // terminal is not).
    virtual bool KeptInSession() const { return true; }

    // A tab moved to another window is made anew there: what it takes along of its content,
    // none for nothing. A view is bound to its window and never travels; a tab whose view
    // the target reopens from its record (`reopensFromRecord`) leaves the view's own record
    // behind.
    virtual std::unique_ptr<TabContent> MovedCopy(bool reopensFromRecord) const = 0;

    // The tab is going: what wiring its editor or view set up is undone, in order, before the
    // window deletes them (after the tab's cancellation fired).
    virtual void ReleaseWiring() {}
};

} // namespace Velkaris::Demo
