/*
 * Turns tabs left idle back into deferred records, driven by a minute timer on the window. Each
 * tick runs an unloading pass and then the archive of closed drafts. The pass walks a snapshot of
 * the tabs, asks IsCandidate about each, captures a SessionTab and only then releases the editor
 * or log view. It can suspend while the session is saved, so window, map and tab are checked again
 * before anything is released. m_unloading makes a pass that starts during another return at once.
 */
#include "sessions/IdleUnloading.h"

#include "sessions/WindowRunFlag.h"
#include "sessions/WindowSessions.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QTimer>

#include <memory>
#include <vector>

namespace Velkaris::Demo {

IdleUnloading::~IdleUnloading()
{
    // The timer is a child of the window and its handler captures this, so it must not fire once
    // this object is gone. The QPointer is null if the window was destroyed first.
    if (m_timer)
        m_timer->stop();
}

void IdleUnloading::EnsureIdleUnloadTimer()
{
    if (m_timer)
        return;
    MainWindow& window = m_owner.Window();
    m_timer = new QTimer(&window);
    m_timer->setObjectName(QStringLiteral("IdleUnloadTimer"));
    m_timer->setInterval(IntervalMs);
    MainWindow* owner = &window;
    QObject::connect(m_timer, &QTimer::timeout, owner, [this, owner] {
        if (owner->IsClosed()) {
            m_timer->stop();
            return;
        }
        owner->Run([this] { return HandleIdleUnloadTimerTickAsync(); });
    });
    // The timer is the context object here, so this connection ends with it and the handler never
    // sees a destroyed timer.
    QObject::connect(owner, &MainWindow::Closed, m_timer, [timer = m_timer] { timer->stop(); });
    m_timer->start();
}

QCoro::Task<> IdleUnloading::HandleIdleUnloadTimerTickAsync()
{
    // The window can go away while the pass is suspended; the archive step then has nothing to
    // work on and is skipped.
    QPointer<MainWindow> self(&m_owner.Window());
    QCoro::Task<> pass = UnloadIdleEditorsAsync();
    co_await std::move(pass);
    if (!self)
        co_return;
    QCoro::Task<> archive = ArchiveClosedDraftsAsync();
    co_await std::move(archive);
}

QCoro::Task<> IdleUnloading::ArchiveClosedDraftsAsync()
{
    return m_owner.Archive().ArchiveClosedDraftsAsync();
}

bool IdleUnloading::FocusWithin(const MainWindow::WorkTab* tab) const
{
    // isAncestorOf is false for the widget itself, so the editor is compared separately from its
    // children.
    const QWidget* focused = QApplication::focusWidget();
    const QWidget* editor = tab->Editor.data();
    return focused && editor && (focused == editor || editor->isAncestorOf(focused));
}

bool IdleUnloading::IsCandidate(MainWindow::WorkTab* tab) const
{
    MainWindow& window = m_owner.Window();
    const auto view = TabLogView(*tab);
    if (tab->IsLoading() || tab->IsBusy || tab->IsSaving() || tab->IsClosing() || tab->IsMounting())
        return false;
    // A log view stays while it holds an edit not yet written, while SwitchesOwnLogMode holds for
    // the tab, or while a page editor is open without EditLoadedPages.
    if (view && (view->HasPendingEdit() || SwitchesOwnLogMode(*tab) || (view->HasPageEditor() && !view->EditLoadedPages())))
        return false;
    if (tab->DeferredTab)
        return false;
    if (!window.HomeShown() && window.SelectedIn(window.ActiveGroup()) == tab)
        return false;
    // Applies to each group, also while the home page covers the tabs: a group's selected tab
    // keeps its content.
    if (window.SelectedIn(tab->Group) == tab)
        return false;
    const QDateTime now = window.Now();
    // A tab that was never activated has no valid time and counts as idle at once. The bound is
    // inclusive, so an age of exactly IdleAgeMs qualifies.
    return !tab->LastActivated.isValid() || tab->LastActivated.msecsTo(now) >= IdleAgeMs;
}

QCoro::Task<> IdleUnloading::UnloadIdleEditorsAsync()
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    if (window.IsClosed() || window.IsClosing() || m_unloading)
        co_return;
    WindowRunFlag unloading(window, m_unloading);

    // The map can change during the co_await below, which would invalidate an iterator into it, so
    // the pass walks a copy of ids and pointers.
    std::vector<std::pair<std::int64_t, MainWindow::WorkTab*>> snapshot;
    for (const auto& [id, tab] : window.TabsById())
        snapshot.emplace_back(id, tab.get());
    const auto* map = &window.TabsById();

    for (const auto& [id, tab] : snapshot) {
        // A tab closed by an earlier step of this pass is gone from the map.
        if (!self || window.IsClosed() || &window.TabsById() != map)
            co_return;
        // Both id and address must match before the snapshot's pointer is dereferenced, since it
        // may dangle by now.
        if (auto found = map->find(id); found == map->end() || found->second.get() != tab)
            continue;
        if (!IsCandidate(tab))
            continue;
        if (tab->Editor) {
            if (FocusWithin(tab))
                continue;
            // Holding the document keeps its address from being reused, so the pointer comparison
            // in stillIdle proves it is the same one.
            const std::shared_ptr<TextEdit::TextDocument> document = tab->Document;
            const std::int64_t revision = TabRevision(*tab);
            QPointer<TextEdit::TextEditor> editor(tab->Editor);
            // Everything the user could have changed while the save ran.
            auto stillIdle = [&, id, tab]() {
                if (!self || window.IsClosed() || window.IsClosing() || &window.TabsById() != map)
                    return false;
                auto found = map->find(id);
                if (found == map->end() || found->second.get() != tab)
                    return false;
                if (tab->IsLoading() || tab->IsBusy)
                    return false;
                if ((!window.HomeShown() && window.SelectedIn(window.ActiveGroup()) == tab) ||
                    window.SelectedIn(tab->Group) == tab)
                    return false;
                if (editor && FocusWithin(tab))
                    return false;
                return tab->Editor && tab->Editor == editor && tab->Document == document && TabRevision(*tab) == revision;
            };
            std::optional<SessionTab> record;
            // A clean tab with a path can be read again from its file; the others exist only in
            // memory and need a saved draft first.
            const bool needsDraft = tab->Dirty || !tab->Path;
            if (!needsDraft) {
                record = SessionCapture::CaptureTab(*tab, window.WordWrap());
            } else {
                if (!tab->Path && document && document->TextLength() == 0)
                    continue; // an empty untitled tab is never unloaded
                try {
                    QCoro::Task<> save = SaveSession ? SaveSession() : window.SaveSessionAsync();
                    co_await std::move(save);
                } catch (...) {
                    // A failed save keeps this tab loaded; the pass goes on.
                    if (!self)
                        co_return;
                    continue;
                }
                if (!stillIdle())
                    continue;
                const std::optional<SessionTab> saved = m_owner.Checkpoints().FindSavedLiveDraft(*tab);
                if (!saved)
                    continue;
                // Captured after the save, so caret and scroll are current. CaptureTab fills no
                // draft reference for an editor, so it comes from the checkpoint.
                SessionTab captured = SessionCapture::CaptureTab(*tab, window.WordWrap());
                captured.DraftRef = saved->DraftRef;
                captured.DraftSha256 = saved->DraftSha256;
                record = captured;
            }
            // Nothing suspends between this check and SetDeferred, so its answer still holds when
            // the editor is detached.
            if (!stillIdle())
                continue;
            window.DetachEditor(tab);
            tab->Document.reset();
            tab->Dirty = false;
            DocumentContentFor(*tab).RestoredDirty = false;
            m_owner.Deferred().SetDeferred(tab, *record);
            continue;
        }
        if (tab->Content && tab->Content->View()) {
            // Captured before the view closes, because CaptureTab reads the offset and state from
            // it. No save is awaited: IsCandidate has already refused views with a pending edit.
            const SessionTab record = SessionCapture::CaptureTab(*tab, window.WordWrap());
            LogMode::CloseLogView(tab);
            m_owner.Deferred().SetDeferred(tab, record);
        }
    }
}

} // namespace Velkaris::Demo
