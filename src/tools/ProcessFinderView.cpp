/*
 * Shows two search tabs: processes by local port, with the option to end one, and windows by pid
 * or title, with the option to bring one forward. The port tab works through coroutines: each
 * search or stop goes through RunAsync, which locks the inputs, awaits the action and puts the
 * outcome in the status line. Its matches and list rows share their indexes, so they are changed
 * together. Ending a process takes two steps, a question and a confirmation. The window search
 * runs directly on the interface thread.
 */
#include "tools/ProcessFinderView.h"

#include "platform/Errors.h"
#include "platform/LineNumbers.h"
#include "tools/ToolTabs.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "window/MainWindow.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace Velkaris::Demo::Tools {

namespace {

const QString FinderSeparator = QStringLiteral("   ·   ");

QLabel* FinderWrappingText(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

bool FinderEnterKey(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// ---- Port owners ---------------------------------------------------------------------------

PortOwnersView::PortOwnersView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PortOwnersView"));
    // The view reaches the port code only through these two replaceable functions; both must
    // return a task that can be awaited.
    Find = [](int port, std::stop_token token) { return PortOwners::FindAsync(port, token); };
    Stop = [](PortOwners::Match match, std::stop_token token) { return PortOwners::StopAsync(std::move(match), token); };

    m_portBox = new QLineEdit();
    m_portBox->setObjectName(QStringLiteral("PortBox"));
    m_portBox->setPlaceholderText(QStringLiteral("Например, 8080"));
    m_portBox->setAccessibleName(QStringLiteral("Номер локального порта"));
    m_portBox->setFixedWidth(140);
    m_portBox->installEventFilter(this);
    m_searchButton = new QPushButton(QStringLiteral("Найти"));
    m_searchButton->setObjectName(QStringLiteral("PortSearch"));
    StyleClasses::Add(m_searchButton, StyleClass::FocusPrimary);
    m_stopButton = new QPushButton(QStringLiteral("Завершить процесс…"));
    m_stopButton->setObjectName(QStringLiteral("PortStop"));
    m_stopButton->setEnabled(false);
    m_status = FinderWrappingText(PromptText);
    m_status->setObjectName(QStringLiteral("PortStatus"));
    m_question = FinderWrappingText(QString());
    m_question->setObjectName(QStringLiteral("PortStopQuestion"));
    m_cancel = new QPushButton(QStringLiteral("Отмена"));
    m_cancel->setObjectName(QStringLiteral("PortStopCancel"));
    StyleClasses::Add(m_cancel, StyleClass::FocusQuiet);
    m_confirm = new QPushButton(QStringLiteral("Завершить"));
    m_confirm->setObjectName(QStringLiteral("PortStopConfirm"));
    StyleClasses::Add(m_confirm, StyleClass::FocusDanger);
    m_confirmation = new QWidget();
    auto* confirmLayout = new QVBoxLayout(m_confirmation);
    confirmLayout->setContentsMargins(0, 0, 0, 0);
    confirmLayout->setSpacing(6);
    confirmLayout->addWidget(m_question);
    auto* confirmRow = new QHBoxLayout();
    confirmRow->setSpacing(8);
    confirmRow->addWidget(m_cancel);
    confirmRow->addWidget(m_confirm);
    confirmRow->addStretch(1);
    confirmLayout->addLayout(confirmRow);
    // Hidden until AskStop sets a pending match; from then on UpdateActions alone decides its
    // visibility.
    m_confirmation->hide();
    m_results = new QListWidget();
    m_results->setObjectName(QStringLiteral("PortResults"));
    m_results->setAccessibleName(QStringLiteral("Процессы, использующие порт"));
    m_results->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(m_portBox);
    row->addWidget(m_searchButton);
    row->addWidget(m_stopButton);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(m_status);
    layout->addWidget(m_confirmation);
    layout->addWidget(m_results, 1);

    // Rows found for the former number would mislead beside a new one, so typing drops them. The
    // signal comes from the user's edits, not from setText.
    connect(m_portBox, &QLineEdit::textEdited, this, [this] {
        m_results->clear();
        m_matches.clear();
        m_status->setText(PromptText);
        UpdateActions();
    });
    connect(m_searchButton, &QPushButton::clicked, this, [this] { SearchClicked(); });
    connect(m_results, &QListWidget::currentRowChanged, this, [this] { UpdateActions(); });
    connect(m_stopButton, &QPushButton::clicked, this, [this] { AskStop(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { CancelStop(); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { ConfirmStop(); });
    UpdateActions();
}

PortOwnersView::~PortOwnersView()
{
    Dispose();
}

// Tells running searches and stops to finish without touching the widgets. Calling it again has no
// effect, so an early call and the destructor's call can both happen.
void PortOwnersView::Dispose()
{
    m_lifetime->request_stop();
}

QString PortOwnersView::RowText(const PortOwners::Match& match)
{
    QString text = match.Owner.Label() + FinderSeparator + match.Bound.Protocol + u' ' + match.Bound.Local.ToString();
    if (!match.Bound.State.isEmpty())
        text += FinderSeparator + match.Bound.State;
    if (!match.Owner.CanClose)
        text += FinderSeparator + QStringLiteral("Завершение недоступно");
    return text;
}

// Accepts ASCII digits only, so signs, inner spaces and digits of other scripts are refused.
// "8080" grows as 8, 80, 808, 8080.
std::optional<int> PortOwnersView::ParsePort(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Five digits reach at most 99999, so the sum below can't overflow. Leading zeros count
    // towards the limit: "08080" passes, "008080" doesn't.
    if (trimmed.isEmpty() || trimmed.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : trimmed) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

// Derives the state of all controls from the busy flag, the pending question and the current row.
// It must be called after a change to one of them, or the buttons keep their former state.
void PortOwnersView::UpdateActions()
{
    const bool confirming = m_pendingStop.has_value();
    m_confirmation->setVisible(confirming);
    const bool inputs = !m_busy && !confirming;
    m_results->setEnabled(inputs);
    m_searchButton->setEnabled(inputs);
    m_portBox->setEnabled(inputs);
    const int row = m_results->currentRow();
    // The bounds are tested before the match is read, because clearing the list signals a row
    // change while the list and the matches are being replaced one after the other.
    const bool closable = row >= 0 && std::size_t(row) < m_matches.size() && m_matches[std::size_t(row)].Owner.CanClose;
    m_stopButton->setEnabled(inputs && closable);
}

void PortOwnersView::SearchClicked()
{
    // Enter in the port box comes here without passing through the button, so the button's state
    // is checked again.
    if (!m_searchButton->isEnabled())
        return;
    const std::optional<int> port = ParsePort(m_portBox->text());
    if (!port) {
        m_status->setText(BadPortText);
        return;
    }
    const int chosen = *port;
    RunAsync(QStringLiteral("Поиск по порту %1…").arg(chosen), [this, chosen](std::stop_token token) {
        return RefreshAsync(chosen, token, QString());
    });
}

QCoro::Task<> PortOwnersView::RefreshAsync(int port, std::stop_token token, QString prefix)
{
    QPointer<PortOwnersView> self(this);
    // The copy lives in this coroutine's frame, so the function being awaited stays valid even
    // when the view is destroyed meanwhile.
    const auto find = Find;
    std::vector<PortOwners::Match> matches = co_await find(port, token);
    // Leaves through the cancelled error, which RunAsync catches, before a member of a destroyed
    // view is touched.
    if (!self || token.stop_requested())
        Platform::ThrowCancelled();
    m_matches = std::move(matches);
    m_results->clear();
    for (const PortOwners::Match& match : m_matches)
        m_results->addItem(RowText(match));
    // The prefix lets a stop report its success in the same line as the fresh count, which would
    // otherwise replace it.
    m_status->setText(prefix + (m_matches.empty()
                                    ? QStringLiteral("Порт %1 не найден в списке подключений.").arg(port)
                                    : QStringLiteral("Записей для порта %1: %2.").arg(port).arg(m_matches.size())));
}

// Runs one action with the inputs locked. Expected failures end as text in the status line and the
// inputs are released; other errors pass on to the task. The action is held by value in this
// frame, which keeps a lambda's captures alive while its own coroutine is suspended.
QCoro::Task<> PortOwnersView::RunAsync(QString status, std::function<QCoro::Task<>(std::stop_token)> action)
{
    // The lifetime source outlives the view for as long as this run needs it.
    const std::shared_ptr<std::stop_source> lifetime = m_lifetime;
    const std::stop_token token = lifetime->get_token();
    QPointer<PortOwnersView> self(this);
    m_busy = true;
    // The old rows go before the action starts, so after a failure the list is empty and shows
    // nothing outdated.
    m_results->clear();
    m_matches.clear();
    m_status->setText(status);
    UpdateActions();
    try {
        co_await action(token);
    } catch (const Platform::Error& error) {
        // Reads only locals until the view is known to exist; the token belongs to the shared
        // source and not to the view.
        if (!self || token.stop_requested())
            co_return;
        const Platform::ErrorKind kind = error.Kind();
        if (kind == Platform::ErrorKind::Cancelled)
            ;
        else if (error.IsInputOutput() || kind == Platform::ErrorKind::InvalidOperation ||
                 kind == Platform::ErrorKind::TimeOut || kind == Platform::ErrorKind::OperatingSystem ||
                 kind == Platform::ErrorKind::AccessDenied)
            m_status->setText(error.Message());
        else
            throw;
    }
    if (!self || token.stop_requested())
        co_return;
    // Reached after success and after the failures handled above, so a new search can start.
    m_busy = false;
    UpdateActions();
}

void PortOwnersView::AskStop()
{
    const int row = m_results->currentRow();
    if (!m_stopButton->isEnabled() || row < 0 || std::size_t(row) >= m_matches.size())
        return;
    // Keeps a copy, not the row number, because the list is cleared before the process is ended.
    m_pendingStop = m_matches[std::size_t(row)];
    m_question->setText(QStringLiteral("Принудительно завершить ") + m_pendingStop->Owner.Label() +
                        QStringLiteral("? Закроется весь процесс, а не только порт. Несохранённые данные могут быть потеряны."));
    UpdateActions();
    // Comes after UpdateActions, which makes the button visible. With focus on the cancel button,
    // pressing Space straight away leaves the process running.
    m_cancel->setFocus(Qt::OtherFocusReason);
}

void PortOwnersView::CancelStop()
{
    m_pendingStop.reset();
    UpdateActions();
    // The button must be enabled before it can take focus. The selected row was left alone while
    // the question was open, so UpdateActions has just enabled it again.
    m_stopButton->setFocus(Qt::OtherFocusReason);
}

void PortOwnersView::ConfirmStop()
{
    if (!m_pendingStop)
        return;
    // The match is copied out and the question closed before the run begins; with a match still
    // pending, the inputs would stay locked after the run.
    const PortOwners::Match match = *m_pendingStop;
    m_pendingStop.reset();
    RunAsync(QStringLiteral("Проверка и завершение процесса…"), [this, match](std::stop_token token) -> QCoro::Task<> {
        QPointer<PortOwnersView> self(this);
        // Ends the process first and searches the same port again afterwards, so the list shows
        // what remains. When the stop fails, its error skips the new search and RunAsync shows the
        // message.
        const auto stop = Stop;
        co_await stop(match, token);
        // The next call uses members of the view, so it must still exist here.
        if (!self)
            Platform::ThrowCancelled();
        co_await RefreshAsync(match.Bound.Local.Port, token,
                              QStringLiteral("Процесс с PID %1 завершён. ").arg(match.Owner.Id));
    });
}

void PortOwnersView::keyPressEvent(QKeyEvent* event)
{
    // Escape is taken only while the question is open; otherwise it goes on to the base class and
    // may serve an enclosing widget.
    if (event->key() == Qt::Key_Escape && m_pendingStop) {
        event->accept();
        CancelStop();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PortOwnersView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_portBox && FinderEnterKey(event)) {
        SearchClicked();
        // Returning true consumes the key, so neither the line edit nor its parents act on Enter a
        // second time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Process finder ------------------------------------------------------------------------

ProcessFinderView::ProcessFinderView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ProcessFinderView"));
    m_ports = new PortOwnersView();
    m_titleBox = new QLineEdit();
    m_titleBox->setObjectName(QStringLiteral("WindowTitleBox"));
    m_titleBox->setPlaceholderText(QStringLiteral("PID или часть заголовка окна"));
    m_titleBox->setAccessibleName(QStringLiteral("PID или часть заголовка окна"));
    m_titleBox->installEventFilter(this);
    m_findButton = new QPushButton(QStringLiteral("Найти"));
    m_findButton->setObjectName(QStringLiteral("WindowSearch"));
    StyleClasses::Add(m_findButton, StyleClass::FocusPrimary);
    m_activateButton = new QPushButton(QStringLiteral("Вывести окно"));
    m_activateButton->setObjectName(QStringLiteral("WindowActivate"));
    m_activateButton->setEnabled(false);
    m_status = FinderWrappingText(QString());
    m_status->setObjectName(QStringLiteral("WindowStatus"));
    QPalette muted = m_status->palette();
    muted.setColor(QPalette::WindowText, FocusTheme::State().Muted.Color());
    m_status->setPalette(muted);
    m_windows = new QListWidget();
    m_windows->setObjectName(QStringLiteral("FoundWindows"));
    m_windows->setAccessibleName(QStringLiteral("Найденные окна"));

    auto* pane = new QWidget();
    auto* paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(12, 12, 12, 12);
    paneLayout->setSpacing(8);
    paneLayout->addWidget(m_titleBox);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(m_findButton);
    row->addWidget(m_activateButton);
    row->addStretch(1);
    paneLayout->addLayout(row);
    paneLayout->addWidget(m_status);
    paneLayout->addWidget(m_windows, 1);

    m_tabs = new QTabWidget();
    m_tabs->setObjectName(QStringLiteral("ProcessFinderTabs"));
    m_tabs->addTab(m_ports, QStringLiteral("По порту"));
    m_tabs->addTab(pane, QStringLiteral("По заголовку окна"));
    m_tabs->setCurrentIndex(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);

    connect(m_findButton, &QPushButton::clicked, this, [this] { SearchWindows(); });
    connect(m_activateButton, &QPushButton::clicked, this, [this] { ActivateSelected(); });
    // Clearing the list also removes the selection, so the button can't stay enabled for a window
    // that is no longer listed.
    connect(m_windows, &QListWidget::itemSelectionChanged, this,
            [this] { m_activateButton->setEnabled(!m_windows->selectedItems().isEmpty()); });
}

ProcessFinderView::~ProcessFinderView()
{
    Dispose();
}

// Only the port tab has work running in the background, so only it needs to be told. In the
// destructor the child widgets still exist, because the base class deletes them later.
void ProcessFinderView::Dispose()
{
    if (m_ports)
        m_ports->Dispose();
}

void ProcessFinderView::FocusInput()
{
    if (!window() || !window()->isWindow())
        return;
    // Index 0 is the port tab, added first in the constructor; changing the order of the tabs
    // means changing this too.
    if (m_tabs->currentIndex() == 0)
        m_ports->PortBox()->setFocus(Qt::OtherFocusReason);
    else
        m_titleBox->setFocus(Qt::OtherFocusReason);
}

// Starts from an empty result, so when window search is unavailable neither old rows nor an
// enabled button remain.
void ProcessFinderView::SearchWindows()
{
    m_windows->clear();
    m_found.clear();
    m_activateButton->setEnabled(false);
    if (WindowsAvailable && !WindowsAvailable()) {
        m_status->setText(NoX11Text);
        return;
    }
    const QString query = m_titleBox->text().trimmed();
    bool isId = false;
    // Text that converts to a number is taken as a pid and matched exactly: "123" doesn't find
    // 1234, nor a window with 123 in its title. Empty text isn't a number and is contained in
    // every title, so it lists all windows.
    const uint id = query.toUInt(&isId);
    for (const WindowFinder::WindowIdentity& found : ListWindows()) {
        // A window of no known process is found by its title only.
        if (isId ? found.ProcessId == 0 || found.ProcessId != id : !found.Title.contains(query, Qt::CaseInsensitive))
            continue;
        m_found.push_back(found);
        const QString process =
            found.ProcessId != 0 ? QString::number(found.ProcessId) : QStringLiteral("процесс неизвестен");
        auto* item = new QListWidgetItem(process + QStringLiteral(" · ") + found.Title);
        // The row remembers its index in the found windows, because ActivateSelected needs the
        // full identity and not the displayed text.
        item->setData(Qt::UserRole, int(m_found.size() - 1));
        m_windows->addItem(item);
    }
    m_status->setText(QStringLiteral("Окон найдено · ") + LineNumbers::Format(std::int64_t(m_found.size())));
}

void ProcessFinderView::ActivateSelected()
{
    const QList<QListWidgetItem*> selected = m_windows->selectedItems();
    if (selected.isEmpty())
        return;
    const int index = selected.front()->data(Qt::UserRole).toInt();
    if (index < 0 || std::size_t(index) >= m_found.size())
        return;
    // Activation can be refused, so the status line follows its result instead of assuming
    // success.
    m_status->setText(Activate(m_found[std::size_t(index)]) ? ActivatedText : RefusedText);
}

bool ProcessFinderView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_titleBox && FinderEnterKey(event)) {
        SearchWindows();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

ProcessFinderView* ShowProcessFinder(MainWindow& window)
{
    ToolTabKind kind;
    kind.Title = QStringLiteral("Поиск процессов");
    kind.ViewType = &ProcessFinderView::staticMetaObject;
    kind.Create = [](MainWindow&) -> QWidget* { return new ProcessFinderView(); };
    // The callback receives a plain widget, so the cast makes sure it is a finder before focus
    // moves to the input of its current tab.
    kind.AfterSelected = [](QWidget* view) {
        if (auto* finder = qobject_cast<ProcessFinderView*>(view))
            finder->FocusInput();
    };
    // The cast gives null when the returned widget is missing or of another type, so callers must
    // expect that.
    return qobject_cast<ProcessFinderView*>(ShowToolTab(window, kind));
}

void AddProcessFinderCommand(MainWindow& window)
{
    // The mark on the window makes a second call do nothing, which prevents a duplicate menu
    // entry.
    if (window.property("velkarisProcessFinderCommand").toBool())
        return;
    window.setProperty("velkarisProcessFinderCommand", true);
    auto* action = new QAction(QStringLiteral("Поиск процессов"), &window);
    action->setObjectName(QStringLiteral("ProcessFinderCommand"));
    // The window is also the connection's context, so the captured pointer isn't used after the
    // window is gone.
    QObject::connect(action, &QAction::triggered, &window, [owner = &window] { ShowProcessFinder(*owner); });
    window.AddToolsMenuEntry(8, action);
}

} // namespace Velkaris::Demo::Tools
