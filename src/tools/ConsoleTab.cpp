#include "tools/ConsoleTab.h"

#include "logs/LogView.h"
#include "platform/Errors.h"
#include "tools/ConsoleCapture.h"
#include "tools/ConsoleTextView.h"
#include "ui/StyleClasses.h"
#include "window/MainWindow.h"
#include "window/WindowWidgets.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

namespace Velkaris::Demo::Tools {

namespace {

QString ConsoleProcessName(std::int32_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromUtf8(comm.readAll()).trimmed();
}

std::optional<std::int32_t> ConsoleProcessId(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (const QChar c : trimmed) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value <= 0 || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(value);
}

} // namespace

ConsoleTab::ConsoleTab(std::unique_ptr<ConsoleCapture> capture, double fontSize, QWidget* parent)
    : QWidget(parent), m_capture(std::move(capture)), m_fontSize(fontSize)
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
    m_logModeButton->setChecked(true);
    m_logModeButton->setFocusPolicy(Qt::StrongFocus);
    connect(m_logModeButton, &QPushButton::toggled, this, [this](bool on) { SetLogMode(on); });
    bar->addWidget(m_logModeButton);
    bar->addStretch(1);
    m_layout->addLayout(bar);
    connect(m_capture.get(), &ConsoleCapture::Completed, this, [this] { OnCaptureCompleted(); });
    ShowView(true);
}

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
        state.Encoding = TextEncodingKind::Utf8;
        state.FollowEnd = true;
        state.AutoRefresh = true;
        m_logView = new Logs::LogView(m_capture->Path(), TextEncodingKind::Utf8, state, std::nullopt, std::nullopt,
                                      m_capture.get());
        m_logView->SetFont(QString(), m_fontSize);
        view = m_logView;
    } else {
        m_textView = new ConsoleTextView(m_capture->Path(), m_fontSize, false, std::nullopt);
        view = m_textView;
    }
    m_layout->addWidget(view, 1);
    if (old) {
        const bool hadFocus = old->isAncestorOf(QApplication::focusWidget());
        old->hide();
        old->deleteLater();
        if (hadFocus)
            view->setFocus(Qt::OtherFocusReason);
    }
    const QString ended = EndMessage();
    if (!ended.isEmpty() && !m_capture->IsDisposed()) {
        if (m_logView)
            m_logView->ReportConsoleDisconnected(ended);
        else
            m_textView->ReportDisconnected(ended);
    }
}

void ConsoleTab::OnCaptureCompleted()
{
    if (m_capture->IsDisposed())
        return;
    const QString message = EndMessage();
    if (m_logView)
        m_logView->ReportConsoleDisconnected(message);
    if (m_textView)
        m_textView->ReportDisconnected(message);
}

QCoro::Task<> ConnectConsoleAsync(MainWindow& window)
{
    if (window.IsClosing() || window.IsClosed() || window.IsSwitchingWorkspace())
        co_return;
    if (!window.IsOpened()) {
        window.SetStatus(QStringLiteral("Дождитесь открытия рабочего пространства."));
        co_return;
    }
    QPointer<MainWindow> owner(&window);
    const std::optional<QString> answer = co_await window.PromptAsync(
        QStringLiteral("Подключиться к консоли"), QStringLiteral("Идентификатор процесса (PID):"), QString());
    if (!owner || !answer)
        co_return;
    const std::optional<std::int32_t> pid = ConsoleProcessId(*answer);
    if (!pid)
        Platform::ThrowError(Platform::ErrorKind::Argument,
                             QStringLiteral("Идентификатор процесса — целое положительное число."));
    const QString title = ConsoleProcessName(*pid) + QStringLiteral(" (%1)").arg(*pid);
    std::unique_ptr<ConsoleCapture> capture = co_await ConsoleCapture::ConnectAsync(*pid, title, owner->WindowToken());
    if (!owner || owner->IsClosing() || owner->IsClosed() || owner->IsSwitchingWorkspace())
        co_return;
    auto* view = new ConsoleTab(std::move(capture), owner->FontSize());
    MainWindow::WorkTab* tab = owner->AddTabTo(owner->ActiveGroup(), std::nullopt, false);
    // A console is never part of a session or a layout.
    tab->IsSpecial = true;
    tab->CustomTitle = title;
    tab->Item->SetContent(view);
    owner->UpdateTab(tab);
    owner->Select(tab);
}

} // namespace Velkaris::Demo::Tools
