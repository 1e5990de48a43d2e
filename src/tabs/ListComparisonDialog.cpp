/*
 * Sorts the lines of two lists into common, left-only and right-only ones inside a modeless
 * dialog. Show builds the content widget, puts it into a dialog and watches that dialog's events;
 * the button handlers hold guarded pointers, since the content or the window may be gone when a
 * command starts. CompareAsync copies both texts, compares them on the pool and fills the result
 * boxes. While it runs, m_run is set: that refuses a second run and lets a close or the destructor
 * stop the work.
 */
#include "tabs/ListComparisonDialog.h"

#include "editor/engine/TextOperationsLines.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "tabs/DocumentTabs.h"
#include "tabs/EditorTools.h"

#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace Velkaris::Demo {

namespace {

QPlainTextEdit* ListComparisonInput(const QString& name, const QString& placeholder)
{
    auto* box = new QPlainTextEdit();
    box->setObjectName(name);
    box->setPlaceholderText(placeholder);
    box->setAccessibleName(placeholder);
    box->setMinimumHeight(130);
    // Tab moves the focus on instead of typing a tab character, so the keyboard can leave the box;
    // pasted tabs are kept.
    box->setTabChangesFocus(true);
    return box;
}

QPlainTextEdit* ListComparisonResult(const QString& name, const QString& title)
{
    auto* box = new QPlainTextEdit();
    box->setObjectName(name);
    box->setReadOnly(true);
    box->setAccessibleName(title);
    box->setTabChangesFocus(true);
    return box;
}

} // namespace

ListComparisonDialog* ListComparisonDialog::Show(DocumentTabs& tabs)
{
    MainWindow& window = tabs.Window();
    if (window.IsClosing() || window.IsClosed() || tabs.Tools().ActivateOpenTool(Title))
        return nullptr;
    auto* content = new ListComparisonDialog(tabs);
    QDialog* dialog = MainWindow::Dialog(Title, content, 740, true, &window);
    dialog->setObjectName(QStringLiteral("ListComparisonDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The close event goes to the dialog, not to the widget inside it, so the content has to
    // filter the dialog's events to notice it.
    dialog->installEventFilter(content);
    // Both are guarded pointers: they turn null once the dialog, which deletes itself on close, is
    // destroyed.
    content->m_dialog = dialog;
    content->m_dialogObject = dialog;
    dialog->show();
    content->LeftBox->setFocus(Qt::OtherFocusReason);
    return content;
}

ListComparisonDialog::ListComparisonDialog(DocumentTabs& tabs) : m_tabs(tabs), m_window(&tabs.Window())
{
    setObjectName(QStringLiteral("ListComparisonContent"));
    LeftBox = ListComparisonInput(QStringLiteral("ComparisonLeft"), QStringLiteral("Левый список"));
    RightBox = ListComparisonInput(QStringLiteral("ComparisonRight"), QStringLiteral("Правый список"));
    auto* inputs = new QWidget();
    auto* grid = new QGridLayout(inputs);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->addWidget(LeftBox, 0, 0);
    grid->addWidget(RightBox, 0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    QPointer<ListComparisonDialog> self(this);
    CompareButton = MainWindow::FocusButton(MainWindow::Button(QStringLiteral("Сравнить"), [self] {
        // The content and window are checked at the click, and the content again when the
        // coroutine starts, because it may be destroyed in between.
        if (self && self->m_window && !self->m_run)
            self->m_window->Run([self]() -> QCoro::Task<> {
                if (self)
                    co_await self->CompareAsync();
            });
    }), true);
    CompareButton->setObjectName(QStringLiteral("ComparisonCompare"));
    ResultTabs = new QTabWidget();
    ResultTabs->setObjectName(QStringLiteral("ComparisonResults"));
    ResultTabs->setAccessibleName(QStringLiteral("Результаты сравнения"));
    ResultTabs->setMinimumHeight(160);
    CommonBox = ListComparisonResult(QStringLiteral("ComparisonCommon"), QStringLiteral("Общие строки"));
    LeftOnlyBox = ListComparisonResult(QStringLiteral("ComparisonLeftOnly"), QStringLiteral("Только слева"));
    RightOnlyBox = ListComparisonResult(QStringLiteral("ComparisonRightOnly"), QStringLiteral("Только справа"));
    ResultTabs->addTab(CommonBox, QStringLiteral("Общие строки"));
    ResultTabs->addTab(LeftOnlyBox, QStringLiteral("Только слева"));
    ResultTabs->addTab(RightOnlyBox, QStringLiteral("Только справа"));
    ResultTabs->setCurrentIndex(0);
    CopyButton = MainWindow::FocusButton(MainWindow::Button(QStringLiteral("Скопировать результат"), [self] {
        if (self && self->m_window) {
            // The text is taken at the click, so switching the result tab afterwards does not
            // change what gets copied.
            const QString text = self->SelectedResult();
            self->m_window->Run([window = self->m_window, text]() -> QCoro::Task<> {
                if (window)
                    co_await window->CopyTextAsync(text);
            });
        }
    }), false);
    CopyButton->setObjectName(QStringLiteral("ComparisonCopy"));
    OpenButton = MainWindow::FocusButton(MainWindow::Button(QStringLiteral("Открыть во вкладке"), [self] {
        if (self)
            self->OpenResult();
    }), true);
    OpenButton->setObjectName(QStringLiteral("ComparisonOpen"));
    // There is nothing to copy or open until a first comparison succeeds.
    CopyButton->setEnabled(false);
    OpenButton->setEnabled(false);
    QVBoxLayout* panel =
        MainWindow::DialogPanel({inputs, CompareButton, ResultTabs, MainWindow::Row({CopyButton, OpenButton})});
    // The compare button keeps its natural width, at the left.
    panel->setAlignment(CompareButton, Qt::AlignLeft);
    setLayout(panel);
}

ListComparisonDialog::~ListComparisonDialog()
{
    // The coroutine shares ownership of the stop source, so it can still read its token after this
    // object is gone.
    if (m_run)
        m_run->request_stop();
}

QString ListComparisonDialog::SelectedResult() const
{
    // currentIndex is -1 when no tab is current; max turns that into 0, the common lines.
    const int index = std::max(0, ResultTabs->currentIndex());
    const auto* box = qobject_cast<const QPlainTextEdit*>(ResultTabs->widget(index));
    return box ? box->toPlainText() : QString();
}

void ListComparisonDialog::OpenResult()
{
    if (!m_window)
        return;
    const QString message = m_tabs.Tools().OpenToolResult(SelectedResult(), &m_window->SessionStorage(), true);
    m_window->SetStatus(message);
}

void ListComparisonDialog::SetResultsEnabled(bool enabled)
{
    // The two buttons sit outside the tab widget, so disabling the tabs would not reach them.
    OpenButton->setEnabled(enabled);
    CopyButton->setEnabled(enabled);
    ResultTabs->setEnabled(enabled);
}

void ListComparisonDialog::SetRunning(bool running)
{
    CompareButton->setEnabled(!running);
    // Read-only, not disabled: the lists stay readable and selectable meanwhile.
    LeftBox->setReadOnly(running);
    RightBox->setReadOnly(running);
}

bool ListComparisonDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The dialog is compared by identity only: while it is being destroyed it still sends
    // events (its layout's removal) and is no longer a QDialog to cast to.
    if (event->type() == QEvent::Close && m_run && watched == m_dialogObject)
        m_run->request_stop();
    // The base filter returns false, so the close goes ahead and the run is only told to stop.
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> ListComparisonDialog::CompareAsync()
{
    if (m_run || !m_window || m_window->IsClosing() || m_window->IsClosed())
        co_return;
    // The content may be destroyed during the await below; this pointer tells the resumed
    // coroutine whether its members may still be touched.
    QPointer<ListComparisonDialog> self(this);
    auto source = std::make_shared<std::stop_source>();
    m_run = source;
    // If the window's token has already been stopped, the callback fires right here. It holds the
    // source itself and is unregistered when the coroutine ends.
    std::stop_callback linked(m_window->WindowToken(), [source] { source->request_stop(); });
    const std::stop_token token = source->get_token();
    // Widgets may only be read on the UI thread, so the pool gets copies.
    const QString left = LeftBox->toPlainText();
    const QString right = RightBox->toPlainText();
    SetResultsEnabled(false);
    SetRunning(true);
    std::exception_ptr failure;
    Editor::ListComparison result;
    try {
        // Refers to locals of this coroutine and not to the dialog, so the comparison can finish
        // after the dialog is destroyed.
        auto compare = [&result, &left, &right, token] {
            result = Editor::TextOperations::CompareLists(left, right, token);
        };
        co_await Platform::RunOnPool(compare);
        // Catches a stop that came too late for the comparison to notice; its result is then
        // dropped.
        Platform::ThrowIfCancellationRequested(token);
    } catch (...) {
        // Kept for later, so that the run is cleared and the inputs are unlocked on failure as
        // well as on success.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared before the failure is sorted out, as each way out below must leave the dialog ready
    // for another run.
    if (m_run == source)
        m_run.reset();
    SetRunning(false);
    if (failure) {
        // Its own cancellation (a close, the window's end) says nothing.
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            // Both conditions count: a Cancelled error without a stop of this run goes to the
            // caller like other errors. The result controls stay disabled in either case until a
            // later run succeeds.
            if (error.Kind() == Platform::ErrorKind::Cancelled && token.stop_requested())
                co_return;
            throw;
        }
    }
    CommonBox->setPlainText(result.Common);
    LeftOnlyBox->setPlainText(result.LeftOnly);
    RightOnlyBox->setPlainText(result.RightOnly);
    SetResultsEnabled(true);
}

} // namespace Velkaris::Demo
