#pragma once

#include "documents/TextDecoders.h"
#include "logs/engine/LogUnits.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>

// Times in a log and the time a user asks to jump to, as ticks (100 ns) since 0001-01-01
// 00:00:00, whatever zone the text meant: a record's time and the asked time are compared
// as written. The parsing is exact and our own: ASCII digits only, every field checked
// against the calendar and the clock, no white space, one to seven fraction digits.

namespace Velkaris::Demo::Logs {

class LogDataReader;

namespace LogTimestamps {

constexpr std::int64_t TicksPerSecond = 10'000'000;
constexpr std::int64_t TicksPerDay = 86'400 * TicksPerSecond;
// The longest time part a timestamp may have: "HH:mm:ss." and seven digits.
constexpr int MaxTimeLength = 16;
// The time one look for a timestamp in a row may take before it fails as a time-out.
constexpr int MatchBudgetMs = 20;
constexpr int ScanPageBytes = 131072;

// Ticks of midnight of that day; none for a date the calendar does not have (years 1..9999).
std::optional<std::int64_t> DateTicks(int year, int month, int day) noexcept;
// "yyyy-MM-dd HH:mm:ss" with an optional "." and 1..7 fraction digits, the whole text.
std::optional<std::int64_t> ParseDateTime(QStringView text) noexcept;
// "HH:mm:ss" with an optional "." and 1..7 fraction digits: ticks since midnight.
std::optional<std::int64_t> ParseTimeOfDay(QStringView text) noexcept;
// Midnight of the local date today.
std::int64_t TodayTicks();

// The first timestamp in a row of a log: a date with a time ("T" or a space between them),
// or a clock time alone, which takes the date `today`. None when the first thing that looks
// like one is not a valid time. Rows of ASCII text are scanned directly (where a digit can
// only be an ASCII digit, the scan and the expression agree); other rows go through the
// expression, and a look that runs past MatchBudgetMs fails with the matcher's time-out
// error.
std::optional<std::int64_t> ReadTimestamp(QStringView text, std::int64_t today);
// The same for a row given as its bytes in a codec: a row whose ASCII beginning decides its
// timestamp is read without being decoded; the others are decoded into `scratch` first.
std::optional<std::int64_t> ReadRowTimestamp(std::span<const std::byte> row, TextCodec codec, std::int64_t today, QString& scratch);
// The same through the expression, whatever the text.
std::optional<std::int64_t> ReadTimestampWithExpression(QStringView text, std::int64_t today);
// What the user typed as the time to jump to: a date and time, or a time of day, which takes
// the date of `firstRowText`'s timestamp when it has one, else `today`.
std::optional<std::int64_t> ParseRequestedTime(QStringView text, std::optional<QStringView> firstRowText,
                                               std::int64_t today);

// The percentage typed for a jump: a decimal number with "." as its only decimal separator
// (an exponent and a sign are allowed, so is white space around it), from 0 to 100.
std::optional<double> ParsePercent(QStringView text);

// The start of the first row, from `from` up to `length`, whose timestamp is at or after
// `ticks`; rows that continue a long line are never records. Linear: the first such record
// wins, whatever order the records are in.
std::optional<FileOffset> FindTimeOffset(const LogDataReader& reader, FileOffset from, FileOffset length,
                                         std::int64_t ticks, std::int64_t today, const std::stop_token& token);

} // namespace LogTimestamps

} // namespace Velkaris::Demo::Logs
