#pragma once

#include "tools/ElevatedShellCommand.h"
#include "tools/TerminalHost.h"

#include <QCoroTask>
#include <QPointer>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QKeyEvent;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;
class QStringDecoder;
class QTimer;

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
}

namespace Velkaris::Demo {

class StorageService;
enum class ShellKind : std::int32_t;

namespace Tools {

// The content of a terminal tab: the shell's text in a read-only output area and an input
// box below it. Enter sends the box's text and records it in the shell's history; Ctrl+Enter
// ("Без истории") sends it unrecorded and unechoed (an answer to a prompt); "От
// администратора" runs the one-line command once through the elevator. Ctrl+C (unless text is
// selected to copy), Ctrl+D in an empty box and Ctrl+\ reach the shell's terminal as its
// interrupt, end-of-input and quit characters; "Прервать" interrupts too. Kind 0 runs the
// user's shell through this program's terminal host (TerminalHost); kind 1 runs pwsh. The
// shell and every process it started end with the tab.
class ShellTab : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        // The executable holding the terminal host's worker mode; this program by default.
        std::optional<QString> HostProgram;
        ElevatedShellCommand::Launch Elevation;
    };

    // Starts the shell in the folder; "Не удалось запустить оболочку." or "Путь Velkaris
    // недоступен." (or the system's error) when it cannot start.
    ShellTab(ShellKind kind, const QString& workingDirectory, double fontSize, StorageService* storage,
             std::vector<QString> history, Options options = {}, QWidget* parent = nullptr);
    ~ShellTab() override;

    // The tab's title for the kind ("Оболочка", "PowerShell").
    static QString Title(ShellKind kind);

    // Ends the tab: the shell and its processes are ended; nothing is shown afterwards.
    void Dispose();

    QPlainTextEdit* InputBox() const { return m_input; }
    TextEdit::TextEditor* Output() const { return m_output; }
    const std::vector<QString>& History() const { return m_history; }
    bool IsEnded() const { return m_ended; }

    // The output keeps at least this many characters, cut at a line start.
    static constexpr int OutputLimit = 250'000;
    // The tty's canonical limit: a longer line is not sent.
    static constexpr int MaxLineBytes = 4095;

    void SubmitInput(bool record);
    // Sends the key after what is already queued; the interrupt and quit show as "^C", "^\".
    void SendKey(TerminalHost::TerminalKey key);
    void RunElevated();
    void Append(const QString& text);
    void AppendNotice(const QString& message);

Q_SIGNALS:
    // The shell has ended (after its notice).
    void Ended();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PendingInput
    {
        QString Text;
        bool Record;
        // A key instead of text.
        std::optional<TerminalHost::TerminalKey> Key = std::nullopt;
    };

    // The key a key press in the input box or the output area stands for, if any.
    std::optional<TerminalHost::TerminalKey> TerminalKeyOf(QObject* watched, const QKeyEvent& key) const;
    QCoro::Task<> SendKeyToShellAsync(TerminalHost::TerminalKey key);

    void Start(const QString& workingDirectory);
    void OnReadable(int stream);
    // Output waits here until the next frame (ScheduleOutputFlush) or the next Append.
    void TakeOutput(const QString& text);
    void ScheduleOutputFlush();
    void FlushOutput();
    void OnStreamEnded(int stream);
    void FinishSession();
    void RecallCommand(int step);
    void UpdateInputButtons();
    QCoro::Task<> SendPendingInputAsync();
    QCoro::Task<> WriteToShellAsync(QByteArray data);
    QCoro::Task<> RunElevatedAsync(QString command);

    ShellKind m_kind;
    StorageService* m_storage;
    std::vector<QString> m_history;
    Options m_options;
    std::unique_ptr<TextEdit::TextDocument> m_document;
    TextEdit::TextEditor* m_output = nullptr;
    QPlainTextEdit* m_input = nullptr;
    QPushButton* m_noHistory = nullptr;
    QPushButton* m_elevated = nullptr;
    QPushButton* m_interrupt = nullptr;
    std::stop_source m_cancellation;
    std::deque<PendingInput> m_queue;
    int m_historyPosition = -1;
    QString m_unsentText;
    bool m_sending = false;
    bool m_elevatedRunning = false;
    bool m_ended = false;
    bool m_disposed = false;
    bool m_elevatorAvailable = false;

    // The shell's process and its pipes.
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_streams[2] = {-1, -1};
    QSocketNotifier* m_notifiers[2] = {nullptr, nullptr};
    std::unique_ptr<QStringDecoder> m_decoders[2];
    QTimer* m_reapTimer = nullptr;
    std::vector<char> m_readBuffer;
    // Output read but not yet in the area, and whether the area is to be emptied first.
    QString m_pendingOutput;
    bool m_replaceOutput = false;
    QTimer* m_flushTimer = nullptr;
    QElapsedTimer m_sinceFlush;

    static constexpr std::size_t ReadPieceBytes = 256 * 1024;
    static constexpr std::size_t MaxReadPerTurn = 4 * 1024 * 1024;
    static constexpr qint64 MaxReadMsPerTurn = 8;
    static constexpr qint64 FrameMs = 16;
};

} // namespace Tools
} // namespace Velkaris::Demo
