#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>

namespace Velkaris::Demo {

// Waits for a shown dialog's answer (its `done` result). A dialog hidden or destroyed
// unanswered (its window went) answers "rejected"; the wait resumes from the event loop,
// never from inside the dialog's own close, so nothing waiting on it stays suspended.
// Keep it as a named local: a temporary awaiter inside a co_await operand is destroyed
// twice by GCC 12.
struct DialogAnswer
{
    QPointer<QDialog> Dialog;
    int Result = QDialog::Rejected;

    bool await_ready() const noexcept { return Dialog.isNull() || !Dialog->isVisible(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        auto resumed = std::make_shared<bool>(false);
        QObject::connect(Dialog.data(), &QDialog::finished, Dialog.data(), [this, awaiting, resumed](int result) {
            if (*resumed)
                return;
            *resumed = true;
            Result = result;
            QTimer::singleShot(0, [awaiting] { awaiting.resume(); });
        });
        QObject::connect(Dialog.data(), &QObject::destroyed, [awaiting, resumed] {
            if (*resumed)
                return;
            *resumed = true;
            QTimer::singleShot(0, [awaiting] { awaiting.resume(); });
        });
    }
    int await_resume() const noexcept { return Result; }
};

// Shows a file dialog set up by the caller, window-modal, and waits for the local file it
// picked: nothing when it was cancelled, picked no local file, or went with its window.
// The dialog is deleted afterwards.
inline QCoro::Task<std::optional<QString>> PickLocalFileAsync(QPointer<QFileDialog> dialog)
{
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    DialogAnswer answered{QPointer<QDialog>(dialog.data())};
    const int answer = co_await answered;
    std::optional<QString> path;
    if (dialog) {
        const QList<QUrl> urls = dialog->selectedUrls();
        if (answer == QDialog::Accepted && !urls.isEmpty() && urls.first().isLocalFile())
            path = urls.first().toLocalFile();
        dialog->deleteLater();
    }
    co_return path;
}

} // namespace Velkaris::Demo
