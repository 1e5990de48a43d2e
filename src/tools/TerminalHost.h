#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace Velkaris::Demo::Tools::TerminalHost {

// The worker mode behind a terminal tab: "--host-cmd-input <code page>". It runs the user's
// shell on a pseudo-terminal, forwards every line of its standard input to the shell as if
// typed (the line and a carriage return), and writes the text the shell shows, without any
// escape sequence, to its standard output (see TerminalScreen). It is a child subreaper: at
// the end of its input every process below it is killed, background jobs included. Its exit
// code is the shell's; "CMD: " lines on standard error report its own failures.

inline constexpr const char* Switch = "--host-cmd-input";
// The only code page there is: text is UTF-8 throughout.
inline constexpr std::uint32_t Utf8CodePage = 65001;
// The tty's canonical line limit: a longer line would be cut by the line discipline.
inline constexpr std::size_t MaxLineBytes = 4095;
// The size of the pseudo-terminal the shell sees.
inline constexpr int Rows = 24;
inline constexpr int Columns = 120;
// Quiet time after which the cursor's row (a prompt) is written.
inline constexpr int PromptDelayMs = 50;

// Keys that reach the shell as the terminal's own characters rather than as text: on the
// host's input, KeyMarker followed by one of these letters (0xFF never occurs in UTF-8, so no
// line can hold it). The host writes the character the terminal has for it now (VINTR, VEOF,
// VQUIT of the shell's terminal), so the line discipline interrupts, ends the input or quits
// the foreground job as a terminal would.
inline constexpr char KeyMarker = '\xFF';
enum class TerminalKey : char { Interrupt = 'c', EndOfInput = 'd', Quit = '\\' };
// The bytes that send the key.
std::string KeyRequest(TerminalKey key);

// Runs the host: 1 when standard input or output is a terminal (started by hand), or for a
// code page other than 65001 (with a "CMD: " line); otherwise the shell's exit code
// (128 + the signal when a signal ended it).
int Run(std::uint32_t codePage, std::FILE* errors = stderr);

// The shell's command line for a $SHELL value: the shell started interactive without its
// line editor (bash gets --noediting); a shell whose editor cannot be switched off, a
// relative path or none at all gives /bin/sh. `resolve` maps a path to the file it names.
std::vector<std::string> ShellCommandLine(const std::optional<std::string>& shell,
                                          std::string (*resolve)(const std::string&) = nullptr);

} // namespace Velkaris::Demo::Tools::TerminalHost
