/*
 * Shows a console capture in a tab and leads from a typed process name or id to that tab.
 * ConnectConsoleAsync asks for the process, has ConsoleAnswer read the answer, asks once more if
 * several processes match, connects the capture and hands it to AddConsoleTab. The tab owns the
 * capture and shows one view at a time over its file, either the log view or the light text view.
 * ShowView replaces the view, and the search methods answer for whichever one is present. The
 * views must be gone before the capture is disposed.
 */
#include "tools/ConsoleTab.h"

#include "logs/LogView.h"
#include "platform/Errors.h"
#include "tools/ConsoleCapture.h"
#include "tools/ConsoleTextView.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "window/MainWindow.h"
#include "window/WindowWidgets.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace Velkaris::Demo::Tools {

namespace {

// The exe link can be unreadable, for example for another user's process; the name then comes from
// comm, which the kernel cuts to 15 characters. If that cannot be opened either, the process is
// reported as not running.
QString ConsoleProcessName(std::int32_t pid)
{
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!exe.isEmpty())
        return QFileInfo(exe).fileName();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        Platform::ThrowError(Platform::ErrorKind::Argument,
                             QStringLiteral("Процесс с идентификатором %1 не запущен.").arg(pid));
    return QString::fromUtf8(comm.readAll()).trimmed();
}

// Decimal digits only, no sign, fitting a 32-bit signed id.
std::optional<std::int32_t> ConsoleDigits(const QString& text)
{
    // Ten digits are the length of 2147483647, the largest id. The cap also keeps the sum below
    // far from overflow, so the range can be tested once at the end: 2147483648 gets through the
    // loop and is refused there.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (const QChar c : text) {
        // Compares with ASCII digits, since QChar::isDigit would also accept the digits of other
        // scripts.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(value);
}

} // namespace

ConsoleTab::ConsoleTab(std::unique_ptr<ConsoleCapture> capture, double fontSize, QWidget* parent)
    : QWidget(parent), m_capture(std::move(capture)), m_fontSize(fontSize), m_fontFamily(FocusTheme::EditorFontFamily())
{
    setObjectName(QStringLiteral("ConsoleTab"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 6, 8, 6);
    m_logModeButton = new QPushButton(QStringLiteral("Режим лога"));
    m_logModeButton->setObjectName(QStringLiteral("ConsoleLogMode"));
    m_logModeButton->setAccessibleName(QStringLiteral("Режим лога"));
    m_logModeButton->setCheckable(true);
    // Pressed while the log view shows, like the log view's own toggles.
    StyleClasses::Add(m_logModeButton, StyleClass::FocusIcon);
    m_logModeButton->setToolTip(QStringLiteral("Лог с поиском и уровнями или лёгкий просмотр конца вывода"));
    // Set before the signal is connected, so that it does not call SetLogMode while there is no
    // view yet.
    m_logModeButton->setChecked(true);
    m_logModeButton->setFocusPolicy(Qt::StrongFocus);
    connect(m_logModeButton, &QPushButton::toggled, this, [this](bool on) { SetLogMode(on); });
    bar->addWidget(m_logModeButton);
    bar->addStretch(1);
    m_layout->addLayout(bar);
    connect(m_capture.get(), &ConsoleCapture::Completed, this, [this] { OnCaptureCompleted(); });
    // A capture that ended before the connection above was made is not missed: ShowView looks at
    // its state itself.
    ShowView(true);
}

// The views are deleted here by hand. Left to QWidget, they would go only after m_capture was
// destroyed, though the log view was given a pointer to it and both views show its file.
ConsoleTab::~ConsoleTab()
{
    if (m_logView)
        m_logView->Close();
    if (m_textView)
        m_textView->Dispose();
    delete m_logView;
    delete m_textView;
    m_capture->Dispose();
}

QString ConsoleTab::EndMessage() const
{
    // The empty text doubles as the sign that the capture still runs; ShowView relies on it.
    if (!m_capture->IsEnded())
        return {};
    const std::optional<QString>& error = m_capture->CompletionError();
    return error ? QStringLiteral("Подключение к консоли завершено с ошибкой. ") + *error
                 : QStringLiteral("Подключённый процесс завершил работу.");
}

void ConsoleTab::SetLogMode(bool on)
{
    if (on == InLogMode())
        return;
    if (m_logModeButton->isChecked() != on)
        m_logModeButton->setChecked(on);
    ShowView(on);
}

// The values are stored as well as applied, because the view not shown now does not exist and
// ShowView will build it from them.
void ConsoleTab::ApplyTabTextAppearance(const QString& family, double size, bool wordWrap, bool wrapChanged)
{
    m_fontFamily = family;
    m_fontSize = size;
    m_wordWrap = wordWrap;
    if (m_logView) {
        m_logView->SetFont(family, size);
        if (wrapChanged)
            m_logView->SetWordWrap(wordWrap);
    }
    if (m_textView)
        m_textView->SetAppearance(size, wordWrap, family);
}

// Null in log mode, where SearchLogView offers the log view instead; the document below follows
// the same rule.
TextEdit::TextEditor* ConsoleTab::SearchEditor() const
{
    return m_textView ? m_textView->Editor() : nullptr;
}

std::shared_ptr<TextEdit::TextDocument> ConsoleTab::SearchDocument() const
{
    return m_textView ? m_textView->Document() : nullptr;
}

std::int64_t ConsoleTab::SearchRevision() const
{
    // Each text view has a document of its own, which the search compares as well.
    return m_textView ? m_textView->Cuts() : 0;
}

bool ConsoleTab::SearchShowsEndOnly() const
{
    return m_textView && m_textView->IsTruncated();
}

// A closed log view is not offered, although its pointer may still be set.
QWidget* ConsoleTab::SearchLogView() const
{
    return m_logView && !m_logView->IsClosed() ? m_logView : nullptr;
}

void ConsoleTab::SetSearchContentChanged(std::function<void()> handler)
{
    m_searchContentChanged = std::move(handler);
}

// Builds the new view from nothing, so what the old one held, such as its scroll position, is not
// carried over. The old view is closed first and leaves the screen only once the new one is in the
// layout.
void ConsoleTab::ShowView(bool logMode)
{
    QWidget* old = m_logView ? static_cast<QWidget*>(m_logView) : m_textView;
    if (m_logView)
        m_logView->Close();
    if (m_textView)
        m_textView->Dispose();
    m_logView = nullptr;
    m_textView = nullptr;
    QWidget* view = nullptr;
    if (logMode) {
        Logs::LogTabState state;
        // The encoding is fixed, as the file is the capture's own output and not one the user
        // picked.
        state.Encoding = TextEncodingKind::Utf8;
        state.FollowEnd = true;
        state.AutoRefresh = true;
        m_logView = new Logs::LogView(m_capture->Path(), TextEncodingKind::Utf8, state, std::nullopt, std::nullopt,
                                      m_capture.get());
        // The window's editor font, as every other tab shows text in.
        m_logView->SetFont(m_fontFamily, m_fontSize);
        view = m_logView;
    } else {
        m_textView = new ConsoleTextView(m_capture->Path(), m_fontSize, m_wordWrap, m_fontFamily);
        view = m_textView;
    }
    m_layout->addWidget(view, 1);
    if (old) {
        // Asked before hide(), because hiding a widget takes the focus away from it.
        const bool hadFocus = old->isAncestorOf(QApplication::focusWidget());
        old->hide();
        // Deletion waits for the event loop, so a call still running inside the old view does not
        // lose its object.
        old->deleteLater();
        if (hadFocus)
            view->setFocus(Qt::OtherFocusReason);
    }
    // A view made after the capture ended has missed the Completed signal, so it is told here;
    // otherwise a switch of mode would lose the message.
    const QString ended = EndMessage();
    if (!ended.isEmpty() && !m_capture->IsDisposed()) {
        if (m_logView)
            m_logView->ReportConsoleDisconnected(ended);
        else
            m_textView->ReportDisconnected(ended);
    }
    // The first view is no switch; a copy, since the handler may be replaced while it runs.
    if (old && m_searchContentChanged) {
        const std::function<void()> changed = m_searchContentChanged;
        changed();
    }
}

void ConsoleTab::OnCaptureCompleted()
{
    // A disposed capture means the tab is done with it, and no message is due.
    if (m_capture->IsDisposed())
        return;
    const QString message = EndMessage();
    if (m_logView)
        m_logView->ReportConsoleDisconnected(message);
    if (m_textView)
        m_textView->ReportDisconnected(message);
}

// Goes through the numeric folders of /proc and takes each name the way ConsoleProcessName does,
// except that an unreadable process is skipped instead of raising an error. The match is exact and
// case-sensitive. This program itself can be among the results; CheckPid refuses it later.
std::vector<std::int32_t> ConsoleAnswer::ProcessesNamed(const QString& name)
{
    std::vector<std::int32_t> found;
    if (name.isEmpty())
        return found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const std::optional<std::int32_t> pid = ConsoleDigits(entry);
        if (!pid || *pid < 1)
            continue;
        // A process ending meanwhile simply is not found.
        QString own = QFileInfo(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")).symLinkTarget();
        if (!own.isEmpty()) {
            own = QFileInfo(own).fileName();
        } else {
            QFile comm(QStringLiteral("/proc/") + entry + QStringLiteral("/comm"));
            if (!comm.open(QIODevice::ReadOnly))
                continue;
            own = QString::fromUtf8(comm.readAll()).trimmed();
        }
        if (own == name)
            found.push_back(*pid);
    }
    return found;
}

// "340" is returned as an id without any lookup, so a process whose name is all digits cannot be
// found by name. "bash.exe" becomes "bash"; if the lookup gives 812 and 340, Pid stays empty and
// Candidates holds 340, 812. A number too large for an id, such as 4294967296, is treated as a
// name.
ConsoleAnswer::Reading ConsoleAnswer::Read(const QString& answer, const ProcessLookup& lookup)
{
    const QString trimmed = answer.trimmed();
    Reading reading;
    if (const std::optional<std::int32_t> pid = ConsoleDigits(trimmed)) {
        reading.Pid = pid;
        return reading;
    }
    QString name = trimmed;
    if (name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    reading.Name = name;
    // ".exe" alone leaves an empty name, which counts as not found without calling the lookup.
    std::vector<std::int32_t> ids = name.isEmpty() ? std::vector<std::int32_t>() : lookup(name);
    if (ids.empty())
        throw Platform::Error(Platform::ErrorKind::InvalidOperation, NotFoundText);
    std::sort(ids.begin(), ids.end());
    if (ids.size() == 1)
        reading.Pid = ids.front();
    else
        reading.Candidates = std::move(ids);
    return reading;
}

QString ConsoleAnswer::ChoiceText(const QString& name, const std::vector<std::int32_t>& ids)
{
    QStringList shown;
    for (std::size_t i = 0; i < ids.size() && i < 12; ++i)
        shown.append(QString::number(ids[i]));
    QString list = shown.join(QStringLiteral(", "));
    // The mark tells the user that there are more than the twelve shown. Choose still accepts the
    // ids left out, since it is given the whole list.
    if (ids.size() > 12)
        list += QStringLiteral("…");
    return QStringLiteral("Укажите PID процесса ") + name + QStringLiteral(". Найдены ") + list + QStringLiteral(".");
}

// Names are not accepted here, and an id outside the list is refused even if such a process runs.
std::int32_t ConsoleAnswer::Choose(const QString& answer, const std::vector<std::int32_t>& ids)
{
    const std::optional<std::int32_t> pid = ConsoleDigits(answer.trimmed());
    if (!pid || std::find(ids.begin(), ids.end(), *pid) == ids.end())
        throw Platform::Error(Platform::ErrorKind::InvalidOperation, NotListedText);
    return *pid;
}

void ConsoleAnswer::CheckPid(std::int32_t pid, std::int32_t own)
{
    // 0 gets this far, because it is a valid number to Read.
    if (pid < 1 || pid == own)
        throw Platform::Error(Platform::ErrorKind::InvalidOperation, NotConsoleText);
}

// `tab` must not be null, but its Item may be. A tab with other content is left untouched, so the
// caller can go on to handle it.
bool ToggleConsoleTabLogMode(MainWindow::WorkTab* tab)
{
    auto* console = tab->Item ? qobject_cast<ConsoleTab*>(tab->Item->Content()) : nullptr;
    if (!console)
        return false;
    console->SetLogMode(!console->InLogMode());
    return true;
}

// Each co_await lets the event loop run, and the window may close or change meanwhile, so its
// state is tested again after each one. Errors from reading the answer or from connecting leave
// through the task.
QCoro::Task<> ConnectConsoleAsync(MainWindow& window)
{
    if (window.IsClosing() || window.IsClosed() || window.IsSwitchingWorkspace())
        co_return;
    if (!window.IsOpened()) {
        window.SetStatus(QStringLiteral("Дождитесь открытия рабочего пространства."));
        co_return;
    }
    // Becomes null when the window is destroyed; after the first co_await it is used in place of
    // the reference, which might then dangle.
    QPointer<MainWindow> owner(&window);
    const std::optional<QString> answer =
        co_await window.PromptAsync(QStringLiteral("Подключиться к консоли"),
                                    QStringLiteral("Имя процесса или PID в классической консоли Linux"), QString());
    if (!owner || !answer || answer->trimmed().isEmpty())
        co_return;
    const ConsoleAnswer::Reading reading = ConsoleAnswer::Read(*answer, ConsoleAnswer::ProcessesNamed);
    std::int32_t pid = reading.Pid.value_or(0);
    // Read leaves Pid empty only when there are several candidates, so the second question has at
    // least two ids to offer.
    if (!reading.Pid) {
        const std::optional<QString> chosen = co_await owner->PromptAsync(
            QStringLiteral("Выбрать процесс"), ConsoleAnswer::ChoiceText(reading.Name, reading.Candidates), QString());
        if (!owner || !chosen)
            co_return;
        pid = ConsoleAnswer::Choose(*chosen, reading.Candidates);
    }
    ConsoleAnswer::CheckPid(pid, std::int32_t(QCoreApplication::applicationPid()));
    const QString title = ConsoleProcessName(pid) + QStringLiteral(" (%1)").arg(pid);
    // Serves only for comparison after the wait: a different address means the window now works
    // with other storage, and a tab for the old workspace must not be opened there.
    StorageService* storage = &owner->SessionStorage();
    owner->SetStatus(QStringLiteral("Подключение к консоли ") + title + QStringLiteral("…"));
    std::unique_ptr<ConsoleCapture> capture = co_await ConsoleCapture::ConnectAsync(pid, title, owner->WindowToken());
    // Returning here destroys the new capture along with its unique_ptr, and no tab appears.
    if (!owner || owner->IsClosing() || owner->IsClosed() || owner->IsSwitchingWorkspace() ||
        &owner->SessionStorage() != storage)
        co_return;
    AddConsoleTab(*owner, std::move(capture));
}

MainWindow::WorkTab* AddConsoleTab(MainWindow& window, std::unique_ptr<ConsoleCapture> capture)
{
    // Copied now, since the next line moves the capture into the view.
    const QString title = capture->Title();
    auto* view = new ConsoleTab(std::move(capture), window.FontSize());
    // The last argument says the wrap did not change, so the log view keeps its own mode; the
    // window's wrap is only remembered for a later text view.
    view->ApplyTabTextAppearance(window.SelectedFont().value_or(FocusTheme::EditorFontFamily()), window.FontSize(),
                                 window.WordWrap(), false);
    MainWindow::WorkTab* tab = window.AddTabTo(window.ActiveGroup(), std::nullopt, false);
    // A console is never part of a session or a layout.
    tab->IsSpecial = true;
    // The header menu offers "Режим лога" for it.
    tab->Content = std::make_unique<ConsoleTabContent>(view->Capture());
    tab->CustomTitle = title;
    // The tab gets its content, title and view before UpdateTab and Select, so both work on a
    // finished tab.
    tab->Item->SetContent(view);
    window.UpdateTab(tab);
    window.Select(tab);
    return tab;
}

} // namespace Velkaris::Demo::Tools
