// The settings dialog's command: opening it over the window, and applying what it saved.

#include "window/MainWindow.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "storage/WorkspaceCatalogStore.h"
#include "update/UpdateServicePort.h"
#include "ui/DialogAnswer.h"
#include "window/SessionsPort.h"
#include "window/SettingsDialog.h"
#include "window/UpdateNotice.h"
#include "window/WorkspaceSession.h"

#include <QDialog>

namespace Velkaris::Demo {

QCoro::Task<> MainWindow::ShowSettingsAsync()
{
    QPointer<MainWindow> self(this);
    const std::shared_ptr<WorkspaceSession> session = m_session;
    if (m_isClosing || m_isClosed)
        Platform::ThrowError(Platform::ErrorKind::InvalidOperation, QStringLiteral("Окно уже закрывается."));
    // One settings dialog per window: a second request brings the open one forward.
    if (auto* open = findChild<QDialog*>(QStringLiteral("SettingsDialog")); open && open->isVisible()) {
        open->raise();
        open->activateWindow();
        co_return;
    }
    if (!session->Catalog) {
        WorkspaceCatalogStore* catalogs = &session->CatalogStore();
        const std::stop_token token = WindowToken();
        std::optional<WorkspaceCatalog> loaded;
        auto load = [catalogs, token, &loaded] { loaded = catalogs->Load(token); };
        co_await Platform::RunOnPool(load);
        if (!self)
            co_return;
        if (!session->Catalog && loaded)
            session->Catalog = std::make_shared<WorkspaceCatalog>(std::move(*loaded));
    }

    SettingsDialog::Inputs inputs;
    inputs.Snapshot = session->Settings;
    inputs.Snapshot.WordWrap = m_wordWrap;
    inputs.Snapshot.FontSize = m_fontSize;
    if (session->Catalog && session->Catalog->Workspaces)
        inputs.Workspaces = *session->Catalog->Workspaces;
    inputs.WindowWorkspaceId = m_workspaceId;
    inputs.Locale = QLocale::system();
    const UserSettings snapshot = inputs.Snapshot;
    SettingsDialog* settings = SettingsDialog::Create(std::move(inputs), this);
    QPointer<QDialog> dialog = settings->Window();
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    settings->FocusSections();
    // Cancel, Escape and the caption's close all answer "rejected" and leave no result.
    DialogAnswer answer{dialog};
    const int result = co_await answer;
    std::optional<UserSettings> chosen;
    if (dialog) {
        if (result == QDialog::Accepted)
            chosen = settings->Result();
        dialog->deleteLater();
    }
    if (!chosen || !self)
        co_return;

    // Merged under the settings gate with whatever is current then, so a change another
    // window made meanwhile survives unless the same member was changed here.
    UserSettings previous = session->Settings;
    std::function<UserSettings(const UserSettings&)> merge = [&previous, snapshot,
                                                                 chosen = *chosen](const UserSettings& current) {
        previous = current;
        return SettingsDialog::Merge(current, snapshot, chosen);
    };
    QCoro::Task<> save = SaveWorkspaceSettingsAsync(merge);
    co_await std::move(save);
    if (!self)
        co_return;
    const UserSettings saved = session->Settings;

    // Turning automatic checks on checks at once; turning them off or leaving them drops or
    // keeps the timer only.
    const bool turnedOn = !previous.AutoCheckUpdates && saved.AutoCheckUpdates;
    SynchronizeAutomaticUpdateTimer(turnedOn, turnedOn);

    const QList<QPointer<MainWindow>> windows = session->Windows;
    for (const QPointer<MainWindow>& window : windows) {
        if (!window || window->IsClosed())
            continue;
        const bool wrap = saved.WordWrap.value_or(window->WordWrap());
        const double size = saved.FontSize.value_or(window->FontSize());
        const bool wrapChanged = wrap != window->WordWrap();
        const bool sizeChanged = size != window->FontSize();
        window->SetTextAppearance(wrap, size);
        window->ApplyTextAppearance(wrapChanged, sizeChanged);
    }

    if (saved.ArchiveClosedDraftAfterMinutes != previous.ArchiveClosedDraftAfterMinutes
        || saved.ArchivedDraftRetentionDays != previous.ArchivedDraftRetentionDays) {
        const std::shared_ptr<SessionsPort> keep = m_sessions;
        QCoro::Task<> archive = keep->ArchiveClosedDraftsAsync();
        co_await std::move(archive);
    }
}

} // namespace Velkaris::Demo
