/*
 * Runs a shell in a child process and shows it as a tab with a read-only output area and an input
 * field. Output goes from the two pipes through OnReadable and TakeOutput into m_pendingOutput,
 * which FlushOutput moves into the document in timed batches. Input and control keys join m_queue,
 * emptied in order by one SendPendingInputAsync at a time. m_sending marks that sender,
 * m_elevatedRunning a separate elevated command, m_ended a finished shell and m_disposed a tab
 * being torn down. The session ends once both pipes are closed and the process is reaped; Dispose
 * ends it earlier.
 */
#include "tools/ShellTab.h"

#include "platform/Errors.h"
#include "platform/ExecutablePath.h"
#include "platform/Pool.h"
#include "storage/RecentFileEntry.h"
#include "storage/StorageService.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/UndoStack.h"
#include "tools/ProcessTree.h"
#include "tools/TerminalHost.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"

#include <QCoroTimer>
#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextDocument>
#include <QElapsedTimer>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Velkaris::Demo::Tools {

using Platform::ErrorKind;

namespace {

// The read-eval loop PowerShell runs: a prompt whenever it waits for a line, each line run
// and its errors written as one line to standard error.
QString PowerShellScript()
{
    // Both directions are set to UTF-8 without a byte order mark, matching the decoders and
    // toUtf8() in this tab. A null line means that the input pipe was closed and ends the loop; a
    // blank line only brings a new prompt.
    const QStringList lines {
        QStringLiteral("[Console]::InputEncoding = [Text.UTF8Encoding]::new($false)"),
        QStringLiteral("[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)"),
        QStringLiteral("$OutputEncoding = [Console]::OutputEncoding"),
        QStringLiteral("$ProgressPreference = 'SilentlyContinue'"),
        QStringLiteral("while ($true) {"),
        QStringLiteral("    [Console]::Out.Write('PS ' + (Get-Location).Path + '> ')"),
        QStringLiteral("    $velKarisCommand = [Console]::In.ReadLine()"),
        QStringLiteral("    if ($null -eq $velKarisCommand) { break }"),
        QStringLiteral("    if ([string]::IsNullOrWhiteSpace($velKarisCommand)) { continue }"),
        QStringLiteral("    try { Invoke-Expression $velKarisCommand | Out-Default }"),
        QStringLiteral("    catch { [Console]::Error.WriteLine($_.ToString()) }"),
        QStringLiteral("}"),
    };
    return lines.join(QStringLiteral("\r\n"));
}

// Waits for a process that is no longer ours to watch, without blocking anyone: the host
// ends by itself once its input is closed; one that does not is asked to end (the host then
// ends its processes), and at last killed.
void ReapLater(pid_t pid)
{
    // The timer belongs to the application, because the tab that started it is usually being
    // destroyed.
    auto* timer = new QTimer(QCoreApplication::instance());
    auto started = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, pid, started] {
        const int elapsed = (*started += 50);
        // Zero means still running. The process id means it has been collected, and an error that
        // there is nothing to wait for; both end the watch.
        if (::waitpid(pid, nullptr, WNOHANG) != 0) {
            timer->deleteLater();
            return;
        }
        // The count grows in steps of 50, so it meets both values exactly, at ticks 60 and 120,
        // and each signal is sent once.
        if (elapsed == 3000)
            ::kill(pid, SIGTERM);
        else if (elapsed == 6000)
            ::kill(pid, SIGKILL);
    });
    timer->start(50);
}

bool IsBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

} // namespace

QString ShellTab::Title(ShellKind kind)
{
    return kind == ShellKind::PowerShell ? QStringLiteral("PowerShell") : QStringLiteral("Оболочка");
}

ShellTab::ShellTab(ShellKind kind, const QString& workingDirectory, double fontSize, StorageService* storage,
                   std::vector<QString> history, Options options, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_storage(storage), m_history(std::move(history)), m_options(std::move(options))
{
    setObjectName(QStringLiteral("ShellTab"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setVerticalSpacing(6);
    grid->setHorizontalSpacing(6);

    m_output = new TextEdit::TextEditor();
    m_output->setObjectName(QStringLiteral("ShellOutput"));
    m_output->setAccessibleName(QStringLiteral("Вывод терминала"));
    m_output->SetIsReadOnly(true);
    m_output->SetFontFamily(FocusTheme::ViewerFontFamily());
    m_output->SetFontSize(fontSize);
    // Lines stay as the shell wrote them: wrapping a quarter of a million characters anew
    // after every piece of a fast stream kept the window from painting in time.
    m_output->SetWordWrap(false);
    m_document = std::make_unique<TextEdit::TextDocument>();
    m_document->UndoStack().SetSizeLimit(0);
    m_output->SetDocument(m_document.get());
    // The output area takes the editor's colours from the live theme, and follows a switch.
    const auto applyColours = [this] {
        m_output->SetBackground(QBrush(FocusTheme::State().Editor.Color()));
        m_output->SetForeground(QBrush(FocusTheme::State().Text.Color()));
    };
    applyColours();
    connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, applyColours);
    grid->addWidget(m_output, 0, 0, 1, 4);

    m_input = new QPlainTextEdit();
    m_input->setObjectName(QStringLiteral("ShellInput"));
    m_input->setAccessibleName(QStringLiteral("Ввод терминала"));
    m_input->setPlaceholderText(QStringLiteral("Введите команды и нажмите Enter"));
    m_input->setMaximumHeight(120);
    m_input->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_input->setTabChangesFocus(true);
    m_input->setFont(FocusTheme::FontFromFamilies(FocusTheme::ViewerFontFamily(), fontSize));
    m_input->setFixedHeight(std::max(34, m_input->fontMetrics().height() * 2 + 12));
    m_input->installEventFilter(this);
    grid->addWidget(m_input, 1, 0);

    m_noHistory = new QPushButton(QStringLiteral("Без истории"));
    m_noHistory->setObjectName(QStringLiteral("ShellSendWithoutHistory"));
    m_noHistory->setToolTip(QStringLiteral("Отправить ответ или команду без записи в историю (Ctrl+Enter)"));
    StyleClasses::Add(m_noHistory, QStringLiteral("focus-quiet"));
    grid->addWidget(m_noHistory, 1, 1, Qt::AlignTop);

    m_elevated = new QPushButton(QStringLiteral("От администратора"));
    m_elevated->setObjectName(QStringLiteral("ShellRunElevated"));
    // Without the elevator the button stays off and says what to install.
    m_elevatorAvailable = ElevatedShellCommand::ElevatorAvailable(m_options.Elevation);
    m_elevated->setToolTip(m_elevatorAvailable
                               ? QStringLiteral("Выполнить одну команду в отдельном процессе с подтверждением polkit")
                               : ElevatedShellCommand::MissingElevatorText);
    m_elevated->setEnabled(false);
    StyleClasses::Add(m_elevated, QStringLiteral("focus-quiet"));
    grid->addWidget(m_elevated, 1, 2, Qt::AlignTop);

    m_interrupt = new QPushButton(QStringLiteral("Прервать"));
    m_interrupt->setObjectName(QStringLiteral("ShellInterrupt"));
    m_interrupt->setToolTip(QStringLiteral("Прервать выполняемую команду (Ctrl+C)"));
    StyleClasses::Add(m_interrupt, QStringLiteral("focus-quiet"));
    grid->addWidget(m_interrupt, 1, 3, Qt::AlignTop);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    setFocusProxy(m_input);

    // The buffer needs its size before the first read: read() into an empty buffer returns 0,
    // which OnReadable takes for the end of the stream.
    m_readBuffer.resize(ReadPieceBytes);
    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setTimerType(Qt::PreciseTimer);
    connect(m_flushTimer, &QTimer::timeout, this, [this] { FlushOutput(); });

    Start(workingDirectory);

    connect(m_input, &QPlainTextEdit::textChanged, this, [this] { UpdateInputButtons(); });
    connect(m_noHistory, &QPushButton::clicked, this, [this] {
        SubmitInput(false);
        m_input->setFocus(Qt::OtherFocusReason);
    });
    // The elevated command takes its text from the input field directly and does not pass through
    // the queue.
    connect(m_elevated, &QPushButton::clicked, this, [this] { RunElevated(); });
    connect(m_interrupt, &QPushButton::clicked, this, [this] {
        SendKey(TerminalHost::TerminalKey::Interrupt);
        m_input->setFocus(Qt::OtherFocusReason);
    });
    // The output area's keys arrive at the widget at the end of its focus chain.
    QWidget* outputKeys = m_output;
    while (outputKeys->focusProxy())
        outputKeys = outputKeys->focusProxy();
    outputKeys->installEventFilter(this);
    UpdateInputButtons();
}

// The document is a member and would be destroyed before QWidget's destructor deletes the child
// widgets, so without the explicit delete the editor would be left showing a dead document.
ShellTab::~ShellTab()
{
    Dispose();
    // The editor goes before the document it shows.
    delete m_output;
}

// Fills m_pid, m_stdin, the stream descriptors, decoders and notifiers, or throws when no shell
// could be started. Output begins to arrive with the next turn of the event loop.
void ShellTab::Start(const QString& workingDirectory)
{
    QByteArray program;
    QList<QByteArray> arguments;
    if (m_kind == ShellKind::PowerShell) {
        const QString pwsh = QStandardPaths::findExecutable(QStringLiteral("pwsh"));
        if (pwsh.isEmpty())
            Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Не удалось запустить оболочку."));
        const QString script = PowerShellScript();
        // -EncodedCommand takes Base64 of UTF-16 text. The size is counted in 16-bit units, hence
        // twice as many bytes. Passed this way, the script's quotes and line breaks need no
        // escaping.
        const QByteArray utf16(reinterpret_cast<const char*>(script.utf16()), script.size() * 2);
        program = pwsh.toLocal8Bit();
        arguments = {"-NoLogo", "-NoProfile", "-OutputFormat", "Text", "-EncodedCommand", utf16.toBase64()};
    } else {
        // Unless the options name another program, the application starts its own executable again
        // with the terminal host's switch.
        const std::optional<QString> host = m_options.HostProgram ? m_options.HostProgram : Platform::ExecutablePath();
        if (!host)
            Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Путь Velkaris недоступен."));
        program = host->toLocal8Bit();
        arguments = {TerminalHost::Switch, QByteArray::number(TerminalHost::Utf8CodePage)};
    }
    // Close-on-exec keeps these descriptors out of other programs started by the application. A
    // stray copy of the input's write end would keep the shell from seeing its end of input. The
    // copies made by dup2 below do not carry the flag, so the shell gets its three streams.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("pipe"));
    // The array only points into program and arguments, so neither may change or go away before
    // the spawn returns.
    std::vector<char*> argv {program.data()};
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const QByteArray folder = workingDirectory.toLocal8Bit();
    // An empty folder leaves the shell in the application's own working directory.
    if (!folder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the tab's end can find the whole group, and no terminal signal of
    // ours reaches it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // The error comes back as the return value, not in errno. The child's pipe ends are closed
    // right after in any case: if we kept the write ends of the output pipes, reading would never
    // reach their end.
    const int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (failed != 0) {
        for (int fd : {in[1], out[0], err[0]})
            ::close(fd);
        Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Не удалось запустить оболочку."));
    }
    // As leader of a new session the child also leads a process group with the same number, which
    // kill(-m_pid) in SendKeyToShellAsync relies on.
    m_pid = pid;
    // Non-blocking, so that a shell that does not read cannot freeze the window; WriteToShellAsync
    // waits and tries again.
    m_stdin = in[1];
    ::fcntl(m_stdin, F_SETFL, O_NONBLOCK);
    m_streams[0] = out[0];
    m_streams[1] = err[0];
    // A fast stream fills a bigger pipe between two turns of the event loop rather than
    // stopping its writer every 64 KiB (the system may refuse: the default size stays).
    ::fcntl(m_streams[0], F_SETPIPE_SZ, 1 << 20);
    // Only our ends become non-blocking. The two ends of a pipe have separate flags, so the shell
    // still writes to ordinary blocking streams.
    for (int stream = 0; stream < 2; ++stream) {
        ::fcntl(m_streams[stream], F_SETFL, O_NONBLOCK);
        // A decoder per stream keeps the start of a character split between two reads. If "П" (D0
        // 9F) arrives as D0 and later 9F, it still comes out whole, and error text cannot land
        // between its bytes.
        m_decoders[stream] = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
        m_notifiers[stream] = new QSocketNotifier(m_streams[stream], QSocketNotifier::Read, this);
        connect(m_notifiers[stream], &QSocketNotifier::activated, this, [this, stream] { OnReadable(stream); });
    }
}

void ShellTab::OnReadable(int stream)
{
    if (m_disposed || m_streams[stream] < 0)
        return;
    // What the pipe holds now is taken in one go, up to a bounded amount and time per turn of
    // the event loop; the output area gets it at the next frame, as one change however many
    // pieces arrived.
    QElapsedTimer reading;
    reading.start();
    std::size_t taken = 0;
    for (;;) {
        const ssize_t length = ::read(m_streams[stream], m_readBuffer.data(), m_readBuffer.size());
        if (length > 0) {
            taken += std::size_t(length);
            TakeOutput(m_decoders[stream]->decode(QByteArrayView(m_readBuffer.data(), length)));
            // What is left in the pipe raises the notifier again in the next turn, so stopping
            // here loses nothing and lets the window paint and take keys.
            if (taken >= MaxReadPerTurn || reading.elapsed() >= MaxReadMsPerTurn)
                break;
            continue;
        }
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0 && errno == EAGAIN)
            break;
        if (length < 0)
            AppendNotice(QStringLiteral("Ошибка сеанса. ") + QString::fromLocal8Bit(std::strerror(errno)));
        OnStreamEnded(stream);
        return;
    }
    ScheduleOutputFlush();
}

void ShellTab::TakeOutput(const QString& text)
{
    if (text.isEmpty())
        return;
    // The document gets plain "\n" line ends, and a lone "\r" also starts a new line. Text without
    // "\r" is added without making a copy to edit.
    if (text.contains(u'\r')) {
        QString piece = text;
        piece.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        piece.replace(u'\r', u'\n');
        m_pendingOutput += piece;
    } else {
        m_pendingOutput += text;
    }
    // More than the area keeps is waiting: what would only pass through it is dropped now
    // (the area will be emptied before the rest goes in).
    if (m_pendingOutput.size() > 2 * qsizetype(OutputLimit)) {
        // With a limit of 100 and 250 characters waiting, the excess is 150. If the last line end
        // before that point is at 140, the first 141 go and 109 stay. The 100 kept at the least
        // push out all the document holds, hence the replace mark. Without a line end there
        // nothing is dropped yet.
        const qsizetype excess = m_pendingOutput.size() - OutputLimit;
        const qsizetype lineEnd = m_pendingOutput.lastIndexOf(u'\n', excess - 1);
        if (lineEnd >= 0) {
            m_pendingOutput.remove(0, lineEnd + 1);
            m_replaceOutput = true;
        }
    }
}

void ShellTab::ScheduleOutputFlush()
{
    if (m_pendingOutput.isEmpty() || m_flushTimer->isActive())
        return;
    // The first flush comes without delay. Later ones wait for the rest of the frame: if FrameMs
    // were 16 and the last flush 10 ms ago, the timer would get 6. A timer already running is left
    // alone, so steady output cannot keep putting the flush off.
    const qint64 since = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : FrameMs;
    m_flushTimer->start(int(std::clamp<qint64>(FrameMs - since, 0, FrameMs)));
}

void ShellTab::FlushOutput()
{
    // A direct call from Append makes a waiting timer needless, and the clock restarts so that the
    // next batch keeps its distance from this one.
    m_flushTimer->stop();
    m_sinceFlush.start();
    if (m_disposed || (m_pendingOutput.isEmpty() && !m_replaceOutput))
        return;
    QString text = std::exchange(m_pendingOutput, {});
    TextEdit::TextDocument* document = m_output->Document();
    int documentLength = document->TextLength();
    if (std::exchange(m_replaceOutput, false) && documentLength > 0) {
        document->Remove(0, documentLength);
        documentLength = 0;
    }
    // The area keeps at least the limit, cut at a line start: the start of the line holding
    // the first character beyond the limit (one line longer than the limit is cut by the
    // excess). The cut is found in the text before anything is inserted, so text that would
    // be removed again never goes in.
    const qint64 total = qint64(documentLength) + text.size();
    // The cut counts characters from the start of the document with the new text joined on. With a
    // limit of 100, a document of 80 and a text of 50, the excess is 30; if the line holding
    // offset 30 starts at 24, the cut is 24 and 106 characters stay.
    qint64 cut = 0;
    if (total > OutputLimit) {
        const qint64 excess = total - OutputLimit;
        qint64 lineStart = -1;
        if (excess > documentLength) {
            // Here the whole document lies before the excess. With 80 in the document, 250 in the
            // text and a limit of 100, the excess is 230 and the search runs back from 149 in the
            // text. A line end at 140 gives the cut 221, so 109 characters stay.
            const qsizetype lineEnd = text.lastIndexOf(u'\n', qsizetype(excess - documentLength - 1));
            if (lineEnd >= 0)
                lineStart = documentLength + lineEnd + 1;
        }
        if (lineStart < 0 && documentLength > 0) {
            const TextEdit::DocumentLine line = document->GetLineByOffset(int(std::min<qint64>(excess, documentLength)));
            if (line.LineNumber() > 1)
                lineStart = line.Offset();
        }
        cut = lineStart >= 0 ? lineStart : excess;
    }
    // When the cut reaches the end of the document, the old text goes as a whole and the rest of
    // the cut comes off the new text before it is inserted.
    if (cut >= documentLength) {
        if (documentLength > 0)
            document->Remove(0, documentLength);
        text.remove(0, qsizetype(cut - documentLength));
        if (!text.isEmpty())
            document->Insert(0, text);
    } else {
        if (cut > 0)
            document->Remove(0, int(cut));
        if (!text.isEmpty())
            document->Insert(document->TextLength(), text);
    }
    TextEdit::Caret& caret = m_output->TextArea()->Caret();
    // The caret is put at the end so that the area follows the output.
    caret.SetOffset(document->TextLength());
    caret.BringCaretToView(0);
}

void ShellTab::OnStreamEnded(int stream)
{
    delete m_notifiers[stream];
    m_notifiers[stream] = nullptr;
    ::close(m_streams[stream]);
    m_streams[stream] = -1;
    // The shell may close one stream and go on with the other, so the session counts as ending
    // only when both are gone.
    if (m_streams[0] >= 0 || m_streams[1] >= 0)
        return;
    // Both streams have ended: the process is ending too.
    m_reapTimer = new QTimer(this);
    connect(m_reapTimer, &QTimer::timeout, this, [this] {
        int status = 0;
        if (m_pid <= 0) {
            m_reapTimer->stop();
            return;
        }
        // Closed pipes do not mean that the process has exited, so it is polled without blocking
        // until its status can be collected.
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return;
        m_reapTimer->stop();
        // The number is free for other processes once the child is reaped. Clearing it keeps
        // Dispose and SendKeyToShellAsync from signalling a stranger.
        m_pid = -1;
        // A process ended by a signal is shown the way shells do it: SIGKILL, number 9, gives 137.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        AppendNotice(QStringLiteral("Сеанс завершён · код ") + QString::number(code));
        FinishSession();
    });
    m_reapTimer->start(5);
}

void ShellTab::FinishSession()
{
    m_ended = true;
    if (m_stdin >= 0)
        ::close(m_stdin);
    m_stdin = -1;
    if (m_disposed)
        return;
    m_input->setEnabled(false);
    UpdateInputButtons();
    // Sent last, when the input is closed and the buttons are off, so listeners meet the final
    // state.
    Q_EMIT Ended();
}

void ShellTab::Append(const QString& text)
{
    if (m_disposed || text.isEmpty())
        return;
    // The text goes behind output that is still waiting, and the flush shows both at once. The
    // order of arrival is kept and an echo is on screen before the shell can answer it.
    TakeOutput(text);
    FlushOutput();
}

void ShellTab::AppendNotice(const QString& message)
{
    if (m_disposed)
        return;
    // Only the last character tells whether the output stands at a line start.
    const TextEdit::TextDocument* document = m_output->Document();
    // Waiting output comes after the document's text, so its last character decides when there is
    // any. After a prompt such as "$ " the notice starts on a new line; in an empty area it needs
    // none.
    QChar last;
    if (!m_pendingOutput.isEmpty())
        last = m_pendingOutput.back();
    else if (document->TextLength() > 0)
        last = document->GetCharAt(document->TextLength() - 1);
    QString notice;
    if (!last.isNull() && last != u'\n')
        notice += u'\n';
    notice += QStringLiteral("[Терминал] ") + message + u'\n';
    Append(notice);
}

void ShellTab::UpdateInputButtons()
{
    if (m_disposed)
        return;
    const bool canSend = !m_ended && !m_elevatedRunning;
    m_noHistory->setEnabled(canSend);
    m_interrupt->setEnabled(!m_ended);
    const QString text = m_input->toPlainText();
    // Only a single non-blank line can be run elevated, and not while queued input is still on its
    // way. RunElevated tests the same conditions again, except for the elevator.
    m_elevated->setEnabled(m_elevatorAvailable && canSend && !m_sending && !IsBlank(text) && !text.contains(u'\n')
                           && !text.contains(u'\r'));
}

std::optional<TerminalHost::TerminalKey> ShellTab::TerminalKeyOf(QObject* watched, const QKeyEvent& key) const
{
    using TerminalHost::TerminalKey;
    // Exactly Ctrl counts, with the keypad flag ignored, so Ctrl+Shift+C is left to others.
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier)
        return std::nullopt;
    if (watched == m_input) {
        // With text selected in the input, Ctrl+C falls through and copies as usual. Ctrl+D means
        // end of input only while the field is empty.
        if (key.key() == Qt::Key_C && !m_input->textCursor().hasSelection())
            return TerminalKey::Interrupt;
        if (key.key() == Qt::Key_D && m_input->document()->isEmpty())
            return TerminalKey::EndOfInput;
    } else if (key.key() == Qt::Key_C) {
        // The output area copies what is selected in it; with nothing selected the key
        // interrupts.
        const auto& selection = m_output->TextArea()->Selection();
        if (!selection || selection->IsEmpty())
            return TerminalKey::Interrupt;
        return std::nullopt;
    }
    if (key.key() == Qt::Key_Backslash)
        return TerminalKey::Quit;
    return std::nullopt;
}

bool ShellTab::eventFilter(QObject* watched, QEvent* event)
{
    const bool keyEvent = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (!keyEvent || (watched != m_input && !(m_output && m_output->isAncestorOf(qobject_cast<QWidget*>(watched)))))
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (const std::optional<TerminalHost::TerminalKey> terminalKey = TerminalKeyOf(watched, *key)) {
        // The terminal's keys are the tab's, before any shortcut of the window.
        if (event->type() == QEvent::ShortcutOverride) {
            // Accepting the override makes Qt deliver the key as an ordinary press instead of
            // firing a shortcut. The press then comes through this filter again and is sent below.
            event->accept();
            return true;
        }
        SendKey(*terminalKey);
        return true;
    }
    if (watched != m_input || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool multiLine = m_input->toPlainText().contains(u'\n');
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        // Plain arrows recall commands only while the input has one line; in longer text they move
        // the caret and Ctrl is needed for recalling.
        const bool recall = modifiers == Qt::ControlModifier || (modifiers == Qt::NoModifier && !multiLine);
        // No recall while sending, because SendPendingInputAsync may replace m_history then and a
        // position would point at a different command.
        if (recall && !m_sending && !m_history.empty()) {
            RecallCommand(key->key() == Qt::Key_Up ? 1 : -1);
            return true;
        }
        return false;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (modifiers == Qt::NoModifier) {
            SubmitInput(true);
            return true;
        }
        if (modifiers == Qt::ControlModifier) {
            SubmitInput(false);
            return true;
        }
        if (modifiers == Qt::ShiftModifier) {
            m_input->insertPlainText(QStringLiteral("\n"));
            return true;
        }
    }
    return false;
}

void ShellTab::RecallCommand(int step)
{
    // Position -1 is the text being typed and 0 the first entry. With three entries, Up goes 0, 1,
    // 2 and stays at 2; Down from 0 returns to -1 and brings the typed text back.
    const int position = std::clamp(m_historyPosition + step, -1, int(m_history.size()) - 1);
    if (position == m_historyPosition)
        return;
    // Saved only when leaving the typed text. Changes made to a recalled command are not kept when
    // stepping on.
    if (m_historyPosition == -1)
        m_unsentText = m_input->toPlainText();
    m_historyPosition = position;
    m_input->setPlainText(position == -1 ? m_unsentText : m_history[std::size_t(position)]);
    m_input->moveCursor(QTextCursor::End);
}

void ShellTab::SubmitInput(bool record)
{
    if (m_elevatedRunning || m_ended || m_disposed)
        return;
    QString text = m_input->toPlainText();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    m_queue.push_back({text, record});
    m_input->clear();
    m_historyPosition = -1;
    m_unsentText.clear();
    // The coroutine runs at once up to its first wait and sets m_sending there, so a second sender
    // cannot start. Dropping the task object does not stop it. A sender already at work will find
    // the new item in the queue.
    if (!m_sending) {
        QCoro::Task<> sending = SendPendingInputAsync();
        Q_UNUSED(sending);
    }
}

void ShellTab::SendKey(TerminalHost::TerminalKey key)
{
    if (m_ended || m_disposed)
        return;
    // Keys wait in the same queue as text, so Ctrl+C reaches the shell after the lines sent before
    // it.
    m_queue.push_back({QString(), false, key});
    if (!m_sending) {
        QCoro::Task<> sending = SendPendingInputAsync();
        Q_UNUSED(sending);
    }
}

QCoro::Task<> ShellTab::SendKeyToShellAsync(TerminalHost::TerminalKey key)
{
    using TerminalHost::TerminalKey;
    // What a terminal echoes for the key.
    if (key == TerminalKey::Interrupt)
        Append(QStringLiteral("^C"));
    else if (key == TerminalKey::Quit)
        Append(QStringLiteral("^\\"));
    if (m_kind != ShellKind::PowerShell) {
        // The terminal host gets the key as bytes in the same pipe as the text, which keeps them
        // in order.
        const std::string request = TerminalHost::KeyRequest(key);
        co_await WriteToShellAsync(QByteArray(request.data(), qsizetype(request.size())));
        co_return;
    }
    // PowerShell reads a pipe, not a terminal: the signals go to its process group, and the
    // end of input is the pipe's end.
    if (key == TerminalKey::EndOfInput) {
        if (m_stdin >= 0)
            ::close(m_stdin);
        m_stdin = -1;
    } else if (m_pid > 0) {
        ::kill(-m_pid, key == TerminalKey::Interrupt ? SIGINT : SIGQUIT);
    }
}

QCoro::Task<> ShellTab::SendPendingInputAsync()
{
    // The tab can be destroyed during each wait below, so self is tested before any member is
    // touched again.
    QPointer<ShellTab> self(this);
    m_sending = true;
    UpdateInputButtons();
    try {
        while (!m_disposed && !m_ended && !m_queue.empty()) {
            const PendingInput item = m_queue.front();
            m_queue.pop_front();
            if (item.Key) {
                co_await SendKeyToShellAsync(*item.Key);
                if (!self)
                    co_return;
                continue;
            }
            // Without a storage nothing is recorded. Blank lines, commands over the length limit
            // and input sent with "Без истории" are still sent, only not remembered.
            if (item.Record && item.Text.size() <= ShellHistoryStore::CommandMaxLength && !IsBlank(item.Text)
                && m_storage) {
                // The worker gets its own copies and does not reach into the tab, which may be
                // gone before it finishes.
                StorageService* storage = m_storage;
                const ShellKind kind = m_kind;
                const std::stop_token token = m_cancellation.get_token();
                const QString command = item.Text;
                try {
                    auto record = [storage, kind, command, token] {
                        return storage->ShellHistories().Record(kind, command, token);
                    };
                    std::vector<QString> history = co_await Platform::RunOnPool(record);
                    if (self)
                        m_history = std::move(history);
                } catch (const Platform::Error& error) {
                    // Trouble with the history file brings a notice and the command is still sent.
                    // Errors of other kinds go to the outer handler and end the sending.
                    if (!error.IsInputOutput() && error.Kind() != ErrorKind::AccessDenied && error.Kind() != ErrorKind::Json)
                        throw;
                    if (self)
                        AppendNotice(QStringLiteral("Не удалось сохранить историю терминала. ") + error.Message());
                }
            }
            if (!self || m_disposed)
                co_return;
            // The shell may have ended while the history was being written.
            if (m_ended) {
                AppendNotice(QStringLiteral("Сеанс завершился до отправки ввода."));
                break;
            }
            // The terminal would cut a longer line: it is not sent at all.
            bool tooLong = false;
            // The length is counted in UTF-8 bytes, not characters: 2048 Cyrillic letters already
            // make 4096 bytes. One line that is too long holds back the whole item, so a block of
            // several lines is not run in part.
            for (const QString& line : item.Text.split(u'\n'))
                tooLong = tooLong || line.toUtf8().size() > MaxLineBytes;
            if (tooLong) {
                AppendNotice(QStringLiteral("Строка длиннее 4095 байт не отправлена."));
                continue;
            }
            // The last line needs a line end to be run, so "ls" goes out as "ls\r\n"; text already
            // ending in one is sent as it is.
            const QString sent = item.Text.endsWith(u'\n') ? item.Text : item.Text + QStringLiteral("\r\n");
            // Input sent without history may be an answer such as a password, so only a line break
            // is echoed for it.
            Append(item.Record ? sent : QStringLiteral("\r\n"));
            co_await WriteToShellAsync(sent.toUtf8());
            if (!self)
                co_return;
        }
    } catch (const Platform::Error& error) {
        if (self && !m_disposed)
            AppendNotice(QStringLiteral("Не удалось отправить команду. ") + error.Message());
    }
    if (!self)
        co_return;
    if (!m_disposed && !m_queue.empty())
        AppendNotice(QStringLiteral("Не удалось отправить оставшийся ввод."));
    // Reached after errors too. Leftover items are dropped, after the notice above, so that they
    // do not run unexpectedly with the next command; clearing m_sending lets a new sender start.
    m_queue.clear();
    m_sending = false;
    if (!m_disposed)
        UpdateInputButtons();
}

// Takes the bytes by value because they must outlive the waits. It returns quietly when the tab is
// gone, so callers have to test the tab themselves.
QCoro::Task<> ShellTab::WriteToShellAsync(QByteArray bytes)
{
    QPointer<ShellTab> self(this);
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (!self || m_disposed)
            co_return;
        // Tested in each round, since the input may be closed during a wait. The exception ends
        // the sender's loop.
        if (m_stdin < 0)
            Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Оболочка завершила работу."));
        const ssize_t written = ::write(m_stdin, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (written > 0) {
            done += written;
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            Platform::ThrowErrno(errno, QStringLiteral("write"));
        // The shell is busy: its input waits in the pipe.
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
}

void ShellTab::RunElevated()
{
    const QString command = m_input->toPlainText();
    if (m_disposed || m_sending || m_elevatedRunning || m_ended || IsBlank(command) || command.contains(u'\n')
        || command.contains(u'\r'))
        return;
    QCoro::Task<> running = RunElevatedAsync(command);
    Q_UNUSED(running);
}

QCoro::Task<> ShellTab::RunElevatedAsync(QString command)
{
    QPointer<ShellTab> self(this);
    m_elevatedRunning = true;
    m_input->setEnabled(false);
    UpdateInputButtons();
    Append(QStringLiteral("\r\n[Администратор] ") + command + QStringLiteral("\r\n"));
    try {
        // The sink holds a weak pointer, so output arriving after the tab is gone is dropped.
        ElevatedShellCommand::OutputSink sink = [self](QString chunk) -> QCoro::Task<> {
            if (self)
                self->Append(chunk);
            co_return;
        };
        const std::optional<int> code = co_await ElevatedShellCommand::RunAsync(
            m_kind, command, sink, m_cancellation.get_token(), m_options.Elevation);
        if (self && !m_disposed) {
            // No exit code means that the start was declined. The command then stays in the input
            // field for another try, as it does after an error; it is cleared only once it has
            // run.
            if (!code) {
                AppendNotice(QStringLiteral("Запуск от имени администратора отменён."));
            } else {
                m_input->clear();
                AppendNotice(QStringLiteral("Команда от администратора завершена · код ") + QString::number(*code));
            }
        }
    } catch (const Platform::Error& error) {
        if (self && !m_disposed)
            AppendNotice(QStringLiteral("Ошибка запуска от имени администратора. ") + error.Message());
    }
    if (!self)
        co_return;
    m_elevatedRunning = false;
    if (!m_disposed) {
        // The shell itself may have ended while the elevated command ran, and then the input stays
        // off.
        m_input->setEnabled(!m_ended);
        UpdateInputButtons();
    }
}

// May be called before the destructor, which calls it again without effect. m_disposed is set
// first, so coroutines and handlers that wake up later leave the widgets alone.
void ShellTab::Dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_queue.clear();
    // From here on ReapLater alone waits for the process.
    if (m_reapTimer)
        m_reapTimer->stop();
    m_cancellation.request_stop();
    for (int stream = 0; stream < 2; ++stream) {
        // The notifier goes before its descriptor is closed, so it never watches a number that the
        // system may hand out again.
        delete m_notifiers[stream];
        m_notifiers[stream] = nullptr;
        if (m_streams[stream] >= 0)
            ::close(m_streams[stream]);
        m_streams[stream] = -1;
    }
    // Closing the host's input ends it, and with it every process below it.
    if (m_stdin >= 0)
        ::close(m_stdin);
    m_stdin = -1;
    if (m_pid > 0) {
        if (m_kind == ShellKind::PowerShell) {
            // The descendants go first: once the shell is dead, its children get another parent
            // and can no longer be found through its id.
            ProcessTree::KillDescendants(m_pid);
            ::kill(m_pid, SIGKILL);
        }
        // A process already reaped has left m_pid at -1 and does not come here.
        ReapLater(m_pid);
        m_pid = -1;
    }
}

} // namespace Velkaris::Demo::Tools
