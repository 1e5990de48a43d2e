// The window's side of sessions and workspaces: the shared session, the restore at opening,
// the home page and the release of a closing window. What the sessions work does goes to the
// SessionsPort the program installed (tests install their own).

#include "window/WorkspaceSession.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "textedit/TextEditor.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "window/AsyncSlot.h"
#include "window/SessionsPort.h"
#include "window/TabTransfer.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceBadge.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QUuid>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace Velkaris::Demo {

// --- The shared session ----------------------------------------------------------------------

QString StorageCacheKey(const StorageService& storage)
{
    // Trailing slashes are cut so that one folder gives one key: "/data/ws//" becomes "/data/ws",
    // while "/" alone stays. Closed tabs and live drafts are kept under this key.
    QString key = storage.DataRoot();
    while (key.size() > 1 && key.endsWith(u'/'))
        key.chop(1);
    return key;
}

// The catalogue store takes its directory from m_defaultStore. Members are initialised in the
// order of their declaration, so the class must declare m_defaultStore first.
MainWindow::WorkspaceSession::WorkspaceSession()
    : m_defaultStore(StorageService::OpenDefault()),
      m_catalogStore(std::make_unique<WorkspaceCatalogStore>(m_defaultStore->ProfileBaseDirectory())),
      m_sessionSave(std::make_unique<AsyncSlot>()), m_workspaceWork(std::make_unique<AsyncSlot>()),
      m_windowClose(std::make_unique<AsyncSlot>()), m_settings(std::make_unique<AsyncSlot>()),
      m_editorAttach(std::make_unique<AsyncSlot>())
{
    m_windowClose->SetOrder(1, false);
    m_workspaceWork->SetOrder(2, false);
    m_sessionSave->SetOrder(3, false);
    m_settings->SetOrder(0, true);
    m_editorAttach->SetOrder(0, true);
}

// Defined here, where AsyncSlot and WorkspaceCatalogStore are complete types, as the unique_ptr
// members need for deleting them.
MainWindow::WorkspaceSession::~WorkspaceSession() = default;

// Storages with the same root get the same list, made on first request. After ForgetStorage the
// old list lives on for whoever still holds the pointer, and the next call starts a fresh one.
std::shared_ptr<std::vector<SessionTab>> MainWindow::WorkspaceSession::GetClosedTabs(const StorageService& storage)
{
    auto& list = m_closedTabs[StorageCacheKey(storage)];
    if (!list)
        list = std::make_shared<std::vector<SessionTab>>();
    return list;
}

// Resolves a pair in three steps: the default store, a store already known for the pair, and last
// a newly opened one. m_ownedStores owns what is opened here, while m_storages only points to
// stores, including those lent by ShareSession.
StorageService& MainWindow::WorkspaceSession::GetStorage(const QString& workspaceId, const QString& windowKey,
                                                         bool useDefault)
{
    // useDefault lets a window with another key work on the default store too. This branch adds
    // nothing to m_storages.
    if (workspaceId == QLatin1String(WorkspaceCatalogStore::DefaultWorkspaceId) &&
        (windowKey == QStringLiteral("primary") || useDefault))
        return *m_defaultStore;
    const std::pair<QString, QString> pair{workspaceId, windowKey};
    if (auto found = m_storages.find(pair); found != m_storages.end())
        return *found->second;
    m_ownedStores.push_back(StorageService::OpenWorkspace(m_defaultStore->ProfileBaseDirectory(), workspaceId, windowKey));
    StorageService& store = *m_ownedStores.back();
    m_storages[pair] = &store;
    return store;
}

// Makes the pair resolve to a store that already exists. OpenTabWindow calls it before
// constructing the new window, because GetStorage opens a separate store for a pair it does not
// know. The mark in m_sharedSessions makes HasRestorableWindowAssignment answer false.
void MainWindow::WorkspaceSession::ShareSession(const QString& workspaceId, const QString& windowKey,
                                                StorageService& storage)
{
    m_storages[{workspaceId, windowKey}] = &storage;
    m_sharedSessions.insert({workspaceId, windowKey});
}

void MainWindow::WorkspaceSession::ReleaseSharedSession(const QString& workspaceId, const QString& windowKey,
                                                        const StorageService& storage)
{
    const std::pair<QString, QString> pair{workspaceId, windowKey};
    auto found = m_storages.find(pair);
    // The entry goes only if it still points to this very store, so a late call cannot remove a
    // mapping that has since been replaced. The store itself is not touched.
    if (found == m_storages.end() || found->second != &storage)
        return;
    m_storages.erase(found);
    m_sharedSessions.erase(pair);
}

void MainWindow::WorkspaceSession::ForgetStorage(const QString& workspaceId, const QString& windowKey)
{
    const std::pair<QString, QString> pair{workspaceId, windowKey};
    auto found = m_storages.find(pair);
    if (found == m_storages.end())
        return;
    // The key is read through the entry, so it must be taken before the erase below. A store
    // opened by GetStorage stays in m_ownedStores, so references to it remain valid.
    const QString key = StorageCacheKey(*found->second);
    m_closedTabs.erase(key);
    m_liveDrafts.erase(key);
    m_storages.erase(found);
    m_sharedSessions.erase(pair);
}

// --- Restore and home page ---------------------------------------------------------------------

QCoro::Task<> MainWindow::RestoreSessionAsync()
{
    // The local copy keeps the port alive until its task has finished, even if the window is
    // destroyed meanwhile; nothing after the await touches the window. The other forwarding
    // coroutines here rely on the same copy.
    const std::shared_ptr<SessionsPort> keep = m_sessions;
    QCoro::Task<> restore = keep->RestoreSessionAsync();
    co_await std::move(restore);
}

QCoro::Task<> MainWindow::RestoreAssignedWorkspaceWindowsAsync()
{
    // Only the first window reopens the others, once, after its own restore.
    if (m_windowKey != QLatin1String("primary"))
        co_return;
    QPointer<MainWindow> self(this);
    const std::shared_ptr<WorkspaceSession> session = m_session;
    if (!session->Catalog) {
        WorkspaceCatalogStore* store = &session->CatalogStore();
        const std::stop_token token = WindowToken();
        std::optional<WorkspaceCatalog> loaded;
        // loaded can be captured by reference because the coroutine awaits this work, so its frame
        // outlives the call on the pool. The session pointer held above keeps the store alive as
        // well.
        auto load = [store, token, &loaded] { loaded = store->Load(token); };
        co_await Platform::RunOnPool(load);
        if (!self || m_isClosed)
            co_return;
        // Another catalogue may have been published during the load; that one wins, and the loaded
        // copy is dropped.
        if (!session->Catalog && loaded)
            session->Catalog = std::make_shared<WorkspaceCatalog>(std::move(*loaded));
    }
    const std::shared_ptr<WorkspaceCatalog> catalog = session->Catalog;
    if (!catalog || !catalog->WindowAssignments)
        co_return;
    // A copy: opening a window may publish a new catalogue meanwhile.
    const WindowAssignmentMap assignments = *catalog->WindowAssignments;
    for (const auto& [key, workspace] : assignments) {
        if (key == QLatin1String("primary"))
            continue;
        // A key already on screen is skipped, so its window is not opened twice. A closed window
        // still in the list does not count.
        const bool shown = std::any_of(session->Windows.begin(), session->Windows.end(), [&key](const QPointer<MainWindow>& other) {
            return other && !other->m_isClosed && other->m_windowKey == key;
        });
        if (shown)
            continue;
        auto* window = new MainWindow(QStringList(), session, workspace, key, false, true);
        window->SetTextAppearance(m_wordWrap, m_fontSize);
        // The handler gets the window after its text appearance is set and before it is shown.
        if (const auto& created = WindowCreatedHandler())
            created(window);
        window->show();
    }
}

QCoro::Task<> MainWindow::ShowHomeAsync()
{
    if (m_isClosed)
        co_return;
    // The page is built once and used again by later calls. Its background is given as a function,
    // so the theme colour is not fixed at this moment.
    if (!m_homePage) {
        auto* page = new ThemedBox();
        page->setObjectName(QStringLiteral("HomePage"));
        page->setAccessibleName(QStringLiteral("Главный экран Velkaris"));
        page->SetBackground([] { return FocusTheme::State().Editor.Color(); });
        m_homePage = page;
    }
    // The page is put in place and the state switched to home before the port fills it, so the
    // window does not wait for the content.
    WorkspaceHost->SetContent(m_homePage);
    m_homeShown = true;
    // Drops the refresh action of earlier content; a refresh does nothing until a new action is
    // set.
    HomeRefresh = [] {};
    m_homeRefreshedAt = Now();
    SetCaption(std::nullopt);
    FormatTextLabel->clear();
    RefreshToolbar();
    const std::shared_ptr<SessionsPort> keep = m_sessions;
    QCoro::Task<> fill = keep->FillHomeAsync();
    co_await std::move(fill);
}

QCoro::Task<> MainWindow::SaveSessionAsync()
{
    const std::shared_ptr<SessionsPort> keep = m_sessions;
    QCoro::Task<> save = keep->SaveSessionAsync();
    co_await std::move(save);
}

QCoro::Task<> MainWindow::RestoreLastClosedAsync()
{
    const std::shared_ptr<SessionsPort> keep = m_sessions;
    QCoro::Task<> restore = keep->RestoreLastClosedAsync();
    co_await std::move(restore);
}

QCoro::Task<> MainWindow::EncryptActiveTabAsync()
{
    const std::shared_ptr<SessionsPort> keep = m_sessions;
    QCoro::Task<> encrypt = keep->EncryptActiveTabAsync();
    co_await std::move(encrypt);
}

QCoro::Task<> MainWindow::OpenWorkspaceWindowAsync(QString workspaceId)
{
    if (m_isClosing || m_isClosed)
        co_return;
    const std::shared_ptr<SessionsPort> keep = m_sessions;
    QCoro::Task<> open = keep->OpenWorkspaceWindowAsync(std::move(workspaceId));
    co_await std::move(open);
}

QCoro::Task<> MainWindow::SaveCurrentDraftCopyAsync(TabRef tab)
{
    const std::shared_ptr<SessionsPort> keep = m_sessions;
    QCoro::Task<> save = keep->SaveCurrentDraftCopyAsync(tab);
    co_await std::move(save);
}

QCoro::Task<> MainWindow::ActivateDeferredCoreAsync(TabRef tab, bool evenDuringSwitch, bool takeFocus)
{
    const std::shared_ptr<SessionsPort> keep = m_sessions;
    QCoro::Task<> load = keep->ActivateDeferredCoreAsync(tab, evenDuringSwitch, takeFocus);
    co_await std::move(load);
}

// The checks that can refuse come first, then the storage is arranged, the window built and shown,
// and the tab moved last. A refusal thus leaves no empty window behind.
void MainWindow::OpenTabWindow(WorkTab* tab, std::optional<QPoint> screenPoint)
{
    // The tab must be movable now. A log view is bound to its window: the new window opens the
    // log anew from its record, so a log whose record cannot be taken stays.
    if (!CanDragTab(tab))
        return;
    if (tab->Content && tab->Content->View() && !m_sessions->CaptureTabRecord(*tab))
        return;
    // The empty start's storage is its own: a stored draft that is not loaded cannot leave it.
    if (m_isEmptyWindow)
        if (const std::optional<QString> refusal = TabTransfer::StoredDraftRefusal(*tab, false)) {
            SetStatus(*refusal);
            return;
        }
    // Id128 gives 32 hexadecimal digits without braces or hyphens, so each torn-out window gets a
    // key of its own, distinct from "primary".
    const QString key = QStringLiteral("window:") + QUuid::createUuid().toString(QUuid::Id128);
    // The new window works on this window's storage, so the tab's stored draft stays put.
    const bool sharesPrimary =
        m_isEmptyWindow || (m_workspaceId == QLatin1String("default") && &SessionStorage() == &m_session->DefaultStore());
    if (!sharesPrimary)
        m_session->ShareSession(m_workspaceId, key, SessionStorage());
    auto* window = new MainWindow(QStringList(), m_session, m_workspaceId, key, sharesPrimary, false);
    window->SetTextAppearance(m_wordWrap, m_fontSize);
    window->resize(size());
    if (screenPoint) {
        // Stays empty when the point lies on no screen, so the placement then gets no screen
        // bounds.
        std::optional<QRect> room;
        if (const QScreen* screen = QGuiApplication::screenAt(*screenPoint))
            room = screen->availableGeometry();
        const TabTransfer::Placement placement =
            TabTransfer::PlaceTabWindow(*screenPoint, window->size(), window->minimumSize(), room);
        window->resize(placement.Size);
        window->move(placement.Position);
    }
    if (const auto& created = WindowCreatedHandler())
        created(window);
    window->show();
    TransferTab(tab, window, window->ActiveGroup(), nullptr);
}

// One handler for the process, returned by reference so that SetWindowCreatedHandler can replace
// it. It may be empty, so callers test it first.
std::function<void(MainWindow*)>& MainWindow::WindowCreatedHandler()
{
    static std::function<void(MainWindow*)> handler;
    return handler;
}

void MainWindow::SetWindowCreatedHandler(std::function<void(MainWindow*)> handler)
{
    WindowCreatedHandler() = std::move(handler);
}

void MainWindow::RefreshWorkspaceButton()
{
    if (m_isClosed || !WorkspaceMenuButton)
        return;
    const std::optional<WorkspaceEntry> entry = WorkspaceBadges::CurrentWorkspaceEntry(*this);
    const bool hasSymbol = entry && !entry->Symbol.isEmpty();
    // The empty window takes precedence over a catalogue entry here, and below for colour and
    // name, so it does not show a workspace's badge.
    const QString symbol = m_isEmptyWindow ? WorkspaceBadges::EmptyWindowSymbol
                           : hasSymbol     ? entry->Symbol
                                           : WorkspaceBadges::NoSymbol;
    std::optional<QString> color;
    if (!m_isEmptyWindow && entry && !entry->Color.isNull())
        color = entry->Color;
    const auto& theme = FocusTheme::State();
    WorkspaceBadgeSymbol->setText(symbol);
    QPalette palette = WorkspaceBadgeSymbol->palette();
    // A workspace's own symbol takes the text colour, the two placeholder symbols the icon colour.
    palette.setColor(QPalette::WindowText,
                     hasSymbol && !m_isEmptyWindow ? theme.Text.Color() : theme.AppIconForeground.Color());
    WorkspaceBadgeSymbol->setPalette(palette);
    if (auto* badge = dynamic_cast<WorkspaceBadges::TitleBadge*>(WorkspaceBadge))
        badge->SetPixmap(WorkspaceBadges::Paint(symbol, color, badge->width(), devicePixelRatioF()));
    WorkspaceMenuButton->setEnabled(m_isOpened);
    const QString name = m_isEmptyWindow ? QStringLiteral("Пустое окно")
                         : entry         ? entry->Name
                                         : QStringLiteral("По умолчанию");
    const QString text = QStringLiteral("Рабочие пространства · ") + name;
    WorkspaceMenuButton->setAccessibleName(text);
    WorkspaceMenuButton->setToolTip(text);
    if (m_isOpened)
        m_sessions->PopulateWorkspaceMenu();
}

void MainWindow::RefreshHistoryMenusLocal()
{
    m_sessions->RefreshHistoryMenusLocal();
}

void MainWindow::EnsureIdleUnloadTimer()
{
    m_sessions->EnsureIdleUnloadTimer();
}

void MainWindow::ReplaceRootGroup(GroupPtr root, Group* active)
{
    // The previous tree's hosts go with their groups, after the new tree took their place.
    const GroupPtr previous = std::exchange(m_rootGroup, std::move(root));
    // A null active selects the root group. A given one must belong to the new tree, since the
    // previous tree is let go when this method ends.
    m_activeGroup = active ? active : m_rootGroup.get();
    ShowGroups();
}

void MainWindow::InitializeWindowSizeTracking()
{
    m_sessions->InitializeWindowSizeTracking();
}

MainWindow::SessionsFactory& MainWindow::SessionsFactoryOfProcess()
{
    // Constructed at the first call, so setting a factory does not depend on the order in which
    // static objects are initialised.
    static SessionsFactory factory;
    return factory;
}

void MainWindow::SetSessionsFactory(SessionsFactory factory)
{
    SessionsFactoryOfProcess() = std::move(factory);
}

std::optional<QString> MainWindow::TabColorHex(const WorkTab& tab)
{
    if (!tab.Tint || !tab.Tint->isValid())
        return std::nullopt;
    // Each channel becomes two hexadecimal digits padded with 0: red 10, green 200 and blue 0 give
    // "#0AC800". Transparency is not part of the result.
    return QStringLiteral("#%1%2%3")
        .arg(tab.Tint->red(), 2, 16, QLatin1Char('0'))
        .arg(tab.Tint->green(), 2, 16, QLatin1Char('0'))
        .arg(tab.Tint->blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

bool MainWindow::HasRestorableWindowAssignment() const
{
    const std::shared_ptr<WorkspaceCatalog> catalog = m_session->Catalog;
    if (!catalog || !catalog->WindowAssignments)
        return false;
    const QString* workspace = FindWindowAssignment(*catalog->WindowAssignments, m_windowKey);
    if (!workspace)
        return false;
    // Such a window works on the primary window's default store, so it has no store of its own to
    // reopen.
    if (m_sharesPrimaryStorage && *workspace == QLatin1String(WorkspaceCatalogStore::DefaultWorkspaceId))
        return false;
    // A window living on a lent storage (a torn-out tab's) is never reopened by itself.
    return !m_session->IsSharedSession(*workspace, m_windowKey);
}

// The returned pointers are borrowed: they hold only as long as the stores behind the sessions
// exist.
std::vector<const StorageService*> MainWindow::RestorableAssignedStores(const std::vector<QPointer<MainWindow>>& windows)
{
    std::vector<const StorageService*> stores;
    for (const QPointer<MainWindow>& window : windows) {
        if (!window || !window->HasRestorableWindowAssignment())
            continue;
        const std::shared_ptr<WorkspaceSession>& session = window->m_session;
        // Matches by window key alone, so stores recorded for this key under other workspaces are
        // included, not just the assigned one. Lent stores are left out, and a store met twice is
        // listed once.
        for (const auto& [pair, storage] : session->Storages())
            if (pair.second == window->m_windowKey && !session->IsSharedSession(pair.first, pair.second) &&
                std::find(stores.begin(), stores.end(), storage) == stores.end())
                stores.push_back(storage);
    }
    return stores;
}

void MainWindow::CloseWorkspaceContents()
{
    // Both flags are set first, so methods that test them, such as ShowHomeAsync and
    // OpenWorkspaceWindowAsync, return early if called while the tabs are being removed.
    m_isClosing = true;
    m_isClosed = true;
    m_sessionTimer->stop();
    m_searchDebounceTimer->stop();
    for (WorkTab* tab : TabsInVisualOrder())
        RemoveTab(tab);
    m_tabsById.clear();
    // A stop request cannot be withdrawn, so closing is final for work that watches this source's
    // token.
    m_windowCancellation.request_stop();
}

std::vector<MainWindow::WorkTab*> MainWindow::LoadedWorkspaceTabs() const
{
    // The window's own tabs come first, in visual order, then those the port keeps cached.
    std::vector<WorkTab*> tabs = TabsInVisualOrder();
    for (WorkTab* tab : m_sessions->CachedWorkspaceTabs())
        tabs.push_back(tab);
    return tabs;
}

// --- What settings re-apply ------------------------------------------------------------------

void MainWindow::ApplyTabHeaderSettings(Group* group)
{
    // A group without its tab strip is skipped. The split buttons are used untested, so they must
    // exist whenever Tabs does.
    if (!group || !group->Tabs)
        return;
    group->Tabs->SetMaxRows(m_session->Settings.MaxTabRows);
    const bool splits = m_session->Settings.ShowTabSplitButtons;
    group->SplitAcrossButton->setVisible(splits);
    group->SplitBelowButton->setVisible(splits);
}

} // namespace Velkaris::Demo
