/*
 * Records and reopens recent files and fills the history menus of a window. The window's recent
 * list lives in its document tabs; a refresh copies it to the other windows of the session and
 * rebuilds their menus. The recent menu is rebuilt on each refresh, while the closed-file and
 * draft menus are filled when they open and refilled by a refresh only while open. Items for
 * closed tabs keep an id, which is looked up when the item is chosen, and the chosen work goes
 * through the window's Run. An event filter on each menu turns the Delete key into forgetting the
 * highlighted entry.
 */
#include "sessions/HistoryMenus.h"

#include "platform/Errors.h"
#include "platform/LineNumbers.h"
#include "platform/Pool.h"
#include "sessions/ClosedTabs.h"
#include "sessions/HistoryForgetting.h"
#include "sessions/HistoryPreview.h"
#include "sessions/WindowSessions.h"
#include "storage/StorageService.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <cmath>

namespace Velkaris::Demo {

namespace {

// The Delete key on a highlighted history item forgets that entry.
class HistoryForgetKeys final : public QObject
{
public:
    using QObject::QObject;
    // Keyed by the action's address, so it must be cleared whenever the menu's items are: a later
    // action could get the address of a deleted one.
    std::map<const QAction*, std::function<void()>> Forget;
    // Items that carry a closed entry's id as their data.
    std::function<void(std::int64_t)> ForgetClosed;

protected:
    // Returns true only when an entry was handled, which keeps the key from the menu; other events
    // and keys pass through.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Delete)
            return false;
        auto* menu = qobject_cast<QMenu*>(watched);
        QAction* active = menu ? menu->activeAction() : nullptr;
        if (!active)
            return false;
        if (auto found = Forget.find(active); found != Forget.end()) {
            // Called through a copy, because forgetting an entry can refresh the menu, which
            // clears Forget and would destroy the function while it runs.
            const std::function<void()> run = found->second;
            run();
            return true;
        }
        // Items without data, such as ones the history did not fill, are left alone here.
        if (ForgetClosed && active->data().isValid()) {
            const std::function<void(std::int64_t)> run = ForgetClosed;
            run(active->data().toLongLong());
            return true;
        }
        return false;
    }
};

// The object name identifies the filter among the menu's direct children, so repeated calls return
// the same one and it is installed once. The menu owns it.
HistoryForgetKeys* HistoryKeysOf(QMenu* menu)
{
    auto* keys = menu->findChild<HistoryForgetKeys*>(QStringLiteral("HistoryForgetKeys"), Qt::FindDirectChildrenOnly);
    if (!keys) {
        keys = new HistoryForgetKeys(menu);
        keys->setObjectName(QStringLiteral("HistoryForgetKeys"));
        menu->installEventFilter(keys);
    }
    return keys;
}

// The menus keep only an entry's id: the entry is looked up when the item is chosen, and an
// entry that left the list meanwhile does nothing.
std::optional<SessionTab> HistoryClosedEntry(WindowSessions* sessions, std::int64_t id)
{
    for (const SessionTab& entry : *sessions->Window().ClosedTabs())
        if (entry.Id == id)
            return entry;
    return std::nullopt;
}

// Works on a copy of the entry, so the closed list may change while the restore is suspended.
QCoro::Task<> HistoryRestoreClosed(WindowSessions* sessions, std::int64_t id)
{
    if (std::optional<SessionTab> entry = HistoryClosedEntry(sessions, id)) {
        QCoro::Task<> restore = sessions->Closed().RestoreClosedCoreAsync(std::move(*entry), false);
        co_await std::move(restore);
    }
}

// The entry found here is checked and claimed again in ForgetClosedTabAsync, so pressing Delete
// twice on one item starts one removal at a time.
QCoro::Task<> HistoryForgetClosed(WindowSessions* sessions, std::int64_t id)
{
    if (std::optional<SessionTab> entry = HistoryClosedEntry(sessions, id)) {
        QCoro::Task<> forget = sessions->Forgetting().ForgetClosedTabAsync(std::move(*entry));
        co_await std::move(forget);
    }
}

// Apply it exactly once per text: "R&D.txt" becomes "R&&D.txt", which Qt shows as "R&D.txt", but a
// second pass would show a doubled sign. AddHistoryItem applies it itself, so its callers pass
// plain text.
QString HistoryMenuText(QString text)
{
    // A "&" of a file name is text, not a mnemonic.
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace

// The age picks the wording: 45,000 ms is 0.75 minutes and gives "только что"; 5,400,000 ms is 90
// minutes or 1.5 hours and gives "1 ч назад", as fractions are cut off. From exactly 86,400,000 ms
// on, the local date and time are shown. Without a work time only the line count remains, and
// without either the text is empty.
QString HistoryMenus::DescribeWork(std::optional<std::int64_t> lineCount, std::optional<std::int64_t> lastWorkedMs,
                                   std::int64_t nowMs)
{
    QString result = lineCount ? QStringLiteral(" · ") + LineNumbers::Format(*lineCount) + QStringLiteral(" строк")
                               : QString();
    if (!lastWorkedMs)
        return result;
    // Converted before subtracting, so extreme stored times cannot overflow the integer. A time in
    // the future gives a negative age, which falls under "только что".
    const double elapsedMs = double(nowMs) - double(*lastWorkedMs);
    const double minutes = elapsedMs / 60'000.0;
    const double hours = elapsedMs / 3'600'000.0;
    const double days = elapsedMs / 86'400'000.0;
    if (minutes < 1)
        return result + QStringLiteral(" · только что");
    if (hours < 1)
        return result + QStringLiteral(" · %1 мин назад").arg(std::int64_t(std::trunc(minutes)));
    if (days < 1)
        return result + QStringLiteral(" · %1 ч назад").arg(std::int64_t(std::trunc(hours)));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(*lastWorkedMs).toLocalTime();
    return result + QStringLiteral(" · ") + QLocale(QLocale::Russian, QLocale::Russia).toString(local, QLocale::ShortFormat);
}

QString HistoryMenus::DescribeWork(std::optional<std::int64_t> lineCount, std::optional<std::int64_t> lastWorkedMs)
{
    return DescribeWork(lineCount, lastWorkedMs, QDateTime::currentMSecsSinceEpoch());
}

// A stored log state decides alone: when its encoding is empty the result is empty, with no
// fallback to the entry's own encoding.
std::optional<TextEncodingKind> HistoryMenus::RecentReadEncoding(const RecentFileEntry& entry)
{
    return entry.Log ? entry.Log->Encoding : entry.Encoding;
}

// Returns a copy, empty when the window has no document tabs; SetRecentFiles does nothing in that
// case.
std::vector<RecentFileEntry> HistoryMenus::RecentFiles() const
{
    if (DocumentTabs* tabs = DocumentTabs::Of(m_owner.Window()))
        return tabs->RecentFiles;
    return {};
}

void HistoryMenus::SetRecentFiles(std::vector<RecentFileEntry> files)
{
    if (DocumentTabs* tabs = DocumentTabs::Of(m_owner.Window()))
        tabs->RecentFiles = std::move(files);
}

// Captures the tab into an entry, writes it on the pool and then spreads the new list to the
// menus. Errors the user can act on come back as a message for the status line; others are thrown.
QCoro::Task<std::optional<QString>> HistoryMenus::RecordRecentAsync(TabRef ref)
{
    // The tab is read before the write only.
    const MainWindow::WorkTab* tab = ref.Get();
    if (!tab || !tab->Path || TabPagedDraft(*tab))
        co_return std::nullopt;
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    // Everything needed from the tab is copied before the await, because the tab may be closed
    // while the write runs.
    const SessionTab captured = SessionCapture::CaptureTab(*tab, window.WordWrap());
    RecentFileEntry entry;
    entry.Path = *tab->Path;
    entry.Encoding = TabReadEncoding(*tab);
    entry.ViewAsLog = tab->IsLog();
    // Caret, scroll position and line count are stored only for a tab with an editor; otherwise
    // these fields keep their defaults.
    if (tab->Editor) {
        entry.SelectionStart = captured.SelectionStart;
        entry.SelectionLength = captured.SelectionLength;
        entry.Reversed = captured.Reversed;
        entry.ScrollX = captured.ScrollX;
        entry.ScrollY = captured.ScrollY;
        entry.LineCount = captured.LineCount;
    }
    if (const auto view = TabLogView(*tab)) {
        entry.Log = view->CaptureState();
        // The offset is also stored on its own, since OpenRecentAsync can rebuild a log position
        // from it when an entry has no full log state.
        entry.LogOffset = entry.Log->Offset;
    }
    entry.JsonValidationDisabled = TabJsonCheck(*tab).ValidationDisabled;

    // The pool's job holds the session: the window (and with it the store) may go meanwhile.
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    StorageService* store = &session->DefaultStore();
    const std::stop_token token = window.WindowToken();
    // Copied so that the job does not read a member of this object, which may go while the job
    // runs.
    const auto writer = RecentWriter;
    std::vector<RecentFileEntry> list;
    std::exception_ptr failure;
    try {
        // The entry, session and token are captured by value; only list is shared, and it is read
        // after the await.
        auto record = [&list, writer, session, store, entry, token] {
            if (writer) {
                list = writer(entry, token);
                return;
            }
            store->RecentFiles().Add(entry, token);
            list = store->RecentFiles().Get(token);
        };
        co_await Platform::RunOnPool(record);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!MainWindow::IsUserError(failure))
            std::rethrow_exception(failure);
        // Thrown again only to reach the message of a Platform::Error; an error of another type
        // goes on to the caller.
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            co_return RecentFailedPrefix + error.Message();
        }
    }
    // The entry is already written by now; without the window there is just no list or menu left
    // to update.
    if (!self)
        co_return std::nullopt;
    SetRecentFiles(std::move(list));
    RefreshHistoryMenus();
    co_return std::nullopt;
}

// Opens the path in one of two ways, then puts back what was stored. Editor state is restored by a
// callback given to the open call, log state afterwards by attaching the log again. Each step
// checks the window and the tab anew, as either may have gone during the open.
QCoro::Task<> HistoryMenus::OpenRecentAsync(RecentFileEntry entry)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    DocumentTabs* tabs = DocumentTabs::Of(window);
    if (!tabs)
        co_return;
    const std::optional<TextEncodingKind> encoding = RecentReadEncoding(entry);
    MainWindow::WorkTab* tab = nullptr;
    // Logs that were being edited by pages are opened without the editor callback; their position
    // comes from the log state below.
    if (entry.Log && entry.Log->EditPages) {
        QCoro::Task<MainWindow::WorkTab*> open = tabs->Open().OpenSinglePathCoreAsync(entry.Path, false, encoding, true, {});
        tab = co_await std::move(open);
    } else {
        // Captures the entry by value, since the callback can run after the open call was made. It
        // does nothing for a tab without an editor, such as one opened as a log.
        OpenPipeline::TabAction restoreEditor = [self, tabs, entry](MainWindow::WorkTab* opened) {
            if (!self || !opened->Editor || !tabs->CurrentTab(opened))
                return;
            // Set before validation is scheduled, so a file whose check was switched off does not
            // start with it on.
            DocumentContentFor(*opened).Json.ValidationDisabled = entry.JsonValidationDisabled;
            tabs->Json().ScheduleJsonValidation(opened);
            // A temporary session record that only carries the stored caret and scroll values to
            // RestoreEditorView. Without a stored encoding it takes the one the tab was opened
            // with.
            SessionTab view;
            view.Id = opened->Id;
            view.Path = entry.Path;
            view.Encoding = entry.Encoding.value_or(TabFormat(*opened).Encoding);
            view.SelectionStart = entry.SelectionStart;
            view.SelectionLength = entry.SelectionLength;
            view.Reversed = entry.Reversed;
            view.ScrollX = entry.ScrollX;
            view.ScrollY = entry.ScrollY;
            view.SelectionUsesUtf8 = entry.SelectionUsesUtf8;
            DeferredTabs::RestoreEditorView(opened, view);
        };
        QCoro::Task<MainWindow::WorkTab*> open =
            tabs->Open().OpenSinglePathCoreAsync(entry.Path, entry.ViewAsLog, encoding, false, restoreEditor);
        tab = co_await std::move(open);
    }
    if (!self || !tab || !tabs->CurrentTab(tab) || TabPagedDraft(*tab))
        co_return;
    const auto view = TabLogView(*tab);
    // A view with a pending edit is left as it is, so the stored state is not attached over that
    // edit.
    if (!view || view->HasPendingEdit())
        co_return;
    // An entry without a full log state can still have an offset: with LogOffset 4096, a fresh
    // state is built at 4096 with auto-refresh on. With neither there is no position to restore.
    std::optional<Logs::LogTabState> state = entry.Log;
    if (!state) {
        if (!entry.LogOffset)
            co_return;
        state = Logs::LogTabState{};
        state->Encoding = entry.Encoding;
        state->Offset = *entry.LogOffset;
        state->AutoRefresh = true;
    }
    // Page editing follows the view that was really opened, and word wrap follows the window, so
    // the stored values of both are overridden. The view is asked before AttachLog runs.
    const bool pages = view->EditLoadedPages();
    state->WordWrap = window.WordWrap();
    state->EditPages = pages;
    tabs->Logs().AttachLog(tab, entry.Path, encoding, state, std::nullopt, std::nullopt, false, nullptr);
    if (pages)
        m_owner.Deferred().RestorePagedEditorCaret(tab, std::nullopt, true);
}

// This window's list is the source and overwrites the copies of the others, so a caller with a new
// list must call SetRecentFiles here first.
void HistoryMenus::RefreshHistoryMenus()
{
    MainWindow& window = m_owner.Window();
    const std::vector<RecentFileEntry> files = RecentFiles();
    // A copy of the session's window list, so the loop is not disturbed if that list changes.
    // Destroyed windows show up as null and are skipped.
    const QList<QPointer<MainWindow>> windows = window.Session()->Windows;
    for (const QPointer<MainWindow>& other : windows) {
        if (!other)
            continue;
        WindowSessions* sessions = WindowSessions::Of(*other);
        if (!sessions)
            continue;
        sessions->History().SetRecentFiles(files);
        sessions->History().RefreshHistoryMenusLocal();
        sessions->Home().Rebuild();
    }
}

void HistoryMenus::ClearHistoryMenu(QMenu* menu)
{
    ClearHistoryItems(menu, menu->actions());
}

// Previews are detached first, while the actions are still in the menu and alive. The items must
// be a list of their own, not a live view, because the loop removes them from the menu.
void HistoryMenus::ClearHistoryItems(QMenu* menu, const QList<QAction*>& items)
{
    m_owner.Preview().Detach(items);
    for (QAction* item : items) {
        menu->removeAction(item);
        item->deleteLater();
    }
}

// A null before appends the item at the end. The window is tested when the item is triggered, so
// the action itself may use the window and its sessions without a test of its own.
QAction* HistoryMenus::AddHistoryItem(QMenu* menu, QAction* before, const QString& header, MainWindow::Action action)
{
    QPointer<MainWindow> owner(&m_owner.Window());
    auto* item = new QAction(HistoryMenuText(header), menu);
    QObject::connect(item, &QAction::triggered, menu, [owner, action] {
        if (owner)
            owner->Run(action);
    });
    menu->insertAction(before, item);
    return item;
}

// Called on each local refresh, but builds each part once, guarded by its menu pointer. Until the
// window has its top menu it returns, and a later refresh does the work.
void HistoryMenus::EnsureMenus()
{
    MainWindow& window = m_owner.Window();
    if (!window.TopMenu)
        return;
    QPointer<MainWindow> owner(&window);
    WindowSessions* sessions = &m_owner;
    if (!m_recentFilesMenu && window.RecentFilesMenu() && window.ClosedFilesMenu()) {
        // The window's "Файл" menu holds both submenus; the history fills them.
        {
            m_recentFilesMenu = window.RecentFilesMenu();
            m_closedFilesMenu = window.ClosedFilesMenu();
            // Without a limit on its entries, "Закрытые файлы" is filled when it opens.
            QMenu* closed = m_closedFilesMenu;
            // The flag is set while the menu is open, which lets RefreshHistoryMenusLocal refill
            // it in place when the lists change.
            QObject::connect(closed, &QMenu::aboutToShow, closed, [this, closed] {
                m_closedOpen = true;
                PopulateClosedFilesMenu(closed);
            });
            QObject::connect(closed, &QMenu::aboutToHide, closed, [this] { m_closedOpen = false; });
            // One connection on the menu serves all its items. The id is read from the item when
            // it is chosen, so an item reused for another entry restores the right one.
            QObject::connect(closed, &QMenu::triggered, closed, [owner, sessions](QAction* item) {
                if (owner && item->data().isValid())
                    owner->Run([sessions, id = std::int64_t(item->data().toLongLong())] {
                        return HistoryRestoreClosed(sessions, id);
                    });
            });
            // Set once for the whole menu: the id comes from the item's data, so no function per
            // item is needed and refills leave it valid.
            HistoryKeysOf(closed)->ForgetClosed = [owner, sessions](std::int64_t id) {
                if (owner)
                    owner->Run([sessions, id] { return HistoryForgetClosed(sessions, id); });
            };
        }
    }
    if (!m_ghostTabsMenu) {
        m_ghostTabsMenu = new QMenu(QStringLiteral("Призрачные вкладки"), &window);
        m_ghostTabsMenu->setObjectName(QStringLiteral("GhostTabsMenu"));
        m_showArchivedItem = new QAction(QStringLiteral("Показывать архивные записи"), &window);
        m_showArchivedItem->setObjectName(QStringLiteral("ShowArchivedDraftsCommand"));
        m_showArchivedItem->setCheckable(true);
        // Connected to triggered, which setChecked does not emit, so updating the mark in a
        // refresh does not save the setting again.
        QObject::connect(m_showArchivedItem, &QAction::triggered, &window, [owner, sessions] {
            if (!owner)
                return;
            owner->Run([owner, sessions]() -> QCoro::Task<> {
                // The mark shows the stored value, even when the save failed (the click has
                // flipped it already).
                std::exception_ptr failure;
                try {
                    // The new value is the opposite of the stored setting, not of the item's mark.
                    QCoro::Task<> save = owner->SaveWorkspaceSettingsAsync([](const UserSettings& settings) {
                        UserSettings changed = settings;
                        changed.ShowArchivedDrafts = !settings.ShowArchivedDrafts;
                        return changed;
                    });
                    co_await std::move(save);
                } catch (...) {
                    failure = std::current_exception();
                }
                // Runs after success and failure alike and sets the mark from the settings in
                // every window of the session that has these menus; only then is the error passed
                // on.
                if (owner)
                    sessions->History().RefreshHistoryMenus();
                if (failure)
                    std::rethrow_exception(failure);
            });
        });
        auto* archive = new QAction(DraftArchiving::MenuText, &window);
        archive->setObjectName(QStringLiteral("DraftArchiveCommand"));
        QObject::connect(archive, &QAction::triggered, &window, [owner, sessions] {
            if (owner)
                owner->Run([sessions] { return sessions->Archive().ShowDraftArchiveAsync(); });
        });
        auto* versions = new QAction(VersionsPanel::MenuText, &window);
        versions->setObjectName(QStringLiteral("VersionsCommand"));
        QObject::connect(versions, &QAction::triggered, &window, [owner, sessions] {
            if (owner)
                owner->Run([sessions] { return sessions->Versions().ShowVersionsAsync(); });
        });
        auto* divider = new QAction(&window);
        divider->setSeparator(true);
        QMenu* group = MainWindow::MenuGroup(QStringLiteral("История и черновики"),
                                             {versions, divider, m_ghostTabsMenu->menuAction(), m_showArchivedItem, archive},
                                             &window);
        group->setObjectName(QStringLiteral("HistoryMenu"));
        window.AddToolsMenuEntry(5, group->menuAction());
        ResetClosedDraftsMenu(m_ghostTabsMenu);
        QMenu* ghost = m_ghostTabsMenu;
        QObject::connect(ghost, &QMenu::aboutToShow, ghost, [this, ghost] {
            m_ghostOpen = true;
            PopulateClosedDraftsMenu(ghost);
        });
        QObject::connect(ghost, &QMenu::aboutToHide, ghost, [this, ghost] {
            m_ghostOpen = false;
            // After the chosen item has run: it is one of the items reset here.
            QTimer::singleShot(0, ghost, [this, ghost] {
                // The menu may have been opened again before this ran, and a reset would then take
                // away the items on show.
                if (!m_ghostOpen)
                    ResetClosedDraftsMenu(ghost);
            });
        });
    }
}

void HistoryMenus::RefreshHistoryMenusLocal()
{
    EnsureMenus();
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> owner(&window);
    WindowSessions* sessions = &m_owner;
    if (m_showArchivedItem)
        m_showArchivedItem->setChecked(window.Session()->Settings.ShowArchivedDrafts);
    if (m_recentFilesMenu) {
        QMenu* menu = m_recentFilesMenu;
        // The items and the Forget entries keyed by them go together; a key left behind would
        // point to a deleted action.
        ClearHistoryMenu(menu);
        HistoryForgetKeys* keys = HistoryKeysOf(menu);
        keys->Forget.clear();
        const std::vector<RecentFileEntry> files = RecentFiles();
        // With 40 recent files, the indexes 0 to 15 are listed and the rest are reached through
        // the last item.
        for (std::size_t i = 0; i < files.size() && i < std::size_t(MenuLimit); ++i) {
            // Each item keeps its own copy of the entry, so it still opens the file it names after
            // the window's list is replaced.
            const RecentFileEntry entry = files[i];
            const QString name = QFileInfo(entry.Path).fileName();
            QAction* item = AddHistoryItem(menu, nullptr, name + DescribeWork(entry.LineCount, entry.LastWorkedMs),
                                           [sessions, entry] { return sessions->History().OpenRecentAsync(entry); });
            m_owner.Preview().AttachHistoryPreview(menu, item, name, entry.Path, HistoryPreview::RecentPreview(entry));
            keys->Forget[item] = [owner, sessions, path = entry.Path] {
                if (owner)
                    owner->Run([sessions, path] { return sessions->Forgetting().ForgetRecentFileAsync(path); });
            };
        }
        AddHistoryItem(menu, nullptr, AllHistoryText, [owner] { return owner->ShowHomeAsync(); });
    }
    // Closed menus are not refilled here: they read the current list when they next open.
    if (m_closedFilesMenu && m_closedOpen)
        PopulateClosedFilesMenu(m_closedFilesMenu);
    if (m_ghostTabsMenu && m_ghostOpen)
        PopulateClosedDraftsMenu(m_ghostTabsMenu);
}

// Walks the closed entries and the old items side by side. With 5 old items and 3 entries, items 0
// to 2 are renamed and the last 2 removed; with 3 old items and 5 entries, 3 are renamed and 2
// appended. Entries without a path belong to the drafts menu and are skipped.
void HistoryMenus::PopulateClosedFilesMenu(QMenu* menu)
{
    // The menu fills each time it opens. Items of the last fill are reused in order: with thousands of
    // entries, creating and inserting actions costs far more than renaming them.
    MainWindow& window = m_owner.Window();
    StorageService* storage = &window.SessionStorage();
    // Taken once, so all items are dated from the same moment.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const QList<QAction*> existing = menu->actions();
    // reusable is the end of the old items that may still be renamed, and used counts those
    // already taken. Newly added items change neither.
    qsizetype reusable = existing.size();
    qsizetype used = 0;
    for (const SessionTab& entry : *window.ClosedTabs()) {
        if (!entry.Path)
            continue;
        const QString name = m_owner.Closed().ClosedTabDisplayName(entry, nullptr);
        const QString text = HistoryMenuText(name + DescribeWork(entry.LineCount, entry.LastWorkedMs, now));
        QAction* item = used < reusable ? existing[used] : nullptr;
        // Separators and submenus cannot stand for an entry.
        if (item && (item->isSeparator() || item->menu()))
            item = nullptr;
        if (item) {
            // A reused item naming another entry must not keep showing the old entry's card.
            if (item->data().toLongLong() != entry.Id)
                m_owner.Preview().Detach({item});
            if (item->text() != text)
                item->setText(text);
            // Written after the comparison above, which needs the id of the item's previous entry.
            item->setData(QVariant::fromValue<qlonglong>(entry.Id));
            ++used;
        } else {
            if (used < reusable) {
                // An item of another kind stands here: drop it and everything after it.
                ClearHistoryItems(menu, existing.mid(used, reusable - used));
                // Sends the remaining entries to the append path and keeps the final cleanup from
                // removing the same items twice. For old items A, B, separator, D, the first two
                // are renamed, the last two dropped, and later entries appended.
                reusable = used;
            }
            // The menu's own triggered signal reopens the entry its item names by id.
            item = new QAction(text, menu);
            item->setData(QVariant::fromValue<qlonglong>(entry.Id));
            menu->addAction(item);
        }
        // Attached on each fill, also for an unchanged item. The preview gets the list and the id
        // rather than the entry itself.
        m_owner.Preview().AttachHistoryPreview(menu, item, name, entry.Path,
                                               HistoryPreview::ClosedPreview(window.ClosedTabs(), storage, entry.Id));
    }
    if (used < reusable)
        ClearHistoryItems(menu, existing.mid(used, reusable - used));
}

// Leaves just the item that opens the whole history, which PopulateClosedDraftsMenu relies on as
// its anchor.
void HistoryMenus::ResetClosedDraftsMenu(QMenu* menu)
{
    ClearHistoryMenu(menu);
    HistoryKeysOf(menu)->Forget.clear();
    QPointer<MainWindow> owner(&m_owner.Window());
    AddHistoryItem(menu, nullptr, AllHistoryText, [owner] { return owner->ShowHomeAsync(); });
}

void HistoryMenus::PopulateClosedDraftsMenu(QMenu* menu)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> owner(&window);
    WindowSessions* sessions = &m_owner;
    StorageService* storage = &window.SessionStorage();
    ResetClosedDraftsMenu(menu);
    // After the reset this is the first and only item; drafts are inserted before it, so they keep
    // the list's order and it stays last.
    QAction* allHistory = menu->actions().value(0);
    HistoryForgetKeys* keys = HistoryKeysOf(menu);
    const bool showLines = window.Session()->Settings.ShowDraftLineCount;
    int added = 0;
    for (const SessionTab& entry : *window.ClosedTabs()) {
        // Entries with a path belong to the closed-files menu and do not count towards the limit.
        if (entry.Path || added >= MenuLimit)
            continue;
        ++added;
        const QString label = m_owner.Closed().ClosedTabDisplayName(entry, storage);
        const std::int64_t id = entry.Id;
        QAction* item = AddHistoryItem(
            menu, allHistory, label + DescribeWork(showLines ? entry.LineCount : std::nullopt, entry.LastWorkedMs),
            [sessions, id] { return HistoryRestoreClosed(sessions, id); });
        m_owner.Preview().AttachHistoryPreview(menu, item, label, std::nullopt,
                                               HistoryPreview::ClosedPreview(window.ClosedTabs(), storage, id));
        // These items carry no id as data, so the Delete key finds them through this map instead
        // of ForgetClosed.
        keys->Forget[item] = [owner, sessions, id] {
            if (owner)
                owner->Run([sessions, id] { return HistoryForgetClosed(sessions, id); });
        };
    }
}

} // namespace Velkaris::Demo
