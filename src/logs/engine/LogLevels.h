#pragma once

#include "documents/TextFormat.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo::Logs {

// The level of one log line (exactly one bit), or a mask of levels (any combination).
enum class LogLevel : std::int32_t {
    Other = 1, // no recognised level
    Trace = 2,
    Debug = 4,
    Info = 8,
    Warning = 16,
    Error = 32,
    Fatal = 64,
    All = 127, // the mask in which no level is hidden
};

constexpr LogLevel operator|(LogLevel a, LogLevel b) noexcept
{
    return LogLevel(std::int32_t(a) | std::int32_t(b));
}
constexpr LogLevel operator&(LogLevel a, LogLevel b) noexcept
{
    return LogLevel(std::int32_t(a) & std::int32_t(b));
}
// The mask without the level's bits.
constexpr LogLevel Without(LogLevel mask, LogLevel levels) noexcept
{
    return LogLevel(std::int32_t(mask) & ~std::int32_t(levels) & std::int32_t(LogLevel::All));
}
// Whether the mask shows a line of that level.
constexpr bool Shows(LogLevel mask, LogLevel level) noexcept
{
    return (std::int32_t(mask) & std::int32_t(level)) != 0;
}

QString ToString(LogLevel level);

// Which level a line carries and whether a file should open as a log. Three regular
// expressions compiled once for the process (PCRE2, JIT) and the level-word table; no other
// state. Every operation may run on any thread. Classifying ASCII text allocates nothing:
// each thread matches with its own match data, made on its first use.
//
// The level colours are the log view's business (they follow the live theme).
namespace LogLevels {

// Whether the path names a log file: a ".log" extension, ASCII letter case ignored. Null
// paths and paths without an extension are not log files. No file access.
bool IsLogPath(QStringView path);

// Whether the line begins a new record: it starts with a date and time, or carries its
// level at its very start.
bool StartsRecord(QStringView line);

// The open-as-log test of a file: its first page (32 rows, 16,384 bytes) read with the given
// encoding, or the one its byte-order mark names. Failures of opening and reading reach the
// caller; run it on a pool task.
bool HasLogRecords(const QString& path, std::optional<TextEncodingKind> encoding, const std::stop_token& token);

// The level of one line; with strict, the level must stand at the very start of the line.
// At most the first 1,024 characters are looked at (256 for a header word).
LogLevel Classify(QStringView text, bool strict = false);
// Classify through the general path alone, whatever the text: the plain rule every shortcut
// of Classify is held to.
LogLevel ClassifyGeneral(QStringView text, bool strict = false);

// The inner steps of Classify, over the first 1,024 characters of a line. ClassifyAscii is
// the allocation-free path for windows of ASCII text; ClassifyUnicode is the general path
// for any window (Classify takes it only for windows with other characters; on ASCII
// windows the two agree). ClassifyAsciiMatch takes the level word from the text of a match
// (its trailing run of ASCII letters). ClassifyToken is the one place the level words live.
LogLevel ClassifyAscii(QStringView window, bool strict, bool isJson);
LogLevel ClassifyUnicode(QStringView window, bool strict, bool isJson);
LogLevel ClassifyAsciiMatch(QStringView match);
LogLevel ClassifyToken(QStringView word);

// Whether the text begins (after white space and an optional "[") with a date in
// year-month-day order and a time.
bool IsDatedHeader(QStringView text);

// The one look Classify takes at the first 1,024 characters of a line before it picks a
// path: whether they are all ASCII, and whether they hold "@l", "level" or "severity"
// (ASCII case ignored), which every structured key contains. Classify uses the widest
// variant the processor has, chosen once; the variants are declared here so that tests can
// hold each to the scalar answer.
namespace WindowScanning {

struct WindowScan
{
    bool Ascii = true;
    bool StructuredKey = false;
    bool operator==(const WindowScan&) const = default;
};

WindowScan ScanScalar(QStringView window) noexcept;
// 16 units a step; the x86-64 baseline.
WindowScan ScanSse2(QStringView window) noexcept;
// 32 units a step; call only when HasAvx2().
WindowScan ScanAvx2(QStringView window) noexcept;

bool HasSse2() noexcept;
bool HasAvx2() noexcept;

// The variant Classify uses: "avx2", "sse2" or "scalar".
const char* ChosenVariant() noexcept;

} // namespace WindowScanning

} // namespace LogLevels

} // namespace Velkaris::Demo::Logs
