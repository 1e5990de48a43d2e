#include "sessions/WorkspaceSwitching.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "sessions/DraftArchiving.h"
#include "sessions/SessionRestore.h"
#include "sessions/SharedSession.h"
#include "sessions/WindowSessions.h"
#include "sessions/WorkspaceCopying.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "tabs/DocumentContent.h"
#include "textedit/TextEditor.h"
#include "ui/AfterPendingPaints.h"
#include "window/AsyncSemaphore.h"
#include "window/AsyncSlot.h"
#include "ui/DialogAnswer.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

namespace Velkaris::Demo {

namespace {

// A tab whose state a switch must not cut through: loading, closing, encrypting, saving,
// still mounting from a restore, or a log view holding an unsaved page edit.
bool SwitchTabBusy(const MainWindow::WorkTab& tab)
{
    return tab.IsLoading() || tab.IsClosing() || tab.IsBusy || tab.IsSaving() || tab.IsMounting() ||
           (tab.Content && (tab.Content->IsAttachingView() || tab.Content->HasPendingEdit()));
}

// While it lives, the widgets inside a hidden editor are not told that their enabled state
// changed; the editor itself (its listeners) and every shown widget are. The toolkit answers
// that notice by looking up each widget's accessibility interface, whether a client listens
// or not: for a switch over many loaded editors, most of the cost of disabling them and
// enabling them again. A hidden widget is painted whole when it shows, in its state as it is
// then. With an accessibility client listening, every widget is told.
class QuietHiddenEnabledChanges final : public QObject
{
public:
    QuietHiddenEnabledChanges()
    {
        if (!QAccessible::isActive())
            qApp->installEventFilter(this);
    }
    ~QuietHiddenEnabledChanges() override { qApp->removeEventFilter(this); }
    QuietHiddenEnabledChanges(const QuietHiddenEnabledChanges&) = delete;
    QuietHiddenEnabledChanges& operator=(const QuietHiddenEnabledChanges&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::EnabledChange || !watched->isWidgetType())
            return false;
        const auto* widget = static_cast<const QWidget*>(watched);
        return !widget->isVisible() && !dynamic_cast<const TextEdit::TextEditor*>(widget);
    }
};

} // namespace

WorkspaceSwitching::WorkspaceSwitching(WindowSessions& owner) : m_owner(owner)
{
    MainWindow& window = owner.Window();
    QObject::connect(&window, &MainWindow::Closed, &window, [this] { ReleaseAll(); });
}

WorkspaceSwitching::~WorkspaceSwitching() = default;

QString WorkspaceSwitching::CurrentId() const
{
    const MainWindow& window = m_owner.Window();
    return window.IsEmptyWindow() ? EmptyWindowId : window.WorkspaceId();
}

std::vector<MainWindow::WorkTab*> WorkspaceSwitching::ModifiedTabs() const
{
    std::vector<MainWindow::WorkTab*> tabs;
    for (const auto& [id, tab] : m_owner.Window().TabsById())
        if (tab->Dirty && tab->Path && !tab->Path->isEmpty())
            tabs.push_back(tab.get());
    return tabs;
}

WorkspaceSwitching::Refusal WorkspaceSwitching::Refuse(const QString& targetId) const
{
    const MainWindow& window = m_owner.Window();
    if (targetId == CurrentId())
        return Refusal::Nothing;
    if (targetId == EmptyWindowId && window.WindowKey() != QStringLiteral("primary"))
        return Refusal::Nothing;
    for (const auto& [id, tab] : window.TabsById())
        if (SwitchTabBusy(*tab))
            return Refusal::Busy;
    return Refusal::None;
}

QCoro::Task<WorkspaceSwitching::Answer> WorkspaceSwitching::AskAsync(int count)
{
    MainWindow& window = m_owner.Window();
    auto* text = new QLabel(QStringLiteral("Открытые файлы содержат несохранённые изменения (%1). Сохраните их перед "
                                           "переключением или оставьте черновиками в текущем пространстве.")
                                .arg(count));
    text->setWordWrap(true);
    text->setObjectName(QStringLiteral("WorkspaceSwitchText"));
    auto answer = std::make_shared<Answer>(Answer::Cancel);
    auto holder = std::make_shared<QPointer<QDialog>>();
    auto answerWith = [answer, holder](Answer chosen) {
        return [answer, holder, chosen] {
            *answer = chosen;
            if (*holder)
                (*holder)->done(chosen == Answer::Cancel ? QDialog::Rejected : QDialog::Accepted);
        };
    };
    QPushButton* save = MainWindow::FocusButton(MainWindow::Button(QStringLiteral("Сохранить"), answerWith(Answer::Save)), true);
    QPushButton* drafts =
        MainWindow::FocusButton(MainWindow::Button(QStringLiteral("Оставить черновики"), answerWith(Answer::Drafts)), false);
    QPushButton* cancel = MainWindow::FocusButton(MainWindow::Button(QStringLiteral("Отмена"), answerWith(Answer::Cancel)), false);
    save->setObjectName(QStringLiteral("WorkspaceSwitchSave"));
    drafts->setObjectName(QStringLiteral("WorkspaceSwitchDrafts"));
    cancel->setObjectName(QStringLiteral("WorkspaceSwitchCancel"));
    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({text});
    panel->addWidget(MainWindow::Row({save, drafts, cancel}));
    content->setLayout(panel);
    QPointer<QDialog> dialog = MainWindow::Dialog(QuestionTitle, content, 430, true, &window);
    dialog->setObjectName(QStringLiteral("WorkspaceSwitchQuestion"));
    *holder = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    save->setFocus(Qt::OtherFocusReason);
    DialogAnswer closed{dialog};
    co_await closed;
    if (dialog)
        dialog->deleteLater();
    co_return *answer;
}

QCoro::Task<> WorkspaceSwitching::SwitchWorkspaceAsync(QString targetId)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    if (window.IsSwitchingWorkspace() || window.IsClosing() || window.IsClosed())
        co_return;
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    window.SetSwitchingWorkspace(true);
    struct SwitchingFlag
    {
        QPointer<MainWindow> Window;
        ~SwitchingFlag()
        {
            if (Window)
                Window->SetSwitchingWorkspace(false);
        }
    } switching{self};

    auto refused = [this, &window, &targetId] {
        const Refusal refusal = Refuse(targetId);
        if (refusal == Refusal::Busy)
            window.SetStatus(BusyStatus);
        return refusal != Refusal::None;
    };
    if (refused())
        co_return;

    // The question comes first, with no gate held: whatever waits for the workspace gate
    // (another window's close among them) goes on while the user thinks.
    std::optional<Answer> answer;
    if (const std::vector<MainWindow::WorkTab*> modified = ModifiedTabs(); !modified.empty()) {
        QCoro::Task<Answer> ask = AskAsync(int(modified.size()));
        const Answer given = co_await std::move(ask);
        if (!self || given == Answer::Cancel)
            co_return;
        answer = given;
    }
    if (window.IsClosing() || window.IsClosed())
        co_return;

    QCoro::Task<AsyncSemaphoreGuard> acquire = session->WorkspaceGate().AcquireAsync(window.WindowToken());
    AsyncSemaphoreGuard gate = co_await std::move(acquire);
    if (!self || window.IsClosing() || window.IsClosed())
        co_return;
    // Anything may have changed while the question was open or the gate was busy.
    if (refused())
        co_return;

    // No editor takes input while the switch runs, cached views' editors included.
    std::vector<std::pair<QPointer<TextEdit::TextEditor>, bool>> editors;
    {
        const QuietHiddenEnabledChanges quiet;
        for (MainWindow::WorkTab* tab : window.LoadedWorkspaceTabs())
            if (tab->Editor) {
                editors.emplace_back(tab->Editor, tab->Editor->isEnabled());
                tab->Editor->setEnabled(false);
            }
    }
    std::exception_ptr failure;
    try {
        bool go = true;
        // Files modified now: "Сохранить" saves each of them; "Оставить черновики" (and a
        // file modified after a question-free start) keeps them as drafts of this workspace.
        std::vector<std::int64_t> modified;
        for (MainWindow::WorkTab* tab : ModifiedTabs())
            modified.push_back(tab->Id);
        if (answer == Answer::Save) {
            for (const std::int64_t id : modified) {
                auto found = window.TabsById().find(id);
                if (found == window.TabsById().end())
                    continue;
                window.Select(found->second.get());
                // A refused or cancelled save shows why in the status line and ends the switch.
                MainWindow* target = &window;
                MainWindow::Action saveSelected = [target] { return target->SaveAsync(false); };
                QCoro::Task<> save = window.GuardAsync(saveSelected);
                co_await std::move(save);
                if (!self)
                    co_return;
                found = window.TabsById().find(id);
                if (found != window.TabsById().end() && found->second->Dirty) {
                    go = false;
                    break;
                }
            }
        }
        if (go) {
            QCoro::Task<> core = SwitchCoreAsync(targetId);
            co_await std::move(core);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!window.IsClosing() && !window.IsClosed()) {
        const QuietHiddenEnabledChanges quiet;
        for (const auto& [editor, enabled] : editors)
            if (editor)
                editor->setEnabled(enabled);
    }
    // The window shows its new workspace and takes input again; the catalogue file is written
    // behind it, holding the gate, so whatever comes next sees it written.
    if (std::optional<QString> assigned = std::exchange(m_unrecordedAssignment, std::nullopt)) {
        window.SetSwitchingWorkspace(false);
        window.Detach(RecordAssignmentAsync(std::move(gate), *assigned));
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> WorkspaceSwitching::RecordAssignmentAsync(AsyncSemaphoreGuard gate, QString workspaceId)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    WorkspaceCatalogStore* store = &session->CatalogStore();
    const QString windowKey = window.WindowKey();
    const std::stop_token token = window.WindowToken();
    auto catalog = std::make_shared<WorkspaceCatalog>();
    auto assign = [catalog, store, workspaceId, windowKey, token] {
        store->SetWindowWorkspace(workspaceId, windowKey, token);
        *catalog = store->Load(token);
    };
    // The window paints the workspace it shows first: the write's thread does not compete
    // with that frame.
    co_await AfterPendingPaints::Turn();
    co_await Platform::RunOnPool(assign);
    session->Catalog = catalog;
    gate.Release();
}

void WorkspaceSwitching::LeaveTree()
{
    MainWindow& window = m_owner.Window();
    // The group hosts of the view being left wait, hidden, in the workspace host itself: a
    // single group's host comes back as its content without moving, and the split views that
    // held the others are rebuilt when the view comes back.
    for (MainWindow::Group* leaf : window.Groups())
        if (leaf->Host)
            window.WorkspaceHost->KeepHidden(leaf->Host);
    window.WorkspaceHost->SetContent(nullptr);
}

QCoro::Task<> WorkspaceSwitching::SwitchCoreAsync(QString targetId)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    const std::stop_token token = window.WindowToken();
    const bool toEmpty = targetId == EmptyWindowId;
    const bool primaryWindow = window.WindowKey() == QStringLiteral("primary");
    WorkspaceCatalogStore* catalogStore = &session->CatalogStore();

    if (!session->Catalog) {
        auto catalog = std::make_shared<WorkspaceCatalog>();
        auto load = [catalog, catalogStore, token] { *catalog = catalogStore->Load(token); };
        co_await Platform::RunOnPool(load);
        if (!self)
            co_return;
        session->Catalog = catalog;
    }
    if (!toEmpty) {
        bool known = false;
        if (session->Catalog->Workspaces)
            for (const WorkspaceEntry& entry : *session->Catalog->Workspaces)
                known = known || entry.Id == targetId;
        if (!known)
            Platform::ThrowError(Platform::ErrorKind::KeyNotFound, NotFoundMessage);
    }

    const bool cached = m_owner.WorkspaceViews.contains(targetId);
    StorageService* target = toEmpty ? &session->GetStorage(QStringLiteral("default"), EmptyWindowId, false)
                                     : &session->GetStorage(targetId, window.WindowKey(), window.SharesPrimaryStorage());
    const QString targetKey = StorageCacheKey(*target);

    // Loads a storage's session; an unreadable one is marked and refused, files untouched.
    auto loadFrom = [session, token](StorageService* storage) -> QCoro::Task<std::optional<SessionState>> {
        std::optional<SessionState> loaded;
        std::exception_ptr failure;
        auto load = [&loaded, storage, token] { loaded = storage->Sessions().LoadSession(token); };
        try {
            co_await Platform::RunOnPool(load);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!MainWindow::IsUserError(failure))
                std::rethrow_exception(failure);
            loaded.reset();
        }
        if (!loaded && (failure || storage->Sessions().HasSessionCheckpoint() || storage->Sessions().SessionUnavailable())) {
            session->UnavailableSessions.insert(StorageCacheKey(*storage));
            Platform::ThrowError(Platform::ErrorKind::InvalidData, SessionRestore::UnreadableStatus);
        }
        co_return loaded;
    };

    std::optional<SessionState> loaded;
    if (!cached) {
        QCoro::Task<std::optional<SessionState>> own = loadFrom(target);
        loaded = co_await std::move(own);
        if (!self)
            co_return;
        if (!loaded && !primaryWindow) {
            // A further window's first visit starts from the workspace's primary session.
            StorageService* primary = &session->GetStorage(targetId, QStringLiteral("primary"), false);
            if (primary != target) {
                QCoro::Task<std::optional<SessionState>> fromPrimary = loadFrom(primary);
                const std::optional<SessionState> primaryLoaded = co_await std::move(fromPrimary);
                if (!self)
                    co_return;
                if (primaryLoaded) {
                    QCoro::Task<> copy = WorkspaceCopying::CopyWorkspaceSessionAsync(window, *primary, *target);
                    co_await std::move(copy);
                    if (!self)
                        co_return;
                    QCoro::Task<std::optional<SessionState>> again = loadFrom(target);
                    loaded = co_await std::move(again);
                    if (!self)
                        co_return;
                }
            }
        }
    }

    std::optional<QString> pending;
    if (target->Sessions().SessionUnavailable()) {
        session->UnavailableSessions.insert(targetKey);
        pending = SessionRestore::PreviousCheckpointStatus;
    } else {
        if (!cached && loaded && session->UnavailableSessions.contains(targetKey) &&
            m_owner.Checkpoints().SessionViews(*target, nullptr).empty())
            session->UnavailableSessions.remove(targetKey);
        if (session->UnavailableSessions.contains(targetKey))
            pending = UnavailableStatus;
    }

    // The workspace being left is checkpointed while the window still shows it.
    QCoro::Task<> save = m_owner.Checkpoints().SaveWorkspaceSessionAsync(nullptr, std::nullopt);
    co_await std::move(save);
    if (!self)
        co_return;

    // What the new storage's history needs, read while the window still shows the workspace
    // it leaves: its draft archive and which of its closed entries are empty untitled drafts
    // (measured after the checkpoint above, which may have written their drafts). One pool
    // run, and from the exchange below to the end of a switch into a cached view the event
    // loop does not run: the window is painted once, with the new workspace complete.
    std::exception_ptr archiveFailure;
    std::set<std::int64_t> emptyClosed;
    {
        const std::vector<SessionTab> closed = *session->GetClosedTabs(*target);
        auto read = [target, token, &closed, &archiveFailure, &emptyClosed] {
            try {
                DraftArchiving::ReadArchivedHistory(*target, token);
            } catch (...) {
                archiveFailure = std::current_exception();
            }
            emptyClosed = SessionRestore::EmptyUntitledIds(*target, closed);
        };
        co_await Platform::RunOnPool(read);
        if (!self)
            co_return;
    }
    m_owner.Archive().ReportArchivedHistoryFailure(archiveFailure);

    // The session's catalogue assigns the window now; the file records it once the switch
    // shows (RecordAssignmentAsync), before the gate is released.
    if (!toEmpty) {
        session->Catalog = std::make_shared<WorkspaceCatalog>(WorkspaceCatalogStore::WithWindowWorkspace(
            *session->Catalog, targetId, window.WindowKey(), QDateTime::currentMSecsSinceEpoch()));
        m_unrecordedAssignment = targetId;
    }
    window.SetPendingStatus(pending);

    // From here on nothing waits until the window holds the new workspace's tabs, tree and
    // storage together: a checkpoint in between would see them agree.
    const QString leaving = CurrentId();
    const bool keepLeaving = !(window.IsEmptyWindow() && window.TabsById().empty());
    std::optional<SessionCapture::WorkspaceViewState> left;
    if (keepLeaving)
        left = m_owner.Size().CaptureWorkspaceViewForPersistence();
    window.CloseSearchPanel();
    LeaveTree();

    window.SetWorkspaceId(toEmpty ? QStringLiteral("default") : targetId);
    window.SetEmptyWindow(toEmpty);
    window.SetClosedTabs(session->GetClosedTabs(window.SessionStorage()));

    std::optional<SessionCapture::WorkspaceViewState> view;
    std::unique_ptr<SessionCapture::TabMap> viewTabs;
    if (cached) {
        view = m_owner.WorkspaceViews.at(targetId);
        m_owner.WorkspaceViews.erase(targetId);
        viewTabs = std::move(m_cachedTabs[targetId]);
        m_cachedTabs.erase(targetId);
    }
    SessionCapture::TabMap previous = window.ExchangeTabs(viewTabs ? std::move(*viewTabs) : SessionCapture::TabMap());
    if (left) {
        ReleaseCachedView(leaving);
        auto owned = std::make_unique<SessionCapture::TabMap>(std::move(previous));
        left->Tabs = owned.get();
        m_cachedTabs[leaving] = std::move(owned);
        m_owner.WorkspaceViews[leaving] = *left;
    } else {
        std::vector<MainWindow::WorkTab*> gone;
        for (const auto& [id, tab] : previous)
            gone.push_back(tab.get());
        for (MainWindow::WorkTab* tab : gone)
            window.RemoveTab(tab, &previous);
    }
    if (view) {
        // The window takes the view's size while it shows no group, so the view is laid out
        // once, at its own size.
        m_owner.Size().RestoreWorkspaceWindowSize(view->Width, view->Height, view->Maximized);
        window.ReplaceRootGroup(view->Root, view->Active);
    } else {
        window.ReplaceRootGroup(window.MakeGroup(), nullptr);
    }
    window.ApplyWorkspaceTheme();

    StorageService* storage = &window.SessionStorage();
    std::erase_if(*window.ClosedTabs(), [&emptyClosed](const SessionTab& tab) { return emptyClosed.contains(tab.Id); });

    auto finish = [&window] {
        window.RefreshHistoryMenusLocal();
        if (const std::optional<QString> status = window.PendingStatus())
            window.SetStatus(*status);
    };

    if (view) {
        if (view->Home) {
            QCoro::Task<> home = window.ShowHomeAsync();
            co_await std::move(home);
            if (!self)
                co_return;
        }
        window.ApplyTextAppearance(true, false);
        finish();
        co_return;
    }

    window.ClosedTabs()->clear();
    if (toEmpty) {
        if (loaded)
            m_owner.Restore().AddEmptyStartupHistory(*loaded);
        QCoro::Task<> home = window.ShowHomeAsync();
        co_await std::move(home);
        if (!self)
            co_return;
        finish();
        co_return;
    }
    if (!loaded) {
        QCoro::Task<> home = window.ShowHomeAsync();
        co_await std::move(home);
        if (!self)
            co_return;
        finish();
        co_return;
    }

    m_owner.Restore().RestoreDetachedDraftTracking(*storage, window.WorkspaceId(), *loaded);
    if (loaded->ClosedTabs) {
        QCoro::Task<bool> added = m_owner.Restore().AddLoadedClosedTabsAsync(storage, *loaded->ClosedTabs);
        if (!co_await std::move(added))
            co_return;
    }
    m_owner.Restore().MountSessionTabs(*loaded, false);
    window.ApplyTextAppearance(true, false);
    QCoro::Task<bool> load = m_owner.Restore().LoadMountedSelectionAsync(true);
    if (!co_await std::move(load))
        co_return;
    finish();
}

std::vector<MainWindow::WorkTab*> WorkspaceSwitching::CachedTabs() const
{
    std::vector<MainWindow::WorkTab*> tabs;
    for (const auto& [id, map] : m_cachedTabs)
        if (map)
            for (const auto& [tabId, tab] : *map)
                tabs.push_back(tab.get());
    return tabs;
}

std::vector<const StorageService*> WorkspaceSwitching::CachedStorages() const
{
    std::vector<const StorageService*> storages;
    for (const auto& [id, view] : m_owner.WorkspaceViews)
        if (view.Storage)
            storages.push_back(view.Storage);
    return storages;
}

void WorkspaceSwitching::ReleaseCachedView(const QString& workspaceId)
{
    MainWindow& window = m_owner.Window();
    m_owner.WorkspaceViews.erase(workspaceId);
    auto found = m_cachedTabs.find(workspaceId);
    if (found == m_cachedTabs.end())
        return;
    std::unique_ptr<SessionCapture::TabMap> map = std::move(found->second);
    m_cachedTabs.erase(found);
    if (!map)
        return;
    std::vector<MainWindow::WorkTab*> tabs;
    for (const auto& [id, tab] : *map)
        tabs.push_back(tab.get());
    for (MainWindow::WorkTab* tab : tabs)
        window.RemoveTab(tab, map.get());
}

void WorkspaceSwitching::ReleaseAll()
{
    std::vector<QString> ids;
    for (const auto& [id, map] : m_cachedTabs)
        ids.push_back(id);
    for (const QString& id : ids)
        ReleaseCachedView(id);
    m_owner.WorkspaceViews.clear();
}

void WorkspaceSwitching::ForgetCachedWorkspaceViews(MainWindow::WorkspaceSession& session, const QString& workspaceId)
{
    const QList<QPointer<MainWindow>> windows = session.Windows;
    for (const QPointer<MainWindow>& window : windows)
        if (window)
            if (WindowSessions* sessions = WindowSessions::Of(*window))
                if (sessions->WorkspaceViews.contains(workspaceId))
                    sessions->Switching().ReleaseCachedView(workspaceId);
    std::vector<std::pair<QString, QString>> pairs;
    for (const auto& [pair, storage] : session.Storages())
        if (pair.first == workspaceId)
            pairs.push_back(pair);
    for (const auto& pair : pairs) {
        StorageService* storage = session.Storages().at(pair);
        const QString key = StorageCacheKey(*storage);
        session.DetachedDraftRecoveries.erase(storage);
        session.GetLiveDrafts(key).clear();
        session.CheckpointFingerprints.erase(key);
        session.UnavailableSessions.remove(key);
        session.ForgetStorage(pair.first, pair.second);
    }
}

} // namespace Velkaris::Demo
