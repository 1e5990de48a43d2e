#pragma once

#include "logs/engine/LogLevels.h"
#include "logs/engine/LogPage.h"
#include "logs/engine/LogUnits.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Logs {

class LogDataReader;

// Where a filtered reading resumes.
struct FilterCursor
{
    // The start of a row.
    FileOffset Offset;
    // The level of the line the row at Offset belongs to, for a row that continues a line.
    LogLevel ContinuedLevel{};
    // That line's number in the file, when known.
    std::optional<LineNumber> SourceLine;
    // That line's number counted from the start of the filtered reading.
    std::int64_t RelativeLine = 0;

    bool operator==(const FilterCursor&) const = default;
    QString ToString() const;
};

// One row of a filtered view.
struct FilterRow
{
    QString Text;
    // The level of the row's line (a continuation row inherits its line's).
    LogLevel Level = LogLevel::Other;
    // The row continues a line (its first row was before it).
    bool Continuation = false;
    std::optional<LineNumber> SourceLine;
    std::int64_t RelativeLine = 0;
    // The row's first byte (or character, for an in-memory text), and one past its end with
    // the line break.
    FileOffset StartOffset;
    FileOffset EndOffset;

    bool operator==(const FilterRow&) const = default;
    QString ToString() const;
};

struct FilterPage
{
    std::vector<FilterRow> Rows;
    // Where the next page begins, when this one stopped at a limit.
    std::optional<FilterCursor> Next;
    // When the source ran out: the cursor of the last row read (of any level), so that a
    // later read picks up rows appended since. Empty when Next is set.
    FilterCursor Tail;

    bool operator==(const FilterPage&) const = default;
    QString ToString() const;
};

// Rows one at a time: the next row, or none at the end. Whatever the sequence holds (a
// read-ahead buffer) is released when it is destroyed.
using LogRowSequence = std::function<std::optional<LogRow>()>;
// The rows of some text from an offset.
using LogRowSource = std::function<LogRowSequence(FileOffset offset, const std::stop_token& token)>;

// The rows of the levels a mask shows, in order, with the numbers their lines have, from any
// source of rows. A line cut into several rows is one line: its continuation rows take the
// level of its first row. Every operation may run on a pool task; they share nothing but
// the reader.
namespace LogLevelFilter {

// Pages of at most maxRows rows and about maxChars characters (the last row added may pass
// it), appended to `rows` when given (their rows and characters count towards the limits).
// A source that hands back a FileRows sequence from the cursor's offset under the same stop
// token is read through ReadFile, which gives the same page without decoding every row.
FilterPage Read(const LogRowSource& source, const FilterCursor& cursor, LogLevel mask, const std::stop_token& token,
                std::optional<std::vector<FilterRow>> rows, int maxRows, qsizetype maxChars);

// Read over FileRows(reader, cursor.Offset, end), page for page and row for row the same,
// in one direct pass: rows are decoded only to be classified or kept, and in byte encodings
// a line that cannot carry a shown level (LevelWordScan) is not decoded at all, and a page of
// whole lines is found by its line ends without cutting rows. A pass that stops at a full
// page leaves the bytes it read ahead to the pass that goes on from its cursor, which uses
// them only while the file is provably the same (one process-wide slot).
FilterPage ReadFile(const LogDataReader& reader, FileOffset end, const FilterCursor& cursor, LogLevel mask,
                    const std::stop_token& token, std::optional<std::vector<FilterRow>> rows, int maxRows, qsizetype maxChars);

// Whether the bytes of a line in an ASCII-compatible encoding may carry one of the mask's
// levels: they hold a byte above 0x7F, begin with "<", or hold (ASCII case ignored) the
// start of one of the mask's level words. Always true for a mask that shows Other.
bool MayCarryLevel(std::span<const std::byte> line, LogLevel mask);

// The rows of the mask just before the cursor (at most 100 rows, 131,072 characters),
// numbered as the cursor numbers its line; never reading below lowerBound.
std::vector<FilterRow> ReadBefore(const LogDataReader& reader, FileOffset lowerBound, const FilterCursor& cursor, LogLevel mask,
                                  const std::stop_token& token);

// The rows of the file in [offset, end), read through one sequential scan of 32,768-byte
// pages. The reader must outlive the sequence.
LogRowSequence FileRows(const LogDataReader& reader, FileOffset offset, FileOffset end, const std::stop_token& token);

// The lines of an in-memory text from a character offset, offsets in UTF-16 units. Line
// breaks are CR, LF and CR LF. An offset beyond 32 bits is an overflow error.
LogRowSequence EditorRows(const QString& text, std::int64_t offset, const std::stop_token& token);

constexpr int BeforeRows = 100;
constexpr qsizetype BeforeChars = 131072;

} // namespace LogLevelFilter

} // namespace Velkaris::Demo::Logs
