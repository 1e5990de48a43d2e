/*
 * Builds a window-modal dialog that either offers a release, with its notes and the version
 * history on two tabs, or shows the history alone. ShowUpdateDialogAsync creates the widgets,
 * shows the dialog and stays suspended until it finishes, then reports whether the install button
 * ended it. The history loads in separate coroutines that share one UpdateDialogHistory with the
 * click handlers. That state can outlive the dialog, so it refers to the widgets weakly and
 * carries a stop source, which is triggered when the dialog finishes or the owning window's token
 * fires.
 */
#include "window/UpdateNotice.h"

#include "platform/Errors.h"
#include "ui/DialogWindowChrome.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "update/UpdateServicePort.h"
#include "window/ReleaseNotes.h"
#include "window/WindowWidgets.h"

#include <QCoroSignal>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace Velkaris::Demo::UpdateNotice {

namespace {

using namespace ReleaseNotesView;

// Both classes are removed before the opposite ones are added, so each button ends up with exactly
// one of them, whichever was active before.
void UpdateDialogSetPrimary(QPushButton* primary, QPushButton* quiet)
{
    StyleClasses::Remove(primary, QStringLiteral("focus-quiet"));
    StyleClasses::Add(primary, QStringLiteral("focus-primary"));
    StyleClasses::Remove(quiet, QStringLiteral("focus-primary"));
    StyleClasses::Add(quiet, QStringLiteral("focus-quiet"));
}

// The returned area owns the content but has no parent itself; the caller has to put it into a
// layout.
QScrollArea* UpdateDialogScroller(QWidget* content, const QString& name)
{
    auto* area = new QScrollArea();
    area->setObjectName(name);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the content's background filling on.
    content->setAutoFillBackground(false);
    return area;
}

QPushButton* UpdateDialogButton(const QString& text, const QString& name, bool primary, int minimumWidth = 0)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter could then
    // trigger one of them.
    button->setAutoDefault(false);
    button->setDefault(false);
    if (minimumWidth)
        button->setMinimumWidth(minimumWidth);
    StyleClasses::Add(button, primary ? QStringLiteral("focus-primary") : QStringLiteral("focus-quiet"));
    return button;
}

// The state of one open dialog: the history view's loading, shared with its callbacks.
struct UpdateDialogHistory
{
    // Both widgets belong to the dialog and may be deleted while a load waits; the pointers then
    // read as null.
    QPointer<QWidget> Panel;
    QPointer<QPushButton> Button;
    HistoryLoader Loader;
    std::shared_ptr<std::stop_source> Cancellation;
    // Loading blocks a second load while one runs; Loaded blocks any further load after a success.
    // A failure leaves both false, so another attempt is possible.
    bool Loading = false;
    bool Loaded = false;
};

// The panel must have a QVBoxLayout, as the cast at the end relies on it. The panel takes over the
// new controls.
void UpdateDialogReplaceContent(QWidget* panel, const QList<QWidget*>& controls)
{
    QLayout* layout = panel->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deletion is deferred because the retry button may be among the old widgets, and its
        // click is what leads here: deleting it at once would destroy it inside its own signal.
        if (QWidget* old = item->widget())
            old->deleteLater();
        delete item;
    }
    for (QWidget* control : controls)
        layout->addWidget(control);
    // The loop above also removed the old stretch. A new one keeps the items at the top of the
    // panel.
    static_cast<QVBoxLayout*>(layout)->addStretch(1);
}

// The state is taken by value, so the coroutine's own copy keeps it alive across the await even
// after the dialog and its handlers are gone.
QCoro::Task<> UpdateDialogLoadHistory(std::shared_ptr<UpdateDialogHistory> history)
{
    if (history->Loading || history->Loaded || !history->Panel)
        co_return;
    // Set before the await, so a second click that arrives while the loader runs returns at the
    // check above.
    history->Loading = true;
    history->Button->setEnabled(false);
    UpdateDialogReplaceContent(history->Panel, {MutedText(QStringLiteral("Загружаются опубликованные версии."))});
    const std::stop_token token = history->Cancellation->get_token();
    std::vector<ReleaseNotes> releases;
    std::exception_ptr failure;
    try {
        // The loader is called inside the try, so an error it throws before returning a task is
        // handled like one that comes out of the await.
        QCoro::Task<std::vector<ReleaseNotes>> load = history->Loader(token);
        releases = co_await std::move(load);
    } catch (...) {
        failure = std::current_exception();
    }
    // After the await the dialog may be gone. The stop token and the panel are therefore checked
    // before any widget is touched, and a result or an error that comes too late is dropped.
    history->Loading = false;
    // A closed dialog ends its load without a word.
    if (token.stop_requested() || !history->Panel) {
        co_return;
    }
    if (history->Button)
        history->Button->setEnabled(true);
    if (failure) {
        // A cancellation that gets this far did not come from the dialog closing, so it is shown
        // with a retry, like a user error. Other errors go on to the coroutine that started the
        // load.
        const bool cancelled = Platform::KindOf(failure) == Platform::ErrorKind::Cancelled;
        if (!cancelled && !MainWindow::IsUserError(failure))
            std::rethrow_exception(failure);
        QString message;
        // Rethrowing is how the stored exception's type is recovered. An error of another type
        // leaves the message empty, and only the fixed sentence is shown.
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            message = error.Message();
        } catch (...) {
        }
        auto* text = new QLabel(QStringLiteral("Не удалось загрузить историю выпусков. ") + message);
        text->setObjectName(QStringLiteral("ReleaseHistoryError"));
        text->setWordWrap(true);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, FocusTheme::State().Warning.Color());
        text->setPalette(palette);
        text->setAccessibleName(text->text());
        QPushButton* retry = UpdateDialogButton(QStringLiteral("Повторить"), QStringLiteral("ReleaseHistoryRetry"), false);
        UpdateDialogReplaceContent(history->Panel, {text, MainWindow::Row({retry})});
        // The panel is the context object, so the connection ends with it. Capturing the shared
        // state makes no ownership cycle, because that state holds its widgets weakly.
        QObject::connect(retry, &QPushButton::clicked, history->Panel, [history] {
            // The state is passed as a parameter rather than captured: parameters are copied into
            // the coroutine, while captures would die with this temporary lambda at the first
            // suspension.
            [](std::shared_ptr<UpdateDialogHistory> again) -> QCoro::Task<> {
                try {
                    co_await UpdateDialogLoadHistory(again);
                } catch (...) {
                }
            }(history);
        });
        co_return;
    }
    QList<QWidget*> items;
    for (std::size_t i = 0; i < releases.size(); ++i)
        items.append(BuildReleaseHistoryItem(releases[i], i == 0));
    if (items.isEmpty())
        items.append(MutedText(QStringLiteral("Опубликованных выпусков пока нет.")));
    UpdateDialogReplaceContent(history->Panel, items);
    // Set for an empty list too, so reopening the tab does not ask again during this dialog.
    history->Loaded = true;
}

// Starts the load without waiting for it. The discarded QCoro task keeps running by itself, and
// this wrapper catches its errors because no caller is left to receive them.
void UpdateDialogStartLoad(const std::shared_ptr<UpdateDialogHistory>& history)
{
    [](std::shared_ptr<UpdateDialogHistory> running) -> QCoro::Task<> {
        try {
            co_await UpdateDialogLoadHistory(running);
        } catch (...) {
            // Only errors the dialog cannot show end here; the dialog stays usable.
        }
    }(history);
}

} // namespace

// Without a release the dialog is in history mode, has no install button and so returns false. The
// target must not be null, since its token is read right away. Starting the update after a true
// result is left to the caller.
QCoro::Task<bool> ShowUpdateDialogAsync(MainWindow* target, std::optional<UpdateRelease> release, HistoryLoader loader)
{
    QPointer<MainWindow> window(target);
    const bool updateMode = release.has_value();
    auto history = std::make_shared<UpdateDialogHistory>();
    history->Cancellation = std::make_shared<std::stop_source>();
    // Closing the window cancels the dialog's work with it.
    const std::shared_ptr<std::stop_source> cancellation = history->Cancellation;
    // Lives in the coroutine frame until the function returns, so the link holds for the whole
    // wait. If the window's token has already fired, the callback runs at once and any later load
    // ends quietly.
    std::stop_callback linked(window->WindowToken(), [cancellation] { cancellation->request_stop(); });
    // The service is asked for only when a load runs, not when the dialog is built.
    history->Loader = loader ? std::move(loader) : HistoryLoader([](std::stop_token token) {
        return Service().GetReleaseHistoryAsync(token);
    });

    auto* content = new ThemedBox();
    content->setObjectName(QStringLiteral("UpdateDialogContent"));
    content->SetBackground([] { return FocusTheme::State().Panel.Color(); });
    auto* grid = new QVBoxLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(BuildUpdateHeading(release, CurrentUpdateVersion()));

    QPushButton* notesTab = UpdateDialogButton(QStringLiteral("Что нового"), QStringLiteral("UpdateNotesTab"), updateMode);
    QPushButton* historyTab =
        UpdateDialogButton(QStringLiteral("История версий"), QStringLiteral("UpdateHistoryTab"), !updateMode);
    // This button exists in history mode too, hidden together with its row, so the loading code
    // can disable and enable it in either mode.
    history->Button = historyTab;
    auto* tabs = new QWidget();
    tabs->setObjectName(QStringLiteral("UpdateDialogTabs"));
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(18, 5, 18, 10);
    tabRow->setSpacing(7);
    tabRow->addWidget(notesTab);
    tabRow->addWidget(historyTab);
    tabRow->addStretch(1);
    tabs->setVisible(updateMode);
    grid->addWidget(tabs);

    auto* notesPanel = new QWidget();
    auto* notesLayout = new QVBoxLayout(notesPanel);
    notesLayout->setSpacing(9);
    notesLayout->setContentsMargins(0, 0, 0, 0);
    if (release) {
        notesLayout->addWidget(BuildReleaseNotes(release->Version, release->Notes));
        QPushButton* page = ReleasePageButton(release->ReleasePageUri);
        auto* pageRow = new QHBoxLayout();
        pageRow->setContentsMargins(18, 0, 18, 6);
        pageRow->addWidget(page);
        pageRow->addStretch(1);
        notesLayout->addLayout(pageRow);
    }
    notesLayout->addStretch(1);
    QScrollArea* notesView = UpdateDialogScroller(notesPanel, QStringLiteral("UpdateNotesView"));
    auto* historyPanel = new QWidget();
    historyPanel->setObjectName(QStringLiteral("UpdateHistoryPanel"));
    auto* historyLayout = new QVBoxLayout(historyPanel);
    historyLayout->setSpacing(4);
    historyLayout->setContentsMargins(18, 0, 18, 6);
    historyLayout->addStretch(1);
    // Has to be set before the first load, which returns at once when there is no panel.
    history->Panel = historyPanel;
    QScrollArea* historyView = UpdateDialogScroller(historyPanel, QStringLiteral("UpdateHistoryView"));
    grid->addWidget(notesView, 1);
    grid->addWidget(historyView, 1);
    notesView->setVisible(updateMode);
    historyView->setVisible(!updateMode);

    auto* footer = new QWidget();
    footer->setObjectName(QStringLiteral("UpdateDialogFooter"));
    auto* footerGrid = new QGridLayout(footer);
    footerGrid->setContentsMargins(18, 9, 18, 15);
    footerGrid->setHorizontalSpacing(8);
    QLabel* note = MutedText(updateMode ? QStringLiteral("Сессия открытых окон сохранится перед перезапуском.") : QString());
    footerGrid->addWidget(note, 0, 0, Qt::AlignVCenter);
    footerGrid->setColumnStretch(0, 1);
    QPushButton* close = UpdateDialogButton(updateMode ? QStringLiteral("Позже") : QStringLiteral("Закрыть"),
                                      QStringLiteral("UpdateDialogClose"), false, 90);
    footerGrid->addWidget(close, 0, 1);
    QPushButton* install = nullptr;
    if (updateMode) {
        install = UpdateDialogButton(QStringLiteral("Скачать и перезапустить"), QStringLiteral("UpdateInstall"), true, 190);
        footerGrid->addWidget(install, 0, 2);
    }
    grid->addWidget(footer);

    auto* dialog = new QDialog(window.data());
    // The dialog is a child of the window and can be deleted with it while this coroutine is
    // suspended, so code after the wait goes through the guard.
    QPointer<QDialog> guard(dialog);
    const QString title = updateMode ? QStringLiteral("Обновление Velkaris") : QStringLiteral("История версий Velkaris");
    dialog->setObjectName(QStringLiteral("UpdateDialog"));
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    auto* dialogLayout = new QVBoxLayout(dialog);
    dialogLayout->setContentsMargins(0, 0, 0, 0);
    dialogLayout->addWidget(content);
    DialogWindowChrome::Apply(dialog);
    dialog->setMinimumSize(420, 420);
    dialog->setMaximumSize(900, 820);
    dialog->resize(680, 660);
    if (window) {
        const QRect frame = window->frameGeometry();
        // The dialog's size must be set before this. With the window's centre at (960, 540) and a
        // size of 680 by 660, the corner lands at (620, 210).
        dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    }

    QObject::connect(notesTab, &QPushButton::clicked, dialog, [=] {
        notesView->show();
        historyView->hide();
        UpdateDialogSetPrimary(notesTab, historyTab);
    });
    QObject::connect(historyTab, &QPushButton::clicked, dialog, [=] {
        historyView->show();
        notesView->hide();
        UpdateDialogSetPrimary(historyTab, notesTab);
        // Runs on each click of the tab; the load itself returns early when one is running or has
        // succeeded. After a failure, the click works as another retry.
        UpdateDialogStartLoad(history);
    });
    QObject::connect(close, &QPushButton::clicked, dialog, [guard] {
        // Escape and the title bar's close button also end the dialog as rejected, so they give
        // the same result as this button.
        if (guard)
            guard->done(QDialog::Rejected);
    });
    if (install)
        QObject::connect(install, &QPushButton::clicked, dialog, [guard] {
            if (guard)
                guard->done(QDialog::Accepted);
        });
    // Stops a running load as soon as the dialog finishes, without depending on when the coroutine
    // below resumes.
    QObject::connect(dialog, &QDialog::finished, dialog, [cancellation] { cancellation->request_stop(); });

    // Modality has to be set before show, as it has no effect on a window that is already visible.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    if (updateMode) {
        // With the focus on the notes tab, pressing Space right after the dialog opens neither
        // installs nor dismisses anything.
        notesTab->setFocus(Qt::OtherFocusReason);
    } else {
        close->setFocus(Qt::OtherFocusReason);
        // The tab row is hidden in this mode, so no click would start the load.
        UpdateDialogStartLoad(history);
    }
    // The dialog is shown without a nested event loop; the coroutine is suspended here until
    // finished delivers the result code.
    const int result = co_await qCoro(dialog, &QDialog::finished);
    cancellation->request_stop();
    // The coroutine may resume from within the dialog's own finished signal, so the dialog must
    // not be deleted directly.
    if (guard)
        guard->deleteLater();
    co_return result == QDialog::Accepted;
}

} // namespace Velkaris::Demo::UpdateNotice
