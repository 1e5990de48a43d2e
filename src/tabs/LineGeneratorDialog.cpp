/*
 * Shows a dialog that generates lines from a template and a count and sends them to a new tab or
 * to a file. The buttons lead to GenerateAsync, which parses the input on the UI thread, does the
 * long work on the pool and reports the outcome in the status line. A non-empty m_run marks a run
 * in progress: it blocks a second run, carries the cancel request and makes the event filter turn
 * a close into a cancellation. Because the dialog or its window can go during any wait, the
 * coroutine checks its guarded pointers before it touches them again.
 */
#include "tabs/LineGeneratorDialog.h"

#include "documents/EncryptedTabFile.h"
#include "documents/FileStamp.h"
#include "editor/engine/LineGenerator.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/LineNumbers.h"
#include "platform/Pool.h"
#include "tabs/DocumentTabs.h"
#include "tabs/EditorTools.h"
#include "window/WorkspaceSession.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <new>

namespace Velkaris::Demo {

namespace {

// Progress from the pool reaches the bar through queued calls, one per visible step.
Editor::LineGenerator::Progress LineGeneratorProgressTo(QProgressBar* bar)
{
    // Shared by all copies of the returned callback; it starts at -1 so that the first value, 0,
    // is posted too.
    auto last = std::make_shared<std::atomic<int>>(-1);
    QPointer<QProgressBar> target(bar);
    return [last, target](double fraction) {
        const int value = std::clamp(int(fraction * 1000.0), 0, 1000);
        // Only a changed step is posted: 0.1234 and 0.1239 both give 123, so the second posts
        // nothing and the event queue gets no flood of equal values.
        if (last->exchange(value) == value)
            return;
        // The call is addressed to the application object, which belongs to the UI thread, and the
        // bar is looked at only there; a bar deleted in the meantime is skipped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, value] {
                if (target)
                    target->setValue(value);
            },
            Qt::QueuedConnection);
    };
}

} // namespace

LineGeneratorDialog* LineGeneratorDialog::Show(DocumentTabs& tabs)
{
    MainWindow& window = tabs.Window();
    if (window.IsClosing() || window.IsClosed() || tabs.Tools().ActivateOpenTool(Title))
        return nullptr;
    auto* content = new LineGeneratorDialog(tabs);
    QDialog* dialog = MainWindow::Dialog(Title, content, 560, true, &window);
    dialog->setObjectName(QStringLiteral("LineGeneratorDialog"));
    // Closing deletes the dialog along with this content, which is why GenerateAsync keeps a
    // guarded pointer to itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->installEventFilter(content);
    content->m_dialog = dialog;
    content->m_dialogObject = dialog;
    dialog->show();
    content->TemplateBox->setFocus(Qt::OtherFocusReason);
    return content;
}

LineGeneratorDialog::LineGeneratorDialog(DocumentTabs& tabs) : m_tabs(tabs), m_window(&tabs.Window())
{
    setObjectName(QStringLiteral("LineGeneratorContent"));
    auto* templateLabel = new QLabel(QStringLiteral("Шаблон"));
    TemplateBox = new QPlainTextEdit(InitialTemplate);
    TemplateBox->setObjectName(QStringLiteral("GeneratorTemplate"));
    TemplateBox->setAccessibleName(QStringLiteral("Шаблон"));
    TemplateBox->setMinimumHeight(90);
    // Enter makes a new line; Tab moves on, so the keyboard reaches every control.
    TemplateBox->setTabChangesFocus(true);
    templateLabel->setBuddy(TemplateBox);
    auto* countLabel = new QLabel(QStringLiteral("Количество строк"));
    CountBox = new QLineEdit(QStringLiteral("1000"));
    CountBox->setObjectName(QStringLiteral("GeneratorCount"));
    CountBox->setPlaceholderText(QStringLiteral("Количество строк"));
    CountBox->setAccessibleName(QStringLiteral("Количество строк"));
    countLabel->setBuddy(CountBox);
    ProgressBar = new QProgressBar();
    ProgressBar->setObjectName(QStringLiteral("GeneratorProgress"));
    ProgressBar->setAccessibleName(QStringLiteral("Ход генерации"));
    // The range must match the 0 to 1000 steps that LineGeneratorProgressTo sends.
    ProgressBar->setRange(0, 1000);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    // The bar and the status keep their room while empty, so the dialog, sized once at
    // opening, never hides its buttons when they fill.
    QSizePolicy reserved = ProgressBar->sizePolicy();
    reserved.setRetainSizeWhenHidden(true);
    ProgressBar->setSizePolicy(reserved);
    ProgressBar->hide();
    StatusText = new QLabel();
    StatusText->setObjectName(QStringLiteral("GeneratorStatus"));
    StatusText->setWordWrap(true);
    StatusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    StatusText->setMinimumHeight(StatusText->fontMetrics().lineSpacing() * 2);
    ToTabButton = MainWindow::FocusButton(MainWindow::Button(QStringLiteral("В новую вкладку"), [this] { Generate(false); }), true);
    ToTabButton->setObjectName(QStringLiteral("GeneratorToTab"));
    ToFileButton = MainWindow::FocusButton(MainWindow::Button(QStringLiteral("В файл…"), [this] { Generate(true); }), false);
    ToFileButton->setObjectName(QStringLiteral("GeneratorToFile"));
    CancelButton = MainWindow::FocusButton(MainWindow::Button(QStringLiteral("Отменить"), [this] { CancelRun(); }), false);
    CancelButton->setObjectName(QStringLiteral("GeneratorCancel"));
    QVBoxLayout* panel = MainWindow::DialogPanel(
        {templateLabel, TemplateBox, countLabel, CountBox, ProgressBar, StatusText,
         MainWindow::Row({ToTabButton, ToFileButton, CancelButton})});
    setLayout(panel);
}

// Ends a run that outlives the dialog; the coroutine owns the source as well, and finds its
// guarded pointer empty when it resumes.
LineGeneratorDialog::~LineGeneratorDialog()
{
    if (m_run)
        m_run->request_stop();
}

std::optional<std::int64_t> LineGeneratorDialog::ParseCount(const QString& text)
{
    return LineNumbers::Parse(text, false);
}

void LineGeneratorDialog::SetStatus(const QString& text)
{
    StatusText->setText(text);
    StatusText->setAccessibleName(text);
}

// The cancel button is left out on purpose, as it has to work while the other two are disabled.
void LineGeneratorDialog::SetButtonsEnabled(bool enabled)
{
    ToTabButton->setEnabled(enabled);
    ToFileButton->setEnabled(enabled);
}

void LineGeneratorDialog::Generate(bool toFile)
{
    if (m_run || !m_window || m_window->IsClosing() || m_window->IsClosed())
        return;
    m_window->Detach(GenerateAsync(toFile));
}

// Only asks the run to stop. m_run stays set until GenerateAsync has wound up, so no new run can
// start before that.
void LineGeneratorDialog::CancelRun()
{
    if (m_run)
        m_run->request_stop();
}

bool LineGeneratorDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The dialog is compared by identity only: while it is being destroyed it still sends
    // events (its layout's removal) and is no longer a QDialog to cast to.
    const bool escape = event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    if (!m_run || watched != m_dialogObject)
        return QWidget::eventFilter(watched, event);
    // A close (the window manager's, Escape, or the owner window's) cancels the run instead;
    // the owner window's close comes back once the run has ended.
    if (event->type() == QEvent::Close || escape) {
        // Only the owner's closing is remembered. After the user's own close or Escape the dialog
        // stays open and shows that the run was cancelled; a second close then goes through.
        if (m_window && (m_window->IsClosing() || m_window->IsClosed()))
            m_closeWhenDone = true;
        m_run->request_stop();
        // Ignoring the event tells the sender that the close was refused, and returning true keeps
        // the dialog itself from seeing it.
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Returns no path when the user cancels, when the choice is not a local file or when the picker is
// destroyed while open.
QCoro::Task<std::optional<QString>> LineGeneratorDialog::PickAsync()
{
    if (Picker) {
        QCoro::Task<std::optional<QString>> answer = Picker(SuggestedFileName);
        co_return co_await std::move(answer);
    }
    const MainWindow::FileType& files = MainWindow::TextFileType();
    QStringList filters;
    filters.append(files.Name + QStringLiteral(" (") + files.Patterns.join(u' ') + u')');
    filters.append(QStringLiteral("All (*)"));
    // The picker is a child of the dialog and may be deleted with it during the wait, hence the
    // guarded pointer and the test after it.
    QPointer<QFileDialog> picker = new QFileDialog(m_dialog, PickerTitle);
    picker->setObjectName(QStringLiteral("GeneratorSaveDialog"));
    picker->setAcceptMode(QFileDialog::AcceptSave);
    picker->setFileMode(QFileDialog::AnyFile);
    picker->setOption(QFileDialog::DontUseNativeDialog, true);
    picker->setNameFilters(filters);
    picker->selectFile(SuggestedFileName);
    picker->setWindowModality(Qt::WindowModal);
    // Shown without a nested event loop; the coroutine waits for the finished signal instead.
    picker->show();
    const int answer = co_await qCoro(picker.data(), &QDialog::finished);
    std::optional<QString> path;
    if (picker) {
        const QList<QUrl> urls = picker->selectedUrls();
        if (answer == QDialog::Accepted && !urls.isEmpty() && urls.first().isLocalFile())
            path = urls.first().toLocalFile();
        // Deletion is put off because this code may still be running inside the picker's own
        // finished signal.
        picker->deleteLater();
    }
    co_return path;
}

// One run from input to status. Expected failures become a message and others are kept in an
// exception pointer, so that every outcome passes through the same ending, which frees m_run and
// enables the buttons before anything is rethrown.
QCoro::Task<> LineGeneratorDialog::GenerateAsync(bool toFile)
{
    if (m_run || !m_window || m_window->IsClosing() || m_window->IsClosed())
        co_return;
    QPointer<LineGeneratorDialog> self(this);
    QPointer<MainWindow> window = m_window;
    auto source = std::make_shared<std::stop_source>();
    // Set before the first wait, so a second click finds the run in progress.
    m_run = source;
    // Closing the main window ends the run too.
    std::stop_callback linked(window->WindowToken(), [source] { source->request_stop(); });
    const std::stop_token token = source->get_token();
    std::optional<QString> message;
    std::exception_ptr unexpected;
    try {
        const std::optional<std::int64_t> count = ParseCount(CountBox->text());
        // Thrown rather than shown directly, so that a bad count takes the same way to the status
        // line as a template that cannot be parsed.
        if (!count)
            Platform::ThrowError(Platform::ErrorKind::Format, CountMessage);
        std::vector<Editor::LineGenerator::Part> parts = Editor::LineGenerator::Parse(TemplateBox->toPlainText(), *count);
        // Immutable and shared: the pool's work holds its own reference and does not depend on the
        // dialog.
        auto generator = std::make_shared<const Editor::LineGenerator>(std::move(parts), *count);
        SetButtonsEnabled(false);
        ProgressBar->setValue(0);
        ProgressBar->show();
        const Editor::LineGenerator::Progress progress = LineGeneratorProgressTo(ProgressBar);
        if (!toFile) {
            const StorageService* storage = &window->SessionStorage();
            // Measured before anything is generated: the exact length decides.
            if (generator->TextLength() > TabTextLimit)
                throw std::bad_alloc();
            QString text;
            auto generate = [&text, generator, progress, token] { text = generator->GenerateText(progress, token); };
            co_await Platform::RunOnPool(generate);
            // A stop that arrives just as the text is finished still counts: no tab is opened.
            Platform::ThrowIfCancellationRequested(token);
            if (!self || !window)
                co_return;
            // The new tab takes the focus only if the user is still in this dialog; someone who
            // moved to another window is not interrupted.
            const bool focus = m_dialog && m_dialog->isActiveWindow();
            message = m_tabs.Tools().OpenToolResult(text, storage, focus);
        } else {
            const std::optional<QString> picked = co_await PickAsync();
            if (!self || !window)
                co_return;
            // A dismissed picker leaves the message empty, so the old status stays, and the ending
            // below still releases the run.
            if (picked && !picked->isEmpty()) {
                const QString path = Platform::FullPath(*picked);
                // Comes before the file is read or written, so an exception from here leaves it
                // untouched.
                EncryptedTabFile::EnsurePlaintextTarget(path);
                // Stays empty when the file does not exist yet. It is captured before the hook and
                // the write, so it describes the file as it was right after being picked.
                std::optional<FileStamp> stamp;
                auto capture = [&stamp, path, token] {
                    if (QFileInfo::exists(path))
                        stamp = FileStamp::Capture(path, token);
                };
                co_await Platform::RunOnPool(capture);
                if (BeforeWrite) {
                    // A local copy keeps the function and its captures alive while its coroutine
                    // is suspended, even if the dialog and its BeforeWrite go.
                    const std::function<QCoro::Task<>()> hook = BeforeWrite;
                    co_await hook();
                }
                auto write = [generator, path, &stamp, progress, token] {
                    generator->GenerateFile(path, stamp, progress, token);
                };
                co_await Platform::RunOnPool(write);
                if (!self || !window)
                    co_return;
                message = QStringLiteral("Сохранено · ") + *picked;
            }
        }
    } catch (const Platform::Error& failure) {
        if (failure.Kind() == Platform::ErrorKind::Cancelled)
            message = CancelledMessage;
        else if (failure.IsUserError())
            message = failure.Message();
        else
            unexpected = std::current_exception();
    } catch (const std::bad_alloc&) {
        message = MemoryMessage;
    } catch (...) {
        unexpected = std::current_exception();
    }
    // With the dialog gone, its widgets and m_run are gone too, so nothing below may run.
    if (!self)
        co_return;
    if (message)
        SetStatus(*message);
    if (m_run == source)
        m_run.reset();
    SetButtonsEnabled(true);
    // m_run has to be empty by now, or the event filter would swallow this close as another
    // cancellation.
    if ((m_closeWhenDone || (window && window->IsClosed())) && m_dialog) {
        m_closeWhenDone = false;
        m_dialog->close();
    }
    // Rethrown last, so that even after an unexpected failure the dialog accepts a new run.
    if (unexpected)
        std::rethrow_exception(unexpected);
}

} // namespace Velkaris::Demo
