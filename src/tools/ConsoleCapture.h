#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace Velkaris::Demo::Tools {

// How a capture starts its worker and where its file goes (tests change them).
struct ConsoleCaptureOptions
{
    // The executable with the worker mode; this program by default.
    std::optional<QString> Program;
    // Arguments before the worker's switch (tests run a scripted worker).
    QStringList LeadingArguments;
    std::int64_t ByteLimit = 268'435'456;
    int TimeoutMs = 10'000;
    // Where the file is made; the temporary folder by default.
    QString Folder;
};

// A console followed as a growing file: the capture worker (this program's own
// "--read-console-buffer <pid>" mode, a child process) reads the screen of the terminal the
// process runs on and writes the new rows as frames; the capture joins rows the terminal
// wrapped, starts a new line where a log record starts, and appends the text to a private
// temporary file ("velkaris-console-<32 hex>.log", mode 0600, created new) that a log view
// or a ConsoleTextView follows. The file goes when the capture is disposed.
//
// Frames: a line with a row count, then that many lines, each a row's text followed by
// U+0000 when the row may go on in the next; every line ends with CR LF. Any other first
// line is the worker's own error text.
class ConsoleCapture : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* WorkerSwitch = "--read-console-buffer";
    static constexpr std::int64_t CaptureByteLimit = 268'435'456;
    static constexpr int WorkerStopGraceMs = 2'000;

    using Options = ConsoleCaptureOptions;

    // Starts the worker for the process and returns once its first frame is in the file.
    // Fails (the capture disposed) with the worker's own message, a time-out after 10 s, or a
    // cancellation of `token`.
    static QCoro::Task<std::unique_ptr<ConsoleCapture>> ConnectAsync(std::int32_t processId, QString title,
                                                                     std::stop_token token, Options options = {});

    // The worker mode: nothing unless the first argument is the switch; otherwise its exit
    // code (1 without output for bad arguments).
    static std::optional<int> TryRunWorker(const QStringList& arguments);

    // Removes capture files of this user in the folder (the temporary folder by default) that
    // no capture holds any more (left by a crash); the number removed.
    static int RemoveAbandonedFiles(const QString& folder = {});

    ~ConsoleCapture() override;

    const QString& Path() const { return m_path; }
    const QString& Title() const { return m_title; }
    bool IsDisposed() const { return m_disposed; }
    // The worker has ended; CompletionError() says how.
    bool IsEnded() const { return m_ended; }
    // The message that ended the capture, none for a normal end.
    const std::optional<QString>& CompletionError() const { return m_completionError; }

    // Stops the worker and, once it has ended, deletes the file; never blocks. Only the
    // first call acts.
    void Dispose();

Q_SIGNALS:
    // The worker has ended (IsEnded is set).
    void Completed();
    void FirstFrameSettled();

private:
    struct Pump;

    ConsoleCapture(QString title, Options options);
    void Start(std::int32_t processId);
    void SettleFirstFrame(int kind, const QString& message);
    void Complete(const std::optional<QString>& error);

    QString m_title;
    QString m_path;
    Options m_options;
    std::shared_ptr<Pump> m_pump;
    bool m_disposed = false;
    bool m_ended = false;
    std::optional<QString> m_completionError;
    // -1 while waiting; otherwise 0 for a first frame, or the failing error's kind + 1.
    int m_firstFrameKind = -1;
    QString m_firstFrameMessage;
};

} // namespace Velkaris::Demo::Tools
