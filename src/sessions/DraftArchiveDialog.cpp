// The "Архив черновиков" dialog: one row per archived draft with its size and closed time,
// restoring or removing it.

#include "sessions/DraftArchiving.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "sessions/HistoryForgetting.h"
#include "sessions/WindowSessions.h"
#include "storage/StorageService.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "ui/DialogAnswer.h"
#include "window/WindowWidgets.h"

#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <coroutine>

namespace Velkaris::Demo {

namespace {

// The colour is handed over as a function that reads the theme state when called, not as a value
// fixed here. The accessible name gets the whole text, whatever the label manages to paint.
ElidedLabel* ArchiveMutedLabel(const QString& text)
{
    auto* label = new ElidedLabel();
    label->SetText(text);
    label->SetColor([] { return FocusTheme::State().Muted.Color(); });
    label->setAccessibleName(text);
    return label;
}

// takeAt gives up ownership of the layout item, so the item is deleted by hand. The widget goes
// through deleteLater because a refresh can start from a button inside one of these rows, and that
// button must outlive its own click handler. The trailing stretch has no widget, so just its item
// is deleted.
void ArchiveClearRows(QVBoxLayout* rows)
{
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

} // namespace

// Builds the dialog, fills it through RefreshDialogAsync while it is still hidden, then sizes,
// shows and awaits it. The window or the dialog can be deleted during either wait, hence the
// guarded pointers.
QCoro::Task<> DraftArchiving::ShowDraftArchiveAsync()
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    auto* intro = new QLabel(QStringLiteral("Архивные закрытые черновики"));
    auto* rowsHost = new QWidget();
    auto* rows = new QVBoxLayout(rowsHost);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(rowsHost);
    scroll->setMinimumHeight(100);
    scroll->setMaximumHeight(440);
    scroll->setAccessibleName(QStringLiteral("Архивные черновики"));
    auto* content = new QWidget();
    content->setLayout(MainWindow::DialogPanel({intro, scroll}));
    QPointer<QDialog> dialog = MainWindow::Dialog(DialogTitle, content, 620, true, &window);
    dialog->setObjectName(QStringLiteral("DraftArchiveDialog"));
    dialog->setWindowModality(Qt::WindowModal);
    m_dialog = dialog;
    {
        QCoro::Task<> refresh = RefreshDialogAsync(dialog, QPointer<QVBoxLayout>(rows));
        co_await std::move(refresh);
    }
    if (!self || !dialog)
        co_return;
    // The dialog was sized before its rows existed: it grows to show them, as far as it may.
    scroll->setMinimumHeight(std::clamp(rowsHost->sizeHint().height(), 100, 440));
    // The scroll area's new minimum must be set first, since it feeds the content's size hint. A
    // hint of 300 gives a height of 338, while a hint of 100 gives 138 and is raised to 190.
    dialog->resize(dialog->width(), std::clamp(content->sizeHint().height() + 38, 190, 720));
    dialog->show();
    // The answer itself is ignored: the row buttons do their work while the dialog is open, so
    // there is nothing left to apply afterwards.
    DialogAnswer closed{dialog};
    co_await closed;
    if (dialog)
        dialog->deleteLater();
}

// Rebuilds the whole list from storage, both on opening and after a row's action. The pool part
// only reads entries; widgets are made after it. A user error becomes a line of text in the list,
// and other exceptions are passed on to the caller.
QCoro::Task<> DraftArchiving::RefreshDialogAsync(QPointer<QDialog> dialog, QPointer<QVBoxLayout> rows)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    if (!rows)
        co_return;
    ArchiveClearRows(rows);
    // Owns the storage the pool reads, even once the window is deleted.
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    StorageService* storage = &window.SessionStorage();
    const std::stop_token token = window.WindowToken();
    DraftArchiveService::EntryList entries;
    std::exception_ptr failure;
    try {
        // Capturing entries by reference works because this coroutine stays suspended, with its
        // locals alive, until the pool is done.
        auto read = [storage, token, &entries] { entries = storage->DraftArchive().GetEntries(token); };
        co_await Platform::RunOnPool(read);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the failure is looked at, so an error that arrives after the dialog is gone is
    // dropped.
    if (!self || !rows || !dialog)
        co_return;
    if (failure) {
        if (!MainWindow::IsUserError(failure))
            std::rethrow_exception(failure);
        QString message;
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            message = error.Message();
        }
        auto* text = new QLabel(message);
        text->setWordWrap(true);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, FocusTheme::State().Danger.Color());
        text->setPalette(palette);
        rows->addWidget(text);
        co_return;
    }
    if (entries.empty()) {
        rows->addWidget(ArchiveMutedLabel(EmptyText));
        co_return;
    }
    const int limit = window.Session()->Settings.UntitledTabLimit;
    WindowSessions* owner = &m_owner;
    for (const DraftArchiveEntry& entry : entries) {
        const QString name = ArchivedDraftDisplayName(entry, limit);
        auto* row = new QFrame();
        row->setFrameShape(QFrame::Box);
        row->setAccessibleName(name);
        auto* grid = new QGridLayout(row);
        grid->setContentsMargins(10, 10, 10, 10);
        grid->setHorizontalSpacing(8);
        auto* title = new ElidedLabel();
        title->SetText(name);
        QFont bold = title->font();
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        title->setAccessibleName(name);
        // The stored time counts milliseconds from the 1970 epoch in UTC, so it is turned into
        // local time before the locale formats it.
        const QString closedAt = QLocale().toString(QDateTime::fromMSecsSinceEpoch(entry.ClosedAtMs).toLocalTime(),
                                                    QLocale::ShortFormat);
        ElidedLabel* details = ArchiveMutedLabel(FormatArchiveSize(entry.Bytes) + QStringLiteral(" · закрыт ") + closedAt);
        details->setObjectName(QStringLiteral("DraftArchiveDetails"));
        auto* texts = new QVBoxLayout();
        texts->setSpacing(3);
        texts->addWidget(title);
        texts->addWidget(details);
        grid->addLayout(texts, 0, 0);
        grid->setColumnStretch(0, 1);
        QPushButton* restore = MainWindow::Button(QStringLiteral("Восстановить"), nullptr);
        StyleClasses::Add(restore, StyleClass::FocusPrimary);
        restore->setAccessibleName(QStringLiteral("Восстановить: ") + name);
        QPushButton* remove = MainWindow::Button(QStringLiteral("Удалить"), nullptr);
        StyleClasses::Add(remove, StyleClass::FocusQuiet);
        remove->setAccessibleName(QStringLiteral("Удалить: ") + name);
        // Qt makes push buttons in a dialog auto-default, so without this Enter could restore or
        // remove a draft by accident.
        for (QPushButton* button : {restore, remove}) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
        grid->addWidget(restore, 0, 1);
        grid->addWidget(remove, 0, 2);
        // The row is the connection's context, so the connection ends with the row. The entry is
        // captured by value because the list it comes from dies when this refresh returns.
        QObject::connect(restore, &QPushButton::clicked, row, [self, owner, storage, entry, dialog, rows] {
            if (!self)
                return;
            // The captures live in the lambda object and not in the coroutine frame, so Run has to
            // keep that object until the task has finished.
            self->Run([owner, storage, entry, dialog, rows]() -> QCoro::Task<> {
                QCoro::Task<> restoring = owner->Archive().RestoreArchivedDraftAsync(storage, entry);
                co_await std::move(restoring);
                if (!dialog)
                    co_return;
                // A restore that fails with a user error sets the status and returns normally, so
                // the list is read again in that case too and shows the entry if it was kept.
                QCoro::Task<> refresh = owner->Archive().RefreshDialogAsync(dialog, rows);
                co_await std::move(refresh);
            });
        });
        QObject::connect(remove, &QPushButton::clicked, row, [self, owner, storage, entry, name, dialog, rows] {
            if (!self)
                return;
            self->Run([owner, storage, entry, name, dialog, rows]() -> QCoro::Task<> {
                // Question, when set, is asked in place of the built-in confirmation.
                QCoro::Task<bool> ask = owner->Forgetting().Question ? owner->Forgetting().Question(name)
                                                                    : owner->Forgetting().ConfirmForgetDraftAsync(name, dialog);
                const bool confirmed = co_await std::move(ask);
                if (!confirmed)
                    co_return;
                // The question may outlast the dialog. In that case nothing is removed, even if
                // the answer was yes.
                if (!dialog)
                    co_return;
                QCoro::Task<> removing = owner->Archive().RemoveArchivedDraftAsync(storage, entry);
                co_await std::move(removing);
                if (!dialog)
                    co_return;
                // Reached only when the removal succeeded: its errors are not caught here, so they
                // leave through this task and the rows stay as they were.
                QCoro::Task<> refresh = owner->Archive().RefreshDialogAsync(dialog, rows);
                co_await std::move(refresh);
            });
        });
        rows->addWidget(row);
    }
    // Takes up the spare height so that a few rows stay at the top instead of spreading out. The
    // next refresh clears it along with the rows.
    rows->addStretch(1);
}

} // namespace Velkaris::Demo
