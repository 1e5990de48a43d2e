#pragma once

#include <QStringList>

#include <cstdio>
#include <optional>

namespace Velkaris::Demo::WorkerModes {

// The leading switches that make this executable a worker process instead of the editor.
// Each returns the process's exit code when its switch applies, nothing otherwise.

// "--host-cmd-input <code page>" (exactly two arguments, an unsigned 32-bit number): the
// terminal host (tools/TerminalHost.h).
std::optional<int> TryRunConsoleInputHost(const QStringList& arguments, std::FILE* errors = stderr);
// "--run-elevated-shell-command <requester pid> <socket id> <cmd|powershell> <command bytes>":
// the elevated worker (tools/ElevatedShellCommand.h).
std::optional<int> TryRunElevatedCommand(const QStringList& arguments, std::FILE* errors = stderr);
// "--read-console-buffer <pid>": the console capture worker (tools/ConsoleCapture.h); its
// failures are one line on standard output, bad arguments exit 1 without output.
std::optional<int> TryRunConsoleCapture(const QStringList& arguments, std::FILE* errors = stderr);
// Starts the clean-up of an earlier update's staging folder (every start that gets here),
// then "--velkaris-apply-zeth-bundle <7 arguments>": the update helper (update/UpdateService.h),
// 0 when the update was applied, 1 with its reason in the staging folder otherwise.
std::optional<int> TryHandleApplyArguments(const QStringList& arguments, std::FILE* errors = stderr);

// A number as the command line gives it: white space around it and a leading sign allowed.
std::optional<unsigned long long> ParseUnsigned(const QString& text, unsigned long long maximum);

} // namespace Velkaris::Demo::WorkerModes
