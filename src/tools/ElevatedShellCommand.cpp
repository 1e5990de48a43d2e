/*
 * Runs a shell command through an elevator program, streams its output to a sink and returns its
 * exit code. Two processes use this code. RunAsync listens on an abstract Unix socket, has the
 * elevator start this program as a worker, checks who connected and sends the command.
 * TryRunWorker, in the other process, connects back, checks the listener and lets Execute run the
 * shell, whose two output streams share that one connection. The arguments written by
 * StartElevator must match, in order and number, those parsed by TryRunWorker.
 */
#include "tools/ElevatedShellCommand.h"

#include "platform/Errors.h"
#include "platform/ExecutablePath.h"
#include "platform/Pool.h"
#include "storage/RecentFileEntry.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Velkaris::Demo::Tools::ElevatedShellCommand {

using Platform::ErrorKind;
using Platform::ThrowError;

namespace {

// The size is written out here, apart from the MaxCommandBytes that IsValidCommand tests, so a
// change to one needs a change to the other.
const QString InvalidCommandText = QStringLiteral("Введите команду размером до 3072 байт.");

// Sole owner of a descriptor, with a negative value for none. Reset closes the old one before it
// stores the new, so it must not be given the descriptor already held.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// The command's bytes in strict UTF-8; an unpaired surrogate is an invalid-data error.
QByteArray StrictUtf8(const QString& text)
{
    // Stateless makes a high surrogate at the very end an error; otherwise the encoder would keep
    // it for a next call that never comes.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        ThrowError(ErrorKind::InvalidData, QStringLiteral("Команда содержит недопустимый символ Юникода."));
    return bytes;
}

socklen_t AbstractAddress(const QByteArray& name, sockaddr_un& address)
{
    // An abstract name has no terminator: each byte within the returned length belongs to it. A
    // 40-byte name gives offset + 41; passing the size of the whole structure would name another
    // address. The name must fit into sun_path after the leading NUL.
    address = {};
    address.sun_family = AF_UNIX;
    // A leading NUL: the abstract namespace, so no file is left behind.
    std::memcpy(address.sun_path + 1, name.constData(), std::size_t(name.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(name.size()));
}

// The kernel supplies these credentials, not the peer: for an accepted socket those of the process
// that connected, for a connecting one those of the process that called listen. An empty result
// equals no pid, so the callers' comparisons then refuse the peer.
std::optional<pid_t> PeerPid(int socket)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
        return std::nullopt;
    return credentials.pid;
}

bool SendAllBytes(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. A send may take only part of the bytes, hence the loop.
        const ssize_t written = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd wait {fd, POLLOUT, 0};
                ::poll(&wait, 1, 100);
                continue;
            }
            return false;
        }
        bytes += written;
        length -= std::size_t(written);
    }
    return true;
}

// Follows the shell convention: exit code 3 stays 3, and a process killed by signal 9 gives 128 +
// 9 = 137.
int StatusExitCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

// toULongLong also accepts a plus sign and surrounding spaces; this test leaves digits only.
bool IsDecimal(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The form QUuid::Id128 produces: 32 hex digits without braces or dashes.
bool IsHexId(const QString& text)
{
    if (text.size() != 32)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// ---- The requesting side ---------------------------------------------------------------

// What one request owns: the listening socket, the elevator's process and, once connected,
// the connection.
struct Request
{
    Fd Listener;
    Fd Connection;
    pid_t Elevator = -1;
    std::optional<int> ElevatorStatus;

    ~Request()
    {
        // The elevated worker is not ours to end: an elevator still running is reaped when
        // it ends, on a thread of its own.
        if (Elevator > 0 && !ElevatorStatus) {
            const pid_t pid = Elevator;
            std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        }
    }

    // Reaps the elevator without blocking and keeps its exit code. Once reaped, the pid may be
    // given to another process, so waitpid is not called again. Call it only after StartElevator:
    // with the initial -1, waitpid would take any child.
    bool PollElevator()
    {
        if (ElevatorStatus)
            return true;
        int status = 0;
        if (::waitpid(Elevator, &status, WNOHANG) == Elevator)
            ElevatorStatus = StatusExitCode(status);
        return ElevatorStatus.has_value();
    }
};

void Listen(Request& request, const QString& id)
{
    // Non-blocking, so that accept4 cannot hang if a connection goes away between poll and accept.
    // The accepted socket does not inherit this and blocks.
    request.Listener.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (request.Listener.Get() < 0)
        Platform::ThrowErrno(errno, QStringLiteral("socket"));
    sockaddr_un address;
    const socklen_t length = AbstractAddress((QString::fromLatin1(SocketPrefix) + id).toLatin1(), address);
    // Binding fails when the name is taken: nobody else can stand in for the listener.
    if (::bind(request.Listener.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0
        || ::listen(request.Listener.Get(), 1) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("bind"));
}

void StartElevator(Request& request, const Launch& launch, const QString& id, ShellKind shell, qsizetype bytes)
{
    const std::optional<QString> program = launch.Program ? launch.Program : Platform::ExecutablePath();
    if (!program)
        ThrowError(ErrorKind::InputOutput, QStringLiteral("Путь Velkaris недоступен."));
    // After the elevator's own words and the program come the switch, our pid, the id, the shell
    // and the byte count: the five arguments the worker expects. Only the command's length is
    // among them, since arguments are visible to other processes; its text goes over the socket.
    QStringList arguments = launch.Elevator;
    arguments << *program << QString::fromLatin1(Switch) << QString::number(::getpid()) << id
              << (shell == ShellKind::PowerShell ? QStringLiteral("powershell") : QStringLiteral("cmd"))
              << QString::number(bytes);
    std::vector<QByteArray> encoded;
    for (const QString& argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    // These pointers lead into `encoded`, which must stay unchanged until the spawn is done.
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed == ENOENT)
        ThrowError(ErrorKind::InputOutput, MissingElevatorText);
    if (failed != 0 || pid <= 0)
        ThrowError(ErrorKind::InputOutput, QStringLiteral("Не удалось запустить команду от имени администратора."));
    request.Elevator = pid;
}

// The connection, once the worker made it; nothing when the elevator ended without one.
// Asking for the password may take as long as the user needs, so the wait lasts as long as
// the elevator lives.
bool AwaitConnection(Request& request, const std::stop_token& token)
{
    // Each turn waits at most 50 ms, so a cancellation or the elevator's end is noticed soon even
    // when nobody connects.
    for (;;) {
        if (token.stop_requested())
            ThrowError(ErrorKind::Cancelled, QStringLiteral("Операция отменена."));
        pollfd wait {request.Listener.Get(), POLLIN, 0};
        if (::poll(&wait, 1, 50) > 0) {
            const int connection = ::accept4(request.Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                request.Connection.Reset(connection);
                request.Listener.Reset(); // one client only
                return true;
            }
        }
        if (request.PollElevator())
            return false;
    }
}

// One piece of output (at most a chunk's bytes), empty at the end of the stream.
QByteArray ReadChunk(int connection, const std::stop_token& token)
{
    QByteArray chunk(OutputChunkBytes, Qt::Uninitialized);
    for (;;) {
        if (token.stop_requested())
            ThrowError(ErrorKind::Cancelled, QStringLiteral("Операция отменена."));
        pollfd wait {connection, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        // A hang-up also wakes poll; recv then returns 0, and the chunk becomes the empty one that
        // marks the end.
        const ssize_t length = ::recv(connection, chunk.data(), std::size_t(chunk.size()), 0);
        if (length < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (length < 0)
            Platform::ThrowErrno(errno, QStringLiteral("recv"));
        chunk.truncate(length);
        return chunk;
    }
}

int AwaitElevator(Request& request, const std::stop_token& token)
{
    while (!request.PollElevator()) {
        if (token.stop_requested())
            ThrowError(ErrorKind::Cancelled, QStringLiteral("Операция отменена."));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return *request.ElevatorStatus;
}

// ---- The worker --------------------------------------------------------------------------

int ConnectWorker(const QString& id)
{
    sockaddr_un address;
    const socklen_t length = AbstractAddress((QString::fromLatin1(SocketPrefix) + id).toLatin1(), address);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectTimeoutMs);
    for (;;) {
        // Each attempt takes a new socket, since one whose connect failed is not reliably
        // reusable. Attempts repeat every 20 ms until the deadline.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return fd;
        ::close(fd);
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ReadExactly(int fd, char* bytes, std::size_t length)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectTimeoutMs);
    while (length > 0) {
        pollfd wait {fd, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) {
            // The deadline is looked at only when 100 ms have passed without data. A peer that
            // closes early ends the read with false.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            continue;
        }
        const ssize_t n = ::recv(fd, bytes, length, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        length -= std::size_t(n);
    }
    return true;
}

// Runs the command with standard input at its end (PowerShell reads its script there) and
// copies its output to the connection: whole lines where it can, so that the two streams
// never mix inside a line, and always whole reads, so they never mix inside a chunk.
int Execute(ShellKind shell, const QByteArray& command, int connection)
{
    int script[2], out[2], err[2];
    // O_CLOEXEC keeps the original ends out of the shell, which gets just the copies made by dup2.
    // If it inherited script[1], its own script would never come to an end.
    if (::pipe2(script, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        ThrowError(ErrorKind::InputOutput, QStringLiteral("Не удалось запустить оболочку."));
    QByteArray text = command;
    std::vector<std::string> argv;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (shell == ShellKind::PowerShell) {
        // The block makes PowerShell take the command as a whole. The line break before the
        // closing brace matters: a command ending in a comment would otherwise swallow the brace.
        text = "& {\n" + command + "\n}\n";
        argv = {"pwsh", "-NoLogo", "-NoProfile", "-NonInteractive", "-OutputFormat", "Text", "-Command", "-"};
        posix_spawn_file_actions_adddup2(&actions, script[0], STDIN_FILENO);
    } else {
        // The shell reads the command from a descriptor of its own: nothing of it is in
        // any process's arguments.
        argv = {"/bin/sh", "/dev/fd/3"};
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, script[0], 3);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Short strings are stored inside the std::string objects, so argv must not grow or move after
    // these pointers are taken.
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t child = -1;
    const int failed = ::posix_spawnp(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
    // The shell has its own copies now. Keeping out[1] or err[1] open here would keep the reads
    // below from ever seeing the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(script[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (failed != 0) {
        ::close(script[1]);
        ::close(out[0]);
        ::close(err[0]);
        ThrowError(ErrorKind::InputOutput, QStringLiteral("Не удалось запустить оболочку."));
    }
    // The command fits the pipe's buffer many times over.
    [[maybe_unused]] const ssize_t written = ::write(script[1], text.constData(), std::size_t(text.size()));
    ::close(script[1]);

    struct Stream
    {
        int Fd;
        QByteArray Pending;
        QStringDecoder Decoder {QStringDecoder::Utf8};
    };
    Stream streams[2] = {{out[0], {}, QStringDecoder(QStringDecoder::Utf8)}, {err[0], {}, QStringDecoder(QStringDecoder::Utf8)}};
    // Once a send fails, output is still read but dropped, so that the command does not block on a
    // full pipe and can run to its end.
    bool connected = true;
    const auto send = [&](Stream& stream, qsizetype length) {
        // Output that is not UTF-8 travels with replacement characters.
        const QString decoded = stream.Decoder.decode(stream.Pending.left(length));
        const QByteArray bytes = decoded.toUtf8();
        stream.Pending.remove(0, length);
        if (connected && !bytes.isEmpty())
            connected = SendAllBytes(connection, bytes.constData(), std::size_t(bytes.size()));
    };
    // Whole lines of at most a chunk go first; a longer line or a quiet moment sends the rest.
    const auto flush = [&](Stream& stream, bool all) {
        while (!stream.Pending.isEmpty()) {
            // With "ab\ncd" pending, the line break is at 2, so "ab\n" goes out and "cd" waits for
            // more output or for 50 ms of silence. The search starts at the last byte a chunk can
            // hold, which keeps lines together up to that size.
            const qsizetype lineEnd = stream.Pending.lastIndexOf('\n', OutputChunkBytes - 1);
            if (lineEnd >= 0)
                send(stream, lineEnd + 1);
            else if (all || stream.Pending.size() >= OutputChunkBytes)
                send(stream, std::min<qsizetype>(stream.Pending.size(), OutputChunkBytes));
            else
                break;
        }
    };
    char buffer[OutputChunkBytes];
    for (;;) {
        // poll ignores a negative descriptor, so a finished stream stays in its place. revents
        // starts at 0, so nothing is read after an interrupted poll. The loop lasts until both
        // pipes end, which can be after the shell's exit if a process it started still holds them.
        pollfd fds[2] = {{streams[0].Fd, POLLIN, 0}, {streams[1].Fd, POLLIN, 0}};
        if (streams[0].Fd < 0 && streams[1].Fd < 0)
            break;
        if (::poll(fds, 2, 50) == 0) {
            for (Stream& stream : streams)
                flush(stream, true);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Stream& stream = streams[i];
            const ssize_t n = ::read(stream.Fd, buffer, sizeof buffer);
            if (n > 0) {
                stream.Pending.append(buffer, n);
                flush(stream, false);
            } else if (n == 0 || errno != EINTR) {
                flush(stream, true);
                ::close(stream.Fd);
                stream.Fd = -1;
            }
        }
    }
    int status = 0;
    // Waiting comes after the pipes are drained: a shell blocked on a full pipe would never exit.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return StatusExitCode(status);
}

} // namespace

bool IsValidCommand(const QString& command)
{
    // The limit counts UTF-8 bytes, so a Cyrillic letter takes two. An unpaired surrogate does not
    // give false here: StrictUtf8 throws.
    if (command.trimmed().isEmpty() || command.contains(QChar(u'\0')))
        return false;
    return StrictUtf8(command).size() <= MaxCommandBytes;
}

bool ElevatorAvailable(const Launch& launch)
{
    if (launch.Elevator.isEmpty() || launch.Elevator.front().isEmpty())
        return false;
    const QString program = launch.Elevator.front();
    // The same rule as posix_spawnp: a name with a slash is a path, and any other is looked up in
    // PATH.
    if (program.contains(u'/')) {
        const QFileInfo file(program);
        return file.isFile() && file.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QCoro::Task<std::optional<int>> RunAsync(ShellKind shell, QString command, OutputSink sink, std::stop_token token,
                                         Launch launch)
{
    if (!IsValidCommand(command))
        ThrowError(ErrorKind::Argument, InvalidCommandText);
    if (!ElevatorAvailable(launch))
        ThrowError(ErrorKind::InputOutput, MissingElevatorText);
    const QByteArray bytes = StrictUtf8(command);
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    // Shared with the pool tasks through their lambdas, so the sockets and the elevator's pid stay
    // valid while a task still runs.
    auto request = std::make_shared<Request>();
    Listen(*request, id);
    StartElevator(*request, launch, id, shell, bytes.size());

    bool connected = false;
    auto connect = [request, token, &connected] { connected = AwaitConnection(*request, token); };
    co_await Platform::RunOnPool(connect);
    if (!connected) {
        // These exit codes have a special meaning only before a connection. Later the same number
        // is just the command's own result.
        if (request->ElevatorStatus == DeclinedExitCode)
            co_return std::nullopt;
        if (request->ElevatorStatus == NotAuthorizedExitCode)
            ThrowError(ErrorKind::InputOutput, MissingAgentText);
        ThrowError(ErrorKind::InputOutput, QStringLiteral("Повышенный процесс не подключился для передачи вывода."));
    }
    // The pids match only if the elevator replaces itself with the worker by exec; one that starts
    // the worker as a child is refused here. The command is sent only after this test.
    if (PeerPid(request->Connection.Get()) != request->Elevator)
        ThrowError(ErrorKind::InputOutput, QStringLiteral("Подключился неизвестный процесс."));
    if (!SendAllBytes(request->Connection.Get(), bytes.constData(), std::size_t(bytes.size())))
        ThrowError(ErrorKind::InputOutput, QStringLiteral("Повышенный процесс не подключился для передачи вывода."));
    ::shutdown(request->Connection.Get(), SHUT_WR);

    QStringDecoder decoder(QStringDecoder::Utf8);
    for (;;) {
        QByteArray chunk;
        auto read = [request, token, &chunk] { chunk = ReadChunk(request->Connection.Get(), token); };
        co_await Platform::RunOnPool(read);
        if (chunk.isEmpty())
            break;
        // One decoder serves the whole stream because a chunk may end inside a character. A chunk
        // with only part of one gives empty text, and the sink is not called.
        const QString text = decoder.decode(chunk);
        if (decoder.hasError())
            ThrowError(ErrorKind::InvalidData, QStringLiteral("Вывод команды не в кодировке UTF-8."));
        if (!text.isEmpty())
            co_await sink(text);
    }
    request->Connection.Reset();
    int exitCode = 0;
    auto finish = [request, token, &exitCode] { exitCode = AwaitElevator(*request, token); };
    co_await Platform::RunOnPool(finish);
    // The elevator's process became the worker, so this is the code Execute returned, or
    // WorkerFailure if the worker gave up.
    co_return exitCode;
}

std::optional<int> TryRunWorker(const QStringList& arguments)
{
    // An empty result means this is not a worker start and the caller should go on as usual. From
    // here on a wrong argument gives WorkerFailure, before any connection is made.
    if (arguments.isEmpty() || arguments[0] != QLatin1String(Switch))
        return std::nullopt;
    if (arguments.size() != 5)
        return WorkerFailure;
    const QString& shellName = arguments[3];
    if (shellName != QLatin1String("cmd") && shellName != QLatin1String("powershell"))
        return WorkerFailure;
    bool ok = false;
    const qulonglong requester = arguments[1].toULongLong(&ok);
    // The upper bound is the largest value a 32-bit pid_t holds, so the later cast cannot change
    // the number.
    if (!IsDecimal(arguments[1]) || !ok || requester == 0 || requester > 0x7FFFFFFF)
        return WorkerFailure;
    if (!IsHexId(arguments[2]))
        return WorkerFailure;
    const qulonglong length = arguments[4].toULongLong(&ok);
    if (!IsDecimal(arguments[4]) || !ok || length == 0 || length > qulonglong(MaxCommandBytes))
        return WorkerFailure;

    ::signal(SIGPIPE, SIG_IGN);
    Fd connection(ConnectWorker(arguments[2]));
    if (connection.Get() < 0)
        return WorkerFailure;
    // Only the process that asked may hand over a command.
    if (PeerPid(connection.Get()) != pid_t(requester))
        return WorkerFailure;
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (!ReadExactly(connection.Get(), bytes.data(), std::size_t(length)))
        return WorkerFailure;
    // Stateless makes a character cut off at the end an error instead of something to wait for.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString command = decoder.decode(bytes);
    if (decoder.hasError())
        return WorkerFailure;
    try {
        if (!IsValidCommand(command))
            return WorkerFailure;
        // The decoded text serves only the checks; the shell gets the bytes as received.
        return Execute(shellName == QLatin1String("powershell") ? ShellKind::PowerShell : ShellKind::Cmd, bytes,
                       connection.Get());
    } catch (const Platform::Error& error) {
        // The message travels as ordinary output, so the requesting side passes it to its sink
        // like the command's own text.
        const QByteArray line = error.Message().toUtf8() + "\n";
        SendAllBytes(connection.Get(), line.constData(), std::size_t(line.size()));
        return WorkerFailure;
    }
}

} // namespace Velkaris::Demo::Tools::ElevatedShellCommand
