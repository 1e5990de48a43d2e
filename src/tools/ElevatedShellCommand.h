#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo {
enum class ShellKind : std::int32_t;
}

namespace Velkaris::Demo::Tools::ElevatedShellCommand {

// One command run once with administrator rights on behalf of a terminal tab, its output
// streamed back. The program does not elevate itself: the elevator (pkexec) starts a second
// copy of the executable in the worker mode below. The command never appears in any
// process's arguments: the worker gets only its length in bytes, connects to a socket the
// requester listens on, both sides check the other's process id, and only then does the
// requester send the command's bytes.

inline constexpr const char* Switch = "--run-elevated-shell-command";
inline constexpr const char* SocketPrefix = "velkaris-elevated-";
inline constexpr int MaxCommandBytes = 3072;
inline constexpr int WorkerFailure = 125;
// The elevator's exit code when the user dismissed the authentication.
inline constexpr int DeclinedExitCode = 126;
// The elevator's exit code when no authentication could be had: no polkit agent runs in the
// session to ask for the password, or the user is not allowed.
inline constexpr int NotAuthorizedExitCode = 127;
inline constexpr int ConnectTimeoutMs = 10'000;
inline constexpr int OutputChunkBytes = 4096;

// How the worker is started: the elevator's command line (pkexec by default; tests use a
// plain launcher that runs its arguments as they are) and the executable that holds the
// worker mode (this program's own by default).
struct Launch
{
    QStringList Elevator {QStringLiteral("pkexec")};
    std::optional<QString> Program;
};

// What the user reads when the elevator is not installed, and when it found nobody to ask for
// the password.
inline const QString MissingElevatorText = QStringLiteral("Для запуска от администратора нужен pkexec (пакет polkit).");
inline const QString MissingAgentText = QStringLiteral(
    "Права администратора не получены: в сеансе не запущен агент аутентификации polkit, который спросил бы "
    "пароль (или в доступе отказано). Запустите агент аутентификации рабочего стола и повторите.");

// Whether the elevator's program can be started: an absolute path that is executable, or a
// name found in PATH.
bool ElevatorAvailable(const Launch& launch = {});

// Receives each piece of output, in order; awaited before the next one is read.
using OutputSink = std::function<QCoro::Task<>(QString)>;

// Not blank, no U+0000, at most 3,072 bytes in UTF-8. An unpaired surrogate cannot be counted:
// an invalid-data error.
bool IsValidCommand(const QString& command);

// Runs the command: the worker's exit code (the command's, or 125 when the worker failed),
// or nothing when the user declined the elevation. Errors: an argument error for an invalid
// command; input/output errors when the elevator is missing (MissingElevatorText), found no
// authentication agent (MissingAgentText), the worker cannot start, never connects, or a
// process other than the worker connects; cancellation through the token.
QCoro::Task<std::optional<int>> RunAsync(ShellKind shell, QString command, OutputSink sink, std::stop_token token,
                                         Launch launch = {});

// The worker for the arguments "--run-elevated-shell-command <requester pid> <socket id>
// <cmd|powershell> <command bytes>": nothing for any other first argument, else the exit code.
std::optional<int> TryRunWorker(const QStringList& arguments);

} // namespace Velkaris::Demo::Tools::ElevatedShellCommand
