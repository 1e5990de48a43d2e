/*
 * Takes entries out of the window's file history. A recent file is dropped by a store update on
 * the pool, and the list that returns becomes the window's copy. A closed tab is claimed by its
 * id, its draft, if any, is asked about, and the tab is then handed to a workspace session save.
 * Both paths finish by refreshing the history menus, and both check the window again after a wait,
 * since it may be destroyed while they are suspended.
 */
#include "sessions/HistoryForgetting.h"

#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "ui/StyleClasses.h"
#include "sessions/HistoryMenus.h"
#include "sessions/WindowSessions.h"
#include "storage/StorageService.h"
#include "ui/DialogAnswer.h"
#include "window/WorkspaceSession.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <coroutine>

namespace Velkaris::Demo {

namespace {

// The claim of a closed-tab id, given back on every way out (an answered or abandoned
// question, an error, a window that closed meanwhile).
class ForgetClaim
{
public:
    // insert().second is false when the id is already in the set. If a second request comes for id
    // 7 while the first still holds it, the second gets m_claimed false and its destructor leaves
    // the first one's claim in place. m_session must stay declared before m_claimed, whose
    // initializer reads it.
    ForgetClaim(std::shared_ptr<MainWindow::WorkspaceSession> session, std::int64_t id)
        : m_session(std::move(session)), m_id(id), m_claimed(m_session->ClosedTabsInUse.insert(id).second)
    {
    }
    ~ForgetClaim()
    {
        if (m_claimed)
            m_session->ClosedTabsInUse.erase(m_id);
    }
    ForgetClaim(const ForgetClaim&) = delete;
    ForgetClaim& operator=(const ForgetClaim&) = delete;
    bool Claimed() const { return m_claimed; }

private:
    std::shared_ptr<MainWindow::WorkspaceSession> m_session;
    std::int64_t m_id;
    bool m_claimed;
};

} // namespace

QCoro::Task<> HistoryForgetting::ForgetRecentFileAsync(QString path)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    // The pool's job holds the session: the window (and with it the store) may go meanwhile.
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    StorageService* store = &session->DefaultStore();
    const std::stop_token token = window.WindowToken();
    std::vector<RecentFileEntry> list;
    // The job writes through a reference to list, which lives in the coroutine's frame, so list is
    // read only after the await.
    auto update = [&list, session, store, path, token] { list = store->RecentFiles().Update(path, std::nullopt, token); };
    co_await Platform::RunOnPool(update);
    if (!self)
        co_return;
    // Set first, because the refresh copies this window's list to the other windows.
    m_owner.History().SetRecentFiles(std::move(list));
    m_owner.History().RefreshHistoryMenus();
}

QCoro::Task<> HistoryForgetting::ForgetClosedTabAsync(SessionTab tab)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    const std::shared_ptr<std::vector<SessionTab>> closed = window.ClosedTabs();
    const std::int64_t id = tab.Id;
    if (std::none_of(closed->begin(), closed->end(), [id](const SessionTab& entry) { return entry.Id == id; }))
        co_return;
    // Held until the coroutine ends, across the question and the save, so a second request for the
    // same id returns without asking.
    ForgetClaim claim(session, id);
    if (!claim.Claimed())
        co_return;
    const bool hasDraft = tab.DraftRef && !tab.DraftRef->isEmpty();
    if (hasDraft) {
        const QString name = m_owner.Closed().ClosedTabDisplayName(tab, nullptr);
        QCoro::Task<bool> ask = Question ? Question(name) : ConfirmForgetDraftAsync(name, nullptr);
        const bool confirmed = co_await std::move(ask);
        if (!confirmed || !self)
            co_return;
    }
    // The window object can still exist while it closes; no save is started then, with or without
    // a draft.
    if (window.IsClosed() || window.IsClosing())
        co_return;

    // Kept rather than thrown at once, so the menus are refreshed before the error reaches the
    // caller.
    std::exception_ptr failure;
    try {
        QCoro::Task<> save = m_owner.Checkpoints().SaveWorkspaceSessionAsync(nullptr, tab);
        co_await std::move(save);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        StorageService& storage = window.SessionStorage();
        bool draftLeft = false;
        // Drafts under "legacy/" are not looked up and get the plain status, as does a path lookup
        // that fails.
        if (hasDraft && !tab.DraftRef->startsWith(QLatin1String("legacy/"))) {
            try {
                const std::optional<QString> path = storage.Sessions().GetDraftPath(tab);
                draftLeft = path && Platform::StatPath(*path).Exists();
            } catch (const Platform::Error&) {
                draftLeft = false;
            }
        }
        if (draftLeft) {
            // The next automatic save writes a checkpoint, whose pruning deletes the draft.
            session->CheckpointFingerprints[StorageCacheKey(storage)] = std::nullopt;
            window.SetStatus(RemovedDraftKeptStatus);
        } else {
            window.SetStatus(RemovedStatus);
        }
    }
    m_owner.History().RefreshHistoryMenus();
    if (failure)
        std::rethrow_exception(failure);
}

// Suspends until the window-modal dialog is answered. Only Accepted counts as consent, so a
// dismissed dialog keeps the draft.
QCoro::Task<bool> HistoryForgetting::ConfirmForgetDraftAsync(QString name, QWidget* owner)
{
    MainWindow& window = m_owner.Window();
    auto* text = new QLabel(QStringLiteral("Сохранённый текст «") + name + QStringLiteral("» будет удалён."));
    text->setObjectName(QStringLiteral("ForgetDraftText"));
    text->setWordWrap(true);
    QPushButton* cancel = MainWindow::Button(QStringLiteral("Отмена"), nullptr);
    cancel->setObjectName(QStringLiteral("ForgetDraftCancel"));
    StyleClasses::Add(cancel, StyleClass::FocusQuiet);
    QPushButton* remove = MainWindow::Button(QStringLiteral("Удалить"), nullptr);
    remove->setObjectName(QStringLiteral("ForgetDraftConfirm"));
    StyleClasses::Add(remove, StyleClass::FocusDanger);
    // Enter must never confirm a deletion: neither button is a default one.
    for (QPushButton* button : {cancel, remove}) {
        // Buttons in a QDialog are auto-default unless this is switched off, so clearing the
        // default mark alone is not enough.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({text});
    panel->addWidget(MainWindow::Row({cancel, remove}));
    content->setLayout(panel);
    // The pointer turns null if the dialog is destroyed during the wait, which is why it is tested
    // before deleteLater.
    QPointer<QDialog> dialog = MainWindow::Dialog(QuestionTitle, content, 430, true, owner ? owner : &window);
    dialog->setObjectName(QStringLiteral("ForgetDraftDialog"));
    QObject::connect(remove, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Accepted); });
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Rejected); });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    cancel->setFocus(Qt::OtherFocusReason);
    DialogAnswer waiting{dialog};
    const int answer = co_await waiting;
    if (dialog)
        dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

} // namespace Velkaris::Demo
