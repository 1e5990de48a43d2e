// Hiding the beginning of the file (a view state) and cutting it off for good: the
// confirmation, the trim on the pool, and the reload of the file from its new start.

#include "logs/LogView.h"

#include "logs/LogTrim.h"
#include "logs/LogViewFile.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "ui/DialogWindowChrome.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <coroutine>
#include <memory>
#include <utility>

namespace Velkaris::Demo::Logs {

namespace {

const QString TrimLongLineStatus =
    QStringLiteral("Нельзя скрыть начало посреди длинной строки. Перейдите к следующей строке.");
const QString TrimHiddenStatus = QStringLiteral("Просмотр и поиск начинаются с выбранной строки.");
const QString TrimDoneStatus = QStringLiteral("Начало удалено. Резервная копия: ");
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

// Waits for the dialog's answer; resumes from the event loop, never from inside the
// dialog's own close, and answers "rejected" for a dialog destroyed unanswered. Kept as a
// named local (a temporary awaiter in a co_await operand is destroyed twice by GCC 12).
struct TrimDialogAnswer
{
    QPointer<QDialog> Dialog;
    int Result = QDialog::Rejected;

    bool await_ready() const noexcept { return Dialog.isNull() || !Dialog->isVisible(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        auto resumed = std::make_shared<bool>(false);
        QObject::connect(Dialog.data(), &QDialog::finished, Dialog.data(), [this, awaiting, resumed](int result) {
            if (std::exchange(*resumed, true))
                return;
            Result = result;
            QTimer::singleShot(0, [awaiting] { awaiting.resume(); });
        });
        QObject::connect(Dialog.data(), &QObject::destroyed, [awaiting, resumed] {
            if (std::exchange(*resumed, true))
                return;
            QTimer::singleShot(0, [awaiting] { awaiting.resume(); });
        });
    }
    int await_resume() const noexcept { return Result; }
};

} // namespace

QCoro::Task<> LogView::HideBeginningAsync()
{
    if (m_closed || m_busy || m_pageEditOpen || !m_currentPage || m_currentPage->RowList().empty())
        co_return;
    // The first row that begins a line: rows continuing a long line cannot start the view.
    std::optional<std::int64_t> start;
    for (const LogRow& row : m_currentPage->RowList()) {
        if (!row.StartsWithinLine) {
            start = row.StartOffset.Value;
            break;
        }
    }
    if (!start) {
        SetStatus(TrimLongLineStatus);
        co_return;
    }
    m_hiddenOffset = std::max(m_hiddenOffset, *start);
    UpdateMinimapViewport();
    LoadMinimapSamples();
    m_pageHistory.clear();
    QPointer<LogView> self(this);
    if (m_currentPage->StartOffset.Value < m_hiddenOffset) {
        co_await NavigateToPageAsync(m_hiddenOffset, false, false);
        if (!self || m_closed)
            co_return;
    }
    RefreshButtons();
    SetStatus(TrimHiddenStatus);
}

void LogView::CancelTrim()
{
    if (m_trimCancel)
        m_trimCancel->request_stop();
}

QCoro::Task<> LogView::TrimBeginningAsync()
{
    if (m_closed || m_consoleSource != nullptr || m_hiddenOffset <= 0 || m_busy || m_pageEditOpen || !m_file)
        co_return;
    const std::int64_t cut = m_hiddenOffset;
    const LogFileStamp stamp = m_fileStamp;
    const std::int64_t dataStart = m_file->Reader.DataStart().Value;
    const QString path = m_path;
    QPointer<LogView> self(this);

    bool confirmed = false;
    if (m_confirmTrim) {
        const TrimConfirmation confirm = m_confirmTrim;
        QCoro::Task<bool> asked = confirm(TrimQuestion);
        confirmed = co_await std::move(asked);
    } else {
        QCoro::Task<bool> asked = ShowConfirmationAsync(TrimQuestion);
        confirmed = co_await std::move(asked);
    }
    if (!self || !confirmed || m_closed || m_busy)
        co_return;

    m_busy = true;
    if (m_trimCancel)
        m_trimCancel->request_stop();
    auto cancel = std::make_shared<std::stop_source>();
    if (m_lifetimeCancel.stop_requested())
        cancel->request_stop();
    m_trimCancel = cancel;
    const std::int64_t generation = ++m_trimGeneration;
    RefreshButtons();

    QString backup;
    std::exception_ptr failure;
    const std::stop_token token = cancel->get_token();
    auto trim = [&backup, path, cut, dataStart, stamp, token] {
        backup = LogTrim::TrimFile(path, cut, dataStart, stamp, token);
    };
    try {
        co_await Platform::RunOnPool(trim);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const bool latest = generation == m_trimGeneration;
    if (latest)
        m_trimCancel.reset();
    m_busy = false;

    std::exception_ptr unexpected;
    if (!failure && !m_closed && latest) {
        try {
            ResetFileHandle();
        } catch (const Platform::Error& error) {
            // The trim is done; only the view's reopen failed, and the next tick tries again.
            SetStatus(TrimFailedPrefix + error.Message());
        }
        RefreshButtons();
        co_await LoadPageAsync(0, false, PagePosition::Top, PageByteBudget);
        if (!self || m_closed)
            co_return;
        StartIndexIfNeeded();
        LoadMinimapSamples();
        // After the load, whose page would otherwise clear it.
        SetStatus(TrimDoneStatus + backup);
    } else if (failure && !m_closed) {
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            if (error.Kind() == Platform::ErrorKind::Cancelled)
                SetStatus(TrimCancelledStatus);
            else if (error.IsInputOutput() || error.Kind() == Platform::ErrorKind::AccessDenied
                     || error.Kind() == Platform::ErrorKind::Overflow)
                SetStatus(TrimFailedPrefix + error.Message());
            else
                unexpected = failure;
        } catch (...) {
            unexpected = failure;
        }
    }
    if (!m_closed)
        RefreshButtons();
    if (unexpected)
        std::rethrow_exception(unexpected);
}

QCoro::Task<bool> LogView::ShowConfirmationAsync(QString message)
{
    QWidget* owner = window();
    if (owner == nullptr || owner == this)
        co_return false;
    FocusTheme::ThemeState& theme = FocusTheme::State();
    QPointer<QDialog> dialog = new QDialog(owner);
    dialog->setObjectName(QStringLiteral("TrimConfirmation"));
    dialog->setWindowTitle(QStringLiteral("Подтверждение обрезки"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* border = new QFrame(dialog);
    border->setObjectName(QStringLiteral("TrimConfirmationBorder"));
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
    connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The wrapped message takes the height it needs at the dialog's fixed width.
    text->setMinimumHeight(text->heightForWidth(460 - 2 * 18 - 2));
    dialog->setFixedWidth(460);
    dialog->adjustSize();
    dialog->setFixedHeight(dialog->sizeHint().height());
    DialogWindowChrome::Apply(dialog);
    // The chrome's title bar came on top of the content.
    dialog->setFixedHeight(dialog->sizeHint().height());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    cancel->setFocus();
    TrimDialogAnswer answer{dialog, QDialog::Rejected};
    const int result = co_await answer;
    co_return result == QDialog::Accepted;
}

} // namespace Velkaris::Demo::Logs
