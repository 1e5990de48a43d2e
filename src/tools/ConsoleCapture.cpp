/*
 * Starts a worker process for a given process id and copies the frames of rows it prints into a
 * private log file. A detached thread launches the worker, parses its output and writes the file,
 * then posts results to the application object's thread, where the first settled result decides
 * whether ConnectAsync returns the capture or throws. Thread and capture share a Pump, and the
 * file is deleted once both are finished with it. Dispose signals the thread without waiting for
 * it. RemoveAbandonedFiles deletes leftover files whose lock nobody holds.
 */
#include "tools/ConsoleCapture.h"

#include "logs/engine/LogLevels.h"
#include "platform/Errors.h"
#include "platform/ExecutablePath.h"

#include <QCoroSignal>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

// Handed to posix_spawn as it is, so the worker gets this process's environment.
extern char** environ;

namespace Velkaris::Demo::Tools {

namespace {

const QString CaptureFilePrefix = QStringLiteral("velkaris-console-");

// A line longer than any screen row can only be a broken stream.
constexpr std::size_t CaptureMaxLineBytes = 1 << 20;

std::string CaptureLocal(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

[[noreturn]] void ThrowCaptureIo(const QString& message)
{
    Platform::ThrowError(Platform::ErrorKind::InputOutput, message);
}

// Lines of the worker's output, CR LF or LF ended; a stop request ends any wait.
class CaptureLineReader
{
public:
    // Borrows both descriptors; whoever opened them closes them.
    CaptureLineReader(int fd, int stopFd) : m_fd(fd), m_stopFd(stopFd) {}

    // The next line without its end; nothing at the end of the output.
    std::optional<std::string> ReadLine()
    {
        for (;;) {
            const auto end = std::find(m_buffer.begin() + std::ptrdiff_t(m_start), m_buffer.end(), '\n');
            if (end != m_buffer.end()) {
                std::string line(m_buffer.begin() + std::ptrdiff_t(m_start), end);
                m_start = std::size_t(end - m_buffer.begin()) + 1;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            // Reached only when the pending bytes hold no line end, so a stream without any cannot
            // grow the buffer without bound.
            if (m_buffer.size() - m_start > CaptureMaxLineBytes)
                ThrowCaptureIo(QStringLiteral("Поток вывода консоли прервался."));
            // Used bytes are dropped only when no full line is left, so many short lines from one
            // read cost a single move.
            if (m_start > 0) {
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(m_start));
                m_start = 0;
            }
            if (m_ended)
                return std::nullopt;
            Fill();
        }
    }

private:
    void Fill()
    {
        // The wait has no timeout. When the worker closes its output, poll wakes with a hangup and
        // the read below returns 0.
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0)
            if (errno != EINTR)
                Platform::ThrowErrno(errno, QStringLiteral("poll"));
        // Tested before the read, so a stop wins even when output is waiting.
        if (fds[1].revents & POLLIN)
            Platform::ThrowCancelled();
        char chunk[65536];
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        // Nothing was read but the output has not ended; ReadLine searches again and comes back
        // here.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (got <= 0) {
            // What is left without a line end is no line.
            m_ended = true;
            m_buffer.clear();
            m_start = 0;
            return;
        }
        m_buffer.insert(m_buffer.end(), chunk, chunk + got);
    }

    int m_fd;
    int m_stopFd;
    std::vector<char> m_buffer;
    std::size_t m_start = 0;
    bool m_ended = false;
};

bool CaptureIsDigits(const std::string& line)
{
    // At most 18 digits: 999999999999999999 still fits in 64 bits, so std::stoll cannot overflow
    // on an accepted line.
    if (line.empty() || line.size() > 18)
        return false;
    return std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsCaptureFileName(const QString& name)
{
    // Matches the prefix plus the 32 lowercase hex digits that QUuid::Id128 gives, the same form
    // the constructor builds.
    static const QRegularExpression pattern(QStringLiteral("^velkaris-console-[0-9a-f]{32}\\.log$"));
    return pattern.match(name).hasMatch();
}

} // namespace

// Everything the pump thread and the capture share; the thread keeps it alive.
struct ConsoleCapture::Pump
{
    // Guards Done, Disposed and the release of the file, so that whichever side finishes second
    // deletes it.
    std::mutex Mutex;
    bool Done = false;
    bool Disposed = false;
    int FileFd = -1;
    std::string FilePath;
    // An eventfd that Dispose makes readable. Nobody drains it, so every later poll sees the stop
    // as well.
    int StopFd = -1;
    std::int64_t ByteLimit = CaptureByteLimit;
    // Bytes written to the file so far; only the pump thread uses it.
    std::int64_t Written = 0;
    // The worker program and its arguments.
    std::vector<std::string> Command;

    ~Pump()
    {
        if (StopFd >= 0)
            ::close(StopFd);
        if (FileFd >= 0)
            ::close(FileFd);
    }

    // Closes and deletes the file once both the pump has ended and the capture is disposed.
    void ReleaseFileIfDone()
    {
        // The caller holds Mutex. The name is removed before the descriptor is closed, so the lock
        // lasts until the file can no longer be found by name, and the -1 afterwards makes a
        // repeated call do nothing.
        if (!Done || !Disposed || FileFd < 0)
            return;
        ::unlink(FilePath.c_str());
        ::close(FileFd);
        FileFd = -1;
    }

    void WriteAll(const std::string& bytes)
    {
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            // A write may take only part of the bytes, so the loop goes on from where it stopped.
            const ssize_t written = ::write(FileFd, data, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                Platform::ThrowErrno(errno, QStringLiteral("write"), QString::fromStdString(FilePath));
            }
            data += written;
            left -= std::size_t(written);
        }
    }

    // One frame of `count` rows into the file; false when the limit stopped it.
    bool CopyFrame(CaptureLineReader& reader, std::int64_t count, std::optional<std::string>& joiner)
    {
        std::string out;
        // Runs ahead of Written, so the limit is tested before a row is added to the pending
        // output.
        std::int64_t size = Written;
        constexpr std::int64_t lineEndBytes = 2;
        for (std::int64_t i = 0; i < count; ++i) {
            std::optional<std::string> line = reader.ReadLine();
            if (!line)
                ThrowCaptureIo(QStringLiteral("Поток вывода консоли прервался."));
            // A trailing NUL marks a row that continues in the next one, so it gets no line end.
            // The rows "abc", blank, NUL and then "def" give "abc def"; without the blank they
            // give "abcdef".
            const bool open = !line->empty() && line->back() == '\0';
            std::optional<std::string> rowJoiner;
            if (open) {
                line->pop_back();
                // The blank moves into the joiner, so it vanishes when the next row turns out to
                // start a record.
                const bool blankBefore = !line->empty() && line->back() == ' ';
                rowJoiner = blankBefore ? std::string(" ") : std::string();
                if (blankBefore)
                    line->pop_back();
            }
            const std::string& text = *line;
            // A row that starts a log record gets a line of its own even after an open row; an
            // empty row gets no separator.
            std::string separator;
            if (joiner && !text.empty())
                separator = Logs::LogLevels::StartsRecord(QString::fromUtf8(text.data(), qsizetype(text.size())))
                                ? std::string("\r\n")
                                : *joiner;
            // A closed row of 10 bytes without separator counts 12, an open one 10.
            size += std::int64_t(text.size() + separator.size()) + (open ? 0 : lineEndBytes);
            if (size > ByteLimit) {
                // Rows that fitted are still written, and the one that did not is left out whole,
                // so the file never passes the limit.
                WriteAll(out);
                Written += std::int64_t(out.size());
                return false;
            }
            out += separator;
            out += text;
            if (!open)
                out += "\r\n";
            // The joiner belongs to the caller, so an open last row can continue in the first row
            // of the next frame.
            joiner = rowJoiner;
        }
        WriteAll(out);
        Written += std::int64_t(out.size());
        return true;
    }
};

ConsoleCapture::ConsoleCapture(QString title, Options options)
    : m_title(std::move(title)), m_options(std::move(options)), m_pump(std::make_shared<Pump>())
{
    setObjectName(m_title);
    const QString folder = m_options.Folder.isEmpty() ? QDir::tempPath() : m_options.Folder;
    m_path = QDir(folder).absoluteFilePath(CaptureFilePrefix + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".log"));
    m_pump->FilePath = CaptureLocal(m_path);
    m_pump->ByteLimit = m_options.ByteLimit;
    // Captures may hold secrets: a new file only this user reads. The lock tells a later
    // start that a live capture still owns it.
    m_pump->FileFd = ::open(m_pump->FilePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_pump->FileFd < 0)
        Platform::ThrowErrno(errno, QStringLiteral("open"), m_path);
    ::flock(m_pump->FileFd, LOCK_EX | LOCK_NB);
    m_pump->StopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_pump->StopFd < 0) {
        // Saved first because unlink may change errno. The file descriptor is closed by the pump's
        // destructor when this constructor throws.
        const int error = errno;
        ::unlink(m_pump->FilePath.c_str());
        Platform::ThrowErrno(error, QStringLiteral("eventfd"));
    }
}

ConsoleCapture::~ConsoleCapture()
{
    Dispose();
}

void ConsoleCapture::Dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // An eventfd takes writes of exactly eight bytes; this one ends the thread's wait in poll.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_pump->StopFd, &one, sizeof one);
    std::lock_guard lock(m_pump->Mutex);
    // If the thread is still running, the file stays until the thread sets Done and releases it;
    // otherwise it is deleted here.
    m_pump->Disposed = true;
    m_pump->ReleaseFileIfDone();
}

// The pump, the timer and a cancellation all report here, and the first one wins. Kind 0 means a
// frame arrived, a failure is its ErrorKind plus 1, and a negative value means not settled yet.
void ConsoleCapture::SettleFirstFrame(int kind, const QString& message)
{
    if (m_firstFrameKind >= 0)
        return;
    m_firstFrameKind = kind;
    m_firstFrameMessage = message;
    Q_EMIT FirstFrameSettled();
}

// No error means that the worker ended normally or that the capture was stopped.
void ConsoleCapture::Complete(const std::optional<QString>& error)
{
    if (m_ended)
        return;
    m_ended = true;
    m_completionError = error;
    Q_EMIT Completed();
}

void ConsoleCapture::Start(std::int32_t processId)
{
    std::optional<QString> program = m_options.Program ? m_options.Program : Platform::ExecutablePath();
    std::vector<std::string> command;
    // Without a program path the command stays empty, and the thread reports that like any other
    // failed start.
    if (program) {
        command.push_back(CaptureLocal(*program));
        // Under its runtime host the program's first argument comes first for every child.
        const QStringList own = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
        if (!m_options.Program && QFileInfo(*program).completeBaseName().compare(QLatin1String("zeth"), Qt::CaseInsensitive) == 0
            && own.size() > 1)
            command.push_back(CaptureLocal(own[1]));
        for (const QString& argument : m_options.LeadingArguments)
            command.push_back(CaptureLocal(argument));
        // The switch and the process id come last, after the leading arguments; for process 42 the
        // final argument is "42".
        command.push_back(WorkerSwitch);
        command.push_back(std::to_string(processId));
    }
    m_pump->Command = std::move(command);

    QPointer<ConsoleCapture> self(this);
    // The thread is detached and may outlive the capture, so it holds its own reference to the
    // shared state.
    std::shared_ptr<Pump> pump = m_pump;
    // The thread never touches the capture itself. The pointer is tested when the queued call
    // runs, so a capture destroyed in the meantime is skipped.
    const auto post = [self](auto function) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, function] {
            if (self)
                function(*self);
        }, Qt::QueuedConnection);
    };
    std::thread([pump, post] {
        std::optional<QString> error;
        bool firstFrame = false;
        // -1 means not opened or not running, so the clean-up at the end handles only what really
        // exists.
        int childIn = -1;
        int childOut = -1;
        pid_t child = -1;
        try {
            if (pump->Command.empty())
                ThrowCaptureIo(QStringLiteral("Путь Velkaris недоступен."));
            int input[2];
            int output[2];
            // Close-on-exec keeps the parent's pipe ends out of the worker. If it inherited the
            // write end of its own input, it would never see that input close. The copies made by
            // dup2 do not carry the flag and stay open.
            if (::pipe2(input, O_CLOEXEC) != 0)
                ThrowCaptureIo(QStringLiteral("Не удалось запустить чтение консоли."));
            if (::pipe2(output, O_CLOEXEC) != 0) {
                ::close(input[0]);
                ::close(input[1]);
                ThrowCaptureIo(QStringLiteral("Не удалось запустить чтение консоли."));
            }
            // Stored before anything further can throw, so the clean-up closes them on every path.
            childIn = input[1];
            childOut = output[0];
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
            posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
            std::vector<char*> argv;
            // The pointers lead into the pump's own strings, which stay alive and unchanged
            // through the spawn.
            for (std::string& argument : pump->Command)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
            // The parent then gives up the worker's two ends; while it held the output's write
            // end, the reader would never reach the end of the output.
            posix_spawn_file_actions_destroy(&actions);
            ::close(input[0]);
            ::close(output[1]);
            // posix_spawn returns its error, and the child id has no defined value then, so it is
            // reset to keep the clean-up from waiting for or killing another process.
            if (spawned != 0) {
                child = -1;
                ThrowCaptureIo(QStringLiteral("Не удалось запустить чтение консоли."));
            }

            CaptureLineReader reader(childOut, pump->StopFd);
            std::optional<std::string> joiner;
            for (;;) {
                // Each frame is a line of digits with the row count, then that many rows: "3" is
                // followed by three. Any other line in the count's place is taken as the worker's
                // error message.
                std::optional<std::string> line = reader.ReadLine();
                if (!line) {
                    int status = 0;
                    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
                    }
                    // Already reaped, so the clean-up must not wait for this id again.
                    child = -1;
                    // An output that ends without a frame is a failure even with exit status 0.
                    if (!firstFrame)
                        ThrowCaptureIo(QStringLiteral("Чтение вывода консоли завершено до получения первого кадра."));
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                        ThrowCaptureIo(QStringLiteral("Чтение вывода консоли завершено с ошибкой."));
                    break;
                }
                if (!CaptureIsDigits(*line))
                    ThrowCaptureIo(QString::fromUtf8(line->data(), qsizetype(line->size())));
                const bool more = pump->CopyFrame(reader, std::stoll(*line), joiner);
                // Settled as a success even when the limit cut this frame short; the limit is then
                // reported through Complete.
                if (!firstFrame) {
                    firstFrame = true;
                    post([](ConsoleCapture& capture) { capture.SettleFirstFrame(0, {}); });
                }
                if (!more) {
                    error = QStringLiteral("Достигнут предел захвата (256 МиБ). Собранный текст доступен для поиска.");
                    break;
                }
            }
        } catch (const Platform::Error& failure) {
            // A stop leaves error empty, so Complete reports a plain end.
            if (failure.Kind() == Platform::ErrorKind::Cancelled) {
                post([](ConsoleCapture& capture) { capture.SettleFirstFrame(int(Platform::ErrorKind::Cancelled) + 1, {}); });
            } else {
                error = failure.Message();
                const int kind = int(failure.Kind()) + 1;
                const QString message = failure.Message();
                // Has no effect once a frame has arrived; the failure then shows only through
                // Complete.
                post([kind, message](ConsoleCapture& capture) { capture.SettleFirstFrame(kind, message); });
            }
        } catch (const std::exception& failure) {
            error = QString::fromLocal8Bit(failure.what());
            const QString message = *error;
            post([message](ConsoleCapture& capture) {
                capture.SettleFirstFrame(int(Platform::ErrorKind::InvalidOperation) + 1, message);
            });
        }
        // The worker stops when its input closes; one that does not is killed.
        if (childIn >= 0)
            ::close(childIn);
        // Looks every 10 ms until the worker has exited or the grace time is over.
        if (child > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WorkerStopGraceMs);
            int status = 0;
            pid_t reaped = 0;
            while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Zero means it was still running at the last look. The blocking wait after the kill
            // reaps it, so no zombie remains.
            if (reaped == 0) {
                ::kill(child, SIGKILL);
                while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
        // Closed only after the worker is gone, so it meets no broken pipe while winding down.
        if (childOut >= 0)
            ::close(childOut);
        {
            std::lock_guard lock(pump->Mutex);
            pump->Done = true;
            pump->ReleaseFileIfDone();
        }
        // Posted after any first-frame result, and queued calls keep their order, so Completed
        // never comes before FirstFrameSettled.
        post([error](ConsoleCapture& capture) { capture.Complete(error); });
    }).detach();
}

QCoro::Task<std::unique_ptr<ConsoleCapture>> ConsoleCapture::ConnectAsync(std::int32_t processId, QString title,
                                                                          std::stop_token token, Options options)
{
    Platform::ThrowIfCancellationRequested(token);
    // Read before the options are moved into the capture.
    const int timeoutMs = options.TimeoutMs;
    std::unique_ptr<ConsoleCapture> capture(new ConsoleCapture(std::move(title), std::move(options)));
    capture->Start(processId);
    QPointer<ConsoleCapture> self(capture.get());
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, capture.get(), [self] {
        if (self)
            self->SettleFirstFrame(int(Platform::ErrorKind::TimeOut) + 1,
                                   QStringLiteral("Консоль не прислала первый кадр за 10 с."));
    });
    // The callback runs on whichever thread requests the stop, so it only queues the result for
    // the application object's thread.
    std::stop_callback onCancel(token, [self] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
            if (self)
                self->SettleFirstFrame(int(Platform::ErrorKind::Cancelled) + 1, {});
        }, Qt::QueuedConnection);
    });
    // Waits only while nothing is settled, as the signal is emitted once and a later wait would
    // never end.
    if (capture->m_firstFrameKind < 0) {
        timer.start(timeoutMs);
        auto settled = qCoro(capture.get(), &ConsoleCapture::FirstFrameSettled);
        co_await std::move(settled);
    }
    timer.stop();
    if (capture->m_firstFrameKind == 0)
        co_return capture;
    // Takes back the 1 that was added to the kind. Kind and message are copied out because the
    // capture is destroyed before the throw.
    const auto kind = Platform::ErrorKind(capture->m_firstFrameKind - 1);
    const QString message = capture->m_firstFrameMessage;
    // Tells the thread to stop; it ends the worker, and the file goes once both sides are done.
    capture->Dispose();
    capture.reset();
    if (kind == Platform::ErrorKind::Cancelled)
        Platform::ThrowCancelled();
    Platform::ThrowError(kind, message);
}

int ConsoleCapture::RemoveAbandonedFiles(const QString& folder)
{
    const QDir directory(folder.isEmpty() ? QDir::tempPath() : folder);
    int removed = 0;
    for (const QString& name : directory.entryList({CaptureFilePrefix + QStringLiteral("*.log")}, QDir::Files | QDir::Hidden | QDir::System)) {
        // The wildcard also lets through names with other text in the middle; only the exact form
        // counts.
        if (!IsCaptureFileName(name))
            continue;
        const std::string path = CaptureLocal(directory.absoluteFilePath(name));
        // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOFOLLOW makes it fail on
        // a symbolic link.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // The lock is taken on the descriptor but unlink works on the path, so equal inode and
        // device numbers must show that both still mean one file.
        struct stat opened {};
        struct stat named {};
        // A live capture keeps its lock; another user's file or one replaced meanwhile is not ours.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0
            && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace Velkaris::Demo::Tools
