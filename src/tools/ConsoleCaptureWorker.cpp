// The capture worker: "--read-console-buffer <pid>". On Linux a process's console is its
// controlling terminal; when that terminal is one of this user's terminal hosts, the worker
// reads the host's screen (ConsoleScreenSocket) every 150 ms and writes the new rows as
// frames to its standard output.
#include "tools/ConsoleCapture.h"

#include "platform/Errors.h"
#include "tools/ConsoleScreenBuffer.h"
#include "tools/ConsoleScreenSocket.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <limits>
#include <string>

namespace Velkaris::Demo::Tools {

namespace {

constexpr int WorkerPollMs = 150;

bool WorkerWriteAll(const std::string& bytes)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= std::size_t(written);
    }
    return true;
}

// The process's controlling terminal as a device number; nothing without one.
std::optional<dev_t> ControllingTerminal(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command name may hold anything, ")" included: the fields start after the last one.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // state ppid pgrp session tty_nr
    if (fields.size() < 5)
        return std::nullopt;
    bool ok = false;
    const long long number = fields[4].toLongLong(&ok);
    if (!ok || number <= 0)
        return std::nullopt;
    const auto encoded = static_cast<unsigned long long>(number);
    const unsigned int major = unsigned((encoded >> 8) & 0xfff);
    const unsigned int minor = unsigned((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
    return makedev(major, minor);
}

bool WorkerInputReady(int timeoutMs)
{
    pollfd input {STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, timeoutMs);
    return ready > 0 || (ready < 0 && errno != EINTR);
}

bool ProcessEnded(int pidFd, int timeoutMs)
{
    pollfd process {pidFd, POLLIN, 0};
    return ::poll(&process, 1, timeoutMs) > 0;
}

std::string FrameOf(const std::vector<ConsoleScreenRow>& rows)
{
    std::string frame = std::to_string(rows.size()) + "\r\n";
    for (const ConsoleScreenRow& row : rows) {
        frame += row.Text.toUtf8().toStdString();
        if (row.MayWrap)
            frame.push_back('\0');
        frame += "\r\n";
    }
    return frame;
}

int RunCaptureWorker(pid_t pid)
{
    const int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0) {
        WorkerWriteAll(QStringLiteral("Процесс с идентификатором %1 не найден.\r\n").arg(pid).toUtf8().toStdString());
        return 1;
    }
    try {
        const std::optional<dev_t> terminal = ControllingTerminal(pid);
        if (!terminal)
            Platform::ThrowError(Platform::ErrorKind::OperatingSystem,
                                 QStringLiteral("Не удалось подключиться к консоли процесса."));
        ConsoleScreenBuffer buffer(ConsoleScreenSocket::Connect(*terminal));
        bool first = true;
        for (;;) {
            if (WorkerInputReady(0))
                break;
            const bool exited = ProcessEnded(pidFd, 0);
            std::vector<ConsoleScreenRow> rows;
            try {
                rows = buffer.ReadNewRows();
            } catch (const Platform::Error&) {
                // The terminal's host went away with the process: that is the process's end.
                if (!first && ProcessEnded(pidFd, 500))
                    break;
                throw;
            }
            if (first || !rows.empty()) {
                if (!WorkerWriteAll(FrameOf(rows)))
                    break; // the capture has gone
                first = false;
            }
            if (exited)
                break;
            if (WorkerInputReady(WorkerPollMs))
                break;
        }
    } catch (const Platform::Error& error) {
        ::close(pidFd);
        WorkerWriteAll((error.Message() + QStringLiteral("\r\n")).toUtf8().toStdString());
        return 1;
    }
    ::close(pidFd);
    return 0;
}

} // namespace

std::optional<int> ConsoleCapture::TryRunWorker(const QStringList& arguments)
{
    if (arguments.isEmpty() || arguments[0] != QLatin1String(WorkerSwitch))
        return std::nullopt;
    if (arguments.size() != 2)
        return 1;
    const QString& text = arguments[1];
    if (text.isEmpty() || text.size() > 10)
        return 1;
    long long value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return 1;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value <= 0 || value > std::numeric_limits<std::int32_t>::max() || value == ::getpid())
        return 1;
    ::signal(SIGPIPE, SIG_IGN);
    return RunCaptureWorker(pid_t(value));
}

} // namespace Velkaris::Demo::Tools
