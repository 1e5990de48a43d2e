// The command guard, status line, caption, the dialog building blocks, the window chrome's
// handlers and the one place where settings change while the program runs.

#include "window/MainWindow.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "ui/ApplicationStyleSheet.h"
#include "ui/DialogWindowChrome.h"
#include "ui/FocusTheme.h"
#include "storage/StorageService.h"
#include "window/AsyncSlot.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace Velkaris::Demo {

namespace {

// One line on standard error for a failure that no command expected.
void WriteUnexpectedLine(const std::exception_ptr& error)
{
    // The exception is thrown again only to learn its type. The program's own error comes before
    // std::exception, so its message is used whichever base it has; anything else keeps the
    // default text.
    QString what = QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const Platform::Error& failure) {
        what = failure.Message();
    } catch (const std::exception& failure) {
        what = QString::fromLocal8Bit(failure.what());
    } catch (...) {
    }
    // Line breaks inside a message become spaces, which keeps each failure on a single line of the
    // output.
    what.replace(u'\n', u' ').replace(u'\r', u' ');
    const QByteArray line = "Velkaris: internal error in a window command: " + what.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

// --- Guard ----------------------------------------------------------------------------------

bool MainWindow::IsUserError(const std::exception_ptr& error)
{
    // An exception without a known kind, such as one from the standard library, is not a user
    // error.
    const std::optional<Platform::ErrorKind> kind = Platform::KindOf(error);
    return kind && Platform::IsUserErrorKind(*kind);
}

// Runs an action and turns its failure into status text. Cancellation and user errors end here;
// anything else is also written to standard error and thrown again for the awaiting caller. The
// action is taken by value, so its captures live in this coroutine's frame for as long as the work
// runs.
QCoro::Task<> MainWindow::GuardAsync(Action action)
{
    QPointer<MainWindow> self(this);
    std::exception_ptr error;
    try {
        co_await action();
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    // Cancellation and the user errors become the status line; nothing shows once the
    // window's contents are released.
    try {
        // Rethrown to classify it. An error of the program's own that is neither a cancellation
        // nor a user error leaves the handler normally and reaches the unexpected path below, like
        // any foreign exception.
        std::rethrow_exception(error);
    } catch (const Platform::Error& failure) {
        if (failure.Kind() == Platform::ErrorKind::Cancelled) {
            if (self && !m_isClosed)
                SetStatus(CancelledStatus);
            co_return;
        }
        if (failure.IsUserError()) {
            if (self && !m_isClosed)
                SetStatus(failure.Message());
            co_return;
        }
    } catch (...) {
    }
    WriteUnexpectedLine(error);
    // The guarded pointer comes first in the test: if the window was destroyed during the action,
    // m_isClosed may not be read.
    if (self && !m_isClosed)
        SetStatus(InternalErrorStatus);
    std::rethrow_exception(error);
}

// Starts a guarded action without waiting for it. QCoro tasks start at once, so the action runs up
// to its first suspension before this returns. The task is passed as a parameter, not captured,
// because the lambda object is gone by the time the coroutine resumes.
void MainWindow::Run(Action action)
{
    // The guard has reported whatever it lets through; a detached start only ends it.
    [](QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
        }
    }(GuardAsync(std::move(action)));
}

// For tasks that did not start through the guard: their errors are reported when they finish. If
// the window has gone by then, only the line on standard error remains.
void MainWindow::Detach(QCoro::Task<> task)
{
    [](QPointer<MainWindow> self, QCoro::Task<> running) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (self)
                self->ReportUnexpected(error);
            else
                WriteUnexpectedLine(error);
        }
    }(QPointer<MainWindow>(this), std::move(task));
}

void MainWindow::ReportUnexpected(const std::exception_ptr& error)
{
    // A cancellation or user error that reached a handler outside the guard is still shown
    // the way the guard shows it.
    try {
        std::rethrow_exception(error);
    } catch (const Platform::Error& failure) {
        if (failure.Kind() == Platform::ErrorKind::Cancelled || failure.IsUserError()) {
            if (!m_isClosed)
                SetStatus(failure.Kind() == Platform::ErrorKind::Cancelled ? CancelledStatus : failure.Message());
            return;
        }
    } catch (...) {
    }
    WriteUnexpectedLine(error);
    if (!m_isClosed)
        SetStatus(InternalErrorStatus);
}

// The accessible name is set along with the text, so assistive tools read the same message that is
// on screen.
void MainWindow::SetStatus(const QString& text)
{
    StatusTextLabel->SetText(text);
    StatusTextLabel->setAccessibleName(text);
}

QString MainWindow::StatusText() const
{
    return StatusTextLabel->Text();
}

QString MainWindow::FormatText() const
{
    return FormatTextLabel->text();
}

void MainWindow::SetCaption(const std::optional<QString>& text)
{
    // With a text the title reads as that text, a dash and the program title; without one, as on a
    // group with no selected tab, it is the program title alone.
    setWindowTitle(text ? *text + QStringLiteral(" — ") + ProgramTitle : ProgramTitle);
}

// --- Building blocks ------------------------------------------------------------------------

QPushButton* MainWindow::Button(const QString& content, std::function<void()> action)
{
    auto* button = new QPushButton(content);
    // In a dialog an auto-default button can be pressed by Enter from another field, so that is
    // turned off.
    button->setAutoDefault(false);
    // The button is the connection's context, so the stored action goes with it. An empty action
    // gives a button that does nothing.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

QAction* MainWindow::Command(const QString& header, std::function<void()> action, QObject* parent)
{
    // With a null parent, as the tab menu passes, Qt's parent chain does not delete the action, so
    // whoever holds it has to.
    auto* item = new QAction(header, parent);
    QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] {
        if (action)
            action();
    });
    return item;
}

QMenu* MainWindow::MenuGroup(const QString& header, const QList<QAction*>& items, QWidget* parent)
{
    auto* menu = new QMenu(header, parent);
    // QMenu does not take ownership of actions added this way; they have to live as long as the
    // menu shows them.
    for (QAction* item : items)
        menu->addAction(item);
    return menu;
}

QCoro::Task<> MainWindow::CopyTextAsync(std::optional<QString> text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a text the clipboard keeps what it holds. An empty but present string is still
    // written.
    if (!text || !clipboard)
        co_return;
    clipboard->setText(*text);
}

QVBoxLayout* MainWindow::DialogPanel(const QList<QWidget*>& controls)
{
    // The layout has no parent yet; its widgets get theirs once the caller sets it on a widget.
    auto* panel = new QVBoxLayout();
    panel->setSpacing(10);
    panel->setContentsMargins(18, 18, 18, 18);
    for (QWidget* control : controls)
        panel->addWidget(control);
    return panel;
}

QPushButton* MainWindow::FocusButton(QPushButton* button, bool primary)
{
    StyleClasses::Add(button, primary ? QStringLiteral("focus-primary") : QStringLiteral("focus-quiet"));
    return button;
}

QWidget* MainWindow::Row(const QList<QWidget*>& controls)
{
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    for (QWidget* control : controls)
        layout->addWidget(control);
    // The stretch takes the spare width, so the controls keep their natural size at the left.
    layout->addStretch(1);
    return row;
}

// Wraps the content in a themed box and the dialog chrome, then measures how tall it has to open.
// The order matters: the title bar exists only after the chrome has been applied, and the text
// height is known only once the width is fixed.
QDialog* MainWindow::Dialog(const QString& title, QWidget* content, double width, bool scroll, QWidget* owner)
{
    auto* dialog = new QDialog(owner);
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    // The requested width is held between the same limits as the dialog itself: 430 stays 430, 300
    // becomes 360.
    const int clamped = int(std::clamp(width, 360.0, 760.0));
    dialog->setMinimumSize(360, 190);
    dialog->setMaximumSize(760, 720);
    auto* border = new ThemedBox();
    border->setObjectName(QStringLiteral("DialogContent"));
    border->SetBackground([] { return FocusTheme::State().Panel.Color(); });
    auto* borderLayout = new QVBoxLayout(border);
    borderLayout->setContentsMargins(0, 0, 0, 0);
    borderLayout->addWidget(content);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (scroll) {
        auto* area = new QScrollArea();
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setWidget(border);
        layout->addWidget(area);
    } else {
        layout->addWidget(border);
    }
    DialogWindowChrome::Apply(dialog);
    // Two pixels less than the dialog, one for the frame on each side. The width is fixed only for
    // measuring and released again below, so that the content follows when the dialog is resized.
    border->setFixedWidth(clamped - 2);
    // Wrapped texts take more lines at the dialog's width than their size hint counts: the
    // height is the one the content needs at that width, below the title bar and inside the
    // frame, so that a dialog within the cap opens without a scroll bar.
    int bodyHeight = border->sizeHint().height();
    if (border->hasHeightForWidth())
        bodyHeight = std::max(bodyHeight, border->heightForWidth(clamped - 2));
    const QWidget* titleBar = dialog->findChild<QWidget*>(QStringLiteral("DialogChromeTitleBar"));
    // Whichever is larger counts, the bar's minimum or its hint; 36 stands in when no title bar is
    // found.
    const int titleHeight = titleBar ? std::max(titleBar->minimumHeight(), titleBar->sizeHint().height()) : 36;
    const int contentHeight = bodyHeight + titleHeight + 2;
    border->setMinimumWidth(0);
    border->setMaximumWidth(QWIDGETSIZE_MAX);
    // A body of 150 with a title of 36 and the frame needs 188 and opens at 190. One of 900 opens
    // at 720, where the scroll area, if asked for, takes over.
    dialog->resize(clamped, std::clamp(contentHeight, 190, 720));
    if (owner) {
        const QRect frame = owner->frameGeometry();
        dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    return dialog;
}

// Shows a window-modal question and waits for the answer. A result comes back only for OK or Enter
// and may be an empty string; cancelling or closing the dialog gives no value, so callers can tell
// the two apart. The parameters are copies because they have to outlive the caller's arguments.
QCoro::Task<std::optional<QString>> MainWindow::PromptAsync(QString title, QString label, QString initialText)
{
    auto* box = new QLineEdit(initialText);
    box->setObjectName(QStringLiteral("PromptText"));
    box->setMinimumWidth(160);
    box->setAccessibleName(label);
    auto* text = new QLabel(label);
    text->setWordWrap(true);
    text->setBuddy(box);
    // (built before the dialog so that its chrome wraps the whole panel)
    std::optional<QString> result;
    auto* ok = FocusButton(new QPushButton(QStringLiteral("OK")), true);
    ok->setObjectName(QStringLiteral("PromptOk"));
    auto* cancel = FocusButton(new QPushButton(QStringLiteral("Отмена")), false);
    cancel->setObjectName(QStringLiteral("PromptCancel"));
    // Neither button is a default, so Enter reaches the answer through the text box alone and does
    // not also press a button.
    for (QPushButton* button : {ok, cancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto* content = new QWidget();
    QVBoxLayout* panel = DialogPanel({text, box});
    panel->addWidget(Row({ok, cancel}));
    content->setLayout(panel);
    QPointer<QDialog> dialog = Dialog(title, content, 430, true, this);
    dialog->setObjectName(QStringLiteral("PromptDialog"));
    // The result is captured by reference. That works because it lives in the coroutine's frame,
    // which stays in place while the dialog is awaited.
    auto accept = [&result, box, dialog] {
        result = box->text();
        if (dialog)
            dialog->done(QDialog::Accepted);
    };
    connect(ok, &QPushButton::clicked, dialog.data(), accept);
    connect(cancel, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Rejected); });
    // Enter in the box answers like "OK".
    connect(box, &QLineEdit::returnPressed, dialog.data(), accept);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    box->setFocus(Qt::OtherFocusReason);
    // With everything selected, typing replaces the initial text at once.
    box->selectAll();
    // The signal comes for every way a dialog can finish, so one wait covers OK, Cancel and
    // Escape.
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

// --- Settings ---------------------------------------------------------------------------------

QCoro::Task<> MainWindow::SaveWorkspaceSettingsAsync(std::function<UserSettings(const UserSettings&)> change)
{
    // The session is held for the whole operation, because the window may be gone before the write
    // ends while the gate and the other windows are still needed.
    const std::shared_ptr<WorkspaceSession> session = m_session;
    QPointer<MainWindow> self(this);
    const std::stop_token token = WindowToken();
    // The slot is held across the write and the re-application, released on every path.
    co_await session->SettingsGate().WaitAsync(token);
    AsyncSlotHold hold(session->SettingsGate());
    if (!self)
        co_return;
    // The change is compared in the form it would be stored in, so a change that only
    // differs by values the store would clamp writes nothing.
    const UserSettings old = session->Settings;
    // The change is applied to the settings as they are once the gate is held. Two queued changes
    // therefore build on each other: a font change that waited behind a theme change keeps the new
    // theme. Callers pass a function for that reason, not a finished record.
    const UserSettings requested = SettingsExtensions::Normalize(change(old));
    if (requested == old)
        co_return;
    // The session keeps the record as the store wrote it, so memory and "settings.json"
    // never disagree and the next comparison is against what a load would read.
    StorageService* store = &Store();
    UserSettings updated;
    // The references stay valid because these locals live in the coroutine's frame, which waits
    // here until the write is done. If the write throws, the session keeps its old settings and
    // nothing is applied again.
    auto save = [&] { updated = store->Settings().Save(requested, token); };
    co_await Platform::RunOnPool(save);
    session->Settings = updated;
    // Re-apply what changed, in this order.
    std::vector<MainWindow*> windows;
    // The list is built after the last wait, so no suspension comes between collecting the windows
    // and using them. Closed windows are left out.
    for (const QPointer<MainWindow>& window : session->Windows)
        if (window && !window->IsClosed())
            windows.push_back(window);
    if (updated.MaxTabRows != old.MaxTabRows || updated.ShowTabSplitButtons != old.ShowTabSplitButtons)
        for (MainWindow* window : windows) {
            for (Group* leaf : window->Groups())
                window->ApplyTabHeaderSettings(leaf);
            Q_EMIT window->SettingsApplied(QStringLiteral("ApplyTabHeaderSettings"));
        }
    if (updated.ShowToolbar != old.ShowToolbar)
        for (MainWindow* window : windows) {
            window->ApplyToolbarVisibility();
            Q_EMIT window->SettingsApplied(QStringLiteral("ApplyToolbarVisibility"));
        }
    // Both settings show in the tabs and in the history menus, and also on a home page that is
    // open, so all three are refreshed.
    if (updated.UntitledTabLimit != old.UntitledTabLimit || updated.ShowDraftLineCount != old.ShowDraftLineCount)
        for (MainWindow* window : windows) {
            for (WorkTab* tab : window->LoadedWorkspaceTabs())
                window->UpdateTab(tab);
            window->RefreshHistoryMenusLocal();
            if (window->HomeShown() && window->HomeRefresh)
                window->HomeRefresh();
            Q_EMIT window->SettingsApplied(QStringLiteral("UpdateTab"));
        }
    // The theme takes precedence: when the theme and the glass intensity change together, only the
    // theme step runs. Either is called once, through this window, and only if it still exists.
    if (self && updated.Theme != old.Theme) {
        ApplyWorkspaceTheme();
        Q_EMIT SettingsApplied(QStringLiteral("ApplyWorkspaceTheme"));
    } else if (self && updated.GlassIntensity != old.GlassIntensity) {
        ApplyWorkspaceGlass();
        Q_EMIT SettingsApplied(QStringLiteral("ApplyWorkspaceGlass"));
    }
    if (updated.EditorFont != old.EditorFont)
        for (MainWindow* window : windows) {
            window->ApplyTextAppearance(false, true);
            window->RefreshFontMenu();
            Q_EMIT window->SettingsApplied(QStringLiteral("ApplyTextAppearance"));
        }
    if (updated.SmoothCaret != old.SmoothCaret)
        for (MainWindow* window : windows) {
            window->RefreshThemeMenu();
            Q_EMIT window->SettingsApplied(QStringLiteral("RefreshThemeMenu"));
        }
}

// --- Paths handed over by a second start -----------------------------------------------------

QCoro::Task<> MainWindow::ReceivePathsAsync(QStringList absolutePaths, bool activate)
{
    // Bring the window forward; a desktop that refuses the activation gets an alert.
    if (activate && !m_isClosed && !m_isClosing && isVisible()) {
        // A minimized window is restored first, since raising it alone would not make it visible.
        if (isMinimized())
            showNormal();
        raise();
        activateWindow();
        if (!isActiveWindow())
            QApplication::alert(this);
    }
    m_requestedPaths += absolutePaths;
    // The paths are opened under the guard, so a user error appears in the status line; an
    // unexpected one also reaches whoever awaits this.
    QCoro::Task<> open =
        GuardAsync([this, absolutePaths] { return OpenPathsAsync(absolutePaths, std::nullopt, std::nullopt); });
    co_await std::move(open);
}

// --- Caption and frame ------------------------------------------------------------------------

void MainWindow::HomeClicked()
{
    Run([this] { return ShowHomeAsync(); });
}

void MainWindow::WindowDragPressed(QMouseEvent* event)
{
    // A move event names no single button, so the held buttons are tested there; press and double
    // click name the one that caused them.
    const bool left = event->type() == QEvent::MouseMove ? bool(event->buttons() & Qt::LeftButton)
                                                         : event->button() == Qt::LeftButton;
    if (!left)
        return;
    event->accept();
    // The double click is handled before the system move starts, otherwise the drag would take
    // over the pointer.
    if (event->type() == QEvent::MouseButtonDblClick) {
        ToggleMaximized();
        return;
    }
    if (QWindow* handle = windowHandle())
        handle->startSystemMove();
}

void MainWindow::MinimizeWindowClicked()
{
    showMinimized();
}

void MainWindow::MaximizeWindowClicked()
{
    ToggleMaximized();
}

void MainWindow::CloseWindowClicked()
{
    close();
}

void MainWindow::ToggleMaximized()
{
    // Equal minimum and maximum sizes mean a window of fixed size, which is not maximized.
    if (minimumSize() == maximumSize())
        return;
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void MainWindow::CaptionStateChanged()
{
    const bool maximized = isMaximized();
    MaximizeGlyph->setVisible(!maximized);
    RestoreGlyph->setVisible(maximized);
    const QString text = maximized ? QStringLiteral("Восстановить размер окна") : QStringLiteral("Развернуть");
    CaptionMaximize->setAccessibleName(text);
    CaptionMaximize->setToolTip(text);
}

void MainWindow::WindowChromeOpened()
{
    // A second call without a close in between would connect the theme signal twice and leave the
    // first connection without a handle to end it.
    if (m_chromeOpen)
        return;
    m_themeConnection = connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this,
                                [this] { ApplyNativeBorderColor(); });
    m_chromeOpen = true;
    ApplyNativeBorderColor();
}

void MainWindow::WindowChromeClosed()
{
    if (!m_chromeOpen)
        return;
    // The flag is cleared along with the connection, so the window can be opened again and connect
    // anew.
    disconnect(m_themeConnection);
    m_chromeOpen = false;
}

void MainWindow::ApplyNativeBorderColor()
{
    // Linux windows have no system border colour: the window draws its own frame in the
    // chrome colour, so a theme switch repaints it.
    update();
}

// Starts a system resize when the press lies in the five-pixel rim. False means that nothing was
// started, whether because the press was elsewhere, the window cannot be resized in its present
// state, or the platform declined.
bool MainWindow::TryStartEdgeResize(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || isMaximized() || isFullScreen() || minimumSize() == maximumSize())
        return false;
    QWindow* handle = windowHandle();
    if (!handle)
        return false;
    constexpr int edge = 5;
    // In a window 800 wide, x from 0 to 4 is the left edge and from 795 to 799 the right one. The
    // two axes are tested separately, so a press at (2, 3) combines left and top and resizes from
    // the corner.
    const QPoint at = mapFromGlobal(event->globalPosition().toPoint());
    Qt::Edges edges;
    if (at.x() < edge)
        edges |= Qt::LeftEdge;
    if (at.x() >= width() - edge)
        edges |= Qt::RightEdge;
    if (at.y() < edge)
        edges |= Qt::TopEdge;
    if (at.y() >= height() - edge)
        edges |= Qt::BottomEdge;
    if (!edges)
        return false;
    return handle->startSystemResize(edges);
}

} // namespace Velkaris::Demo
