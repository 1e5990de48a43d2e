#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>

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

} // namespace Velkaris::Demo
