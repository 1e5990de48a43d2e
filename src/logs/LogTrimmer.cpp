// Cutting the beginning off a log: the cut's place, the confirmation dialog, and the trim
// on the pool with its outcome in the status line's words.

#include "logs/LogTrimmer.h"

#include "logs/LogTrim.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "ui/DialogWindowChrome.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "ui/DialogAnswer.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <coroutine>
#include <utility>

namespace Velkaris::Demo::Logs {

namespace {

const QString TrimCancelledStatus = QStringLiteral("Обрезка отменена. Исходный файл не изменён.");
const QString TrimFailedPrefix = QStringLiteral("Не удалось обрезать файл. ");

QPushButton* TrimDialogButton(const QString& text, const QString& name, const QString& styleClass, int minimumWidth,
                              QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    StyleClasses::Add(button, styleClass);
    button->setMinimumWidth(minimumWidth);
    return button;
}

// `message` is taken by value because the coroutine outlives the call that started it; a reference
// could dangle across the await.
QCoro::Task<bool> ShowTrimDialogAsync(QWidget* owner, QString message)
{
    FocusTheme::ThemeState& theme = FocusTheme::State();
    // The dialog deletes itself on close, so it is tracked by a QPointer, which turns null then
    // instead of dangling.
    QPointer<QDialog> dialog = new QDialog(owner);
    dialog->setObjectName(QStringLiteral("TrimConfirmation"));
    dialog->setWindowTitle(QStringLiteral("Подтверждение обрезки"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* border = new QFrame(dialog);
    border->setObjectName(QStringLiteral("TrimConfirmationBorder"));
    // The id selector keeps the frame's background and border from spreading to the child widgets.
    border->setStyleSheet(QStringLiteral("#TrimConfirmationBorder { background: %1; border: 1px solid %2; }")
                              .arg(theme.Panel.Color().name(), theme.Border.Color().name()));
    auto* content = new QVBoxLayout(border);
    content->setContentsMargins(18, 18, 18, 18);
    content->setSpacing(16);
    auto* text = new QLabel(message, border);
    text->setObjectName(QStringLiteral("TrimConfirmationText"));
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(theme.Text.Color().name()));
    content->addWidget(text);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton* remove =
        TrimDialogButton(QStringLiteral("Удалить начало"), QStringLiteral("TrimConfirm"), StyleClass::FocusDanger, 120, border);
    QPushButton* cancel =
        TrimDialogButton(QStringLiteral("Отмена"), QStringLiteral("TrimCancel"), StyleClass::FocusQuiet, 90, border);
    buttons->addWidget(remove);
    buttons->addWidget(cancel);
    content->addLayout(buttons);
    outer->addWidget(border);
    // Enter on the dialog cancels: removing lines takes a deliberate choice.
    cancel->setDefault(true);
    QObject::connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The wrapped message takes the height it needs at the dialog's fixed width.
    text->setMinimumHeight(text->heightForWidth(460 - 2 * 18 - 2));
    // The label's height above was worked out for this width: 460 less two margins of 18 and a 1
    // pixel border on each side leaves 422 for the text.
    dialog->setFixedWidth(460);
    dialog->adjustSize();
    dialog->setFixedHeight(dialog->sizeHint().height());
    DialogWindowChrome::Apply(dialog);
    // The chrome's title bar came on top of the content.
    dialog->setFixedHeight(dialog->sizeHint().height());
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once; the answer is awaited below, so the event loop keeps running while
    // the question is up.
    dialog->open();
    cancel->setFocus();
    DialogAnswer answer{dialog, QDialog::Rejected};
    const int result = co_await answer;
    // Only an explicit accept counts as yes; every other result means no trim.
    co_return result == QDialog::Accepted;
}

} // namespace

LogTrimmer::LogTrimmer() : m_shared(std::make_shared<Shared>()) {}

std::optional<FileOffset> LogTrimmer::FirstLineStart(const LogPage& page)
{
    // If the first two rows continue a long line and the third begins one, the third row's offset
    // is returned.
    for (const LogRow& row : page.RowList())
        if (!row.StartsWithinLine)
            return row.StartOffset;
    return std::nullopt;
}

QCoro::Task<bool> LogTrimmer::ConfirmAsync(QWidget* owner) const
{
    if (m_confirm) {
        // A copy is called, so a lambda's captures stay alive for its coroutine even if
        // SetConfirmation installs another one or the trimmer goes while the question is open.
        const Confirmation confirm = m_confirm;
        QCoro::Task<bool> asked = confirm(Question);
        co_return co_await std::move(asked);
    }
    QWidget* window = owner != nullptr ? owner->window() : nullptr;
    // An owner that is its own window has not been placed inside another one, so there is nothing
    // to ask over and the answer is no.
    if (window == nullptr || window == owner)
        co_return false;
    QCoro::Task<bool> asked = ShowTrimDialogAsync(window, Question);
    co_return co_await std::move(asked);
}

void LogTrimmer::Cancel()
{
    // This only requests the stop. Running() stays true until RunAsync resumes and clears the
    // source.
    if (m_shared->Cancel)
        m_shared->Cancel->request_stop();
}

QCoro::Task<LogTrimmer::Outcome> LogTrimmer::RunAsync(QString path, FileOffset cut, FileOffset dataStart,
                                                       LogFileStamp stamp, bool stopped)
{
    // After the await the code works through this local pointer and not through `this`, which may
    // be gone by then.
    const std::shared_ptr<Shared> shared = m_shared;
    // The older trim is asked to stop but not waited for; it may still be on the pool when the new
    // one starts.
    if (shared->Cancel)
        shared->Cancel->request_stop();
    auto cancel = std::make_shared<std::stop_source>();
    // A trim stopped from the start still goes to the pool, where its first cancellation check
    // throws, so it ends with the same cancelled outcome as any other.
    if (stopped)
        cancel->request_stop();
    shared->Cancel = cancel;
    // Tells this run from later ones. If this run gets 4 and another starts during the await, the
    // shared value becomes 5 and this run is no longer the latest.
    const std::int64_t generation = ++shared->Generation;

    Outcome outcome;
    QString backup;
    std::exception_ptr failure;
    const std::stop_token token = cancel->get_token();
    // `backup` is captured by reference: it lives in this coroutine's frame, which stays suspended
    // until the pool work is done. The inputs are captured by value.
    auto trim = [&backup, path, cut, dataStart, stamp, token] {
        backup = LogTrim::TrimFile(path, cut, dataStart, stamp, token);
    };
    try {
        co_await Platform::RunOnPool(trim);
    } catch (...) {
        // The failure is kept rather than handled here, so that the bookkeeping below runs on
        // success and failure alike.
        failure = std::current_exception();
    }
    // Only the latest run clears the shared source. An overtaken run would otherwise drop the
    // newer one's, leaving Running() false and Cancel() without effect while that trim still
    // works.
    outcome.Latest = generation == shared->Generation;
    if (outcome.Latest)
        shared->Cancel.reset();
    if (!failure) {
        // Set even for an overtaken run: its file was trimmed before the stop took hold, and the
        // caller can tell by `Latest`.
        outcome.Backup = backup;
        co_return outcome;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const Platform::Error& error) {
        // Cancellation gets its own wording. Input/output, access and overflow errors show their
        // message after the prefix; all other failures go to the caller as `Unexpected`, with no
        // status text.
        if (error.Kind() == Platform::ErrorKind::Cancelled)
            outcome.Status = TrimCancelledStatus;
        else if (error.IsInputOutput() || error.Kind() == Platform::ErrorKind::AccessDenied
                 || error.Kind() == Platform::ErrorKind::Overflow)
            outcome.Status = TrimFailedPrefix + error.Message();
        else
            outcome.Unexpected = failure;
    } catch (...) {
        outcome.Unexpected = failure;
    }
    co_return outcome;
}

} // namespace Velkaris::Demo::Logs
