#pragma once

#include "logs/engine/LogUnits.h"
#include "platform/Record.h"

#include <QString>

#include <vector>

// The records a log file is read into: rows of a page, the page, and the line-count
// checkpoints of the line index. Immutable values: compare with ==, print with ToString.

namespace Velkaris::Demo::Logs {

// One row of a page: a whole line, or one piece of a line too long for one row.
struct LogRow
{
    FileOffset StartOffset;
    // One past the last byte the row consumed, its line break included.
    FileOffset EndOffset;
    // The decoded content, without the line break.
    QString Text;
    // StartsWithinLine or IsTruncated.
    bool ContinuesLine = false;
    // The line goes on in the next row.
    bool IsTruncated = false;
    // The row does not begin at a line start.
    bool StartsWithinLine = false;

    bool operator==(const LogRow&) const = default;
    QString ToString() const;
};

struct LogPage
{
    // Compared by identity: two pages are equal only when they share one row list.
    Platform::Shared<std::vector<LogRow>> Rows;
    // Where the read began (the first row may begin later: after a byte-order mark, or
    // after a UTF-8 character the requested offset split).
    FileOffset StartOffset;
    // One past the last byte consumed: the next page continues here.
    FileOffset NextOffset;
    // The end that bounded the read: the smaller of the file's length when the read began
    // and the caller's end limit.
    ByteCount FileLength;
    // NextOffset is below the smaller of the length after the read and the end limit.
    bool HasMore = false;
    // The file became shorter during the read.
    bool WasTruncated = false;

    const std::vector<LogRow>& RowList() const;
    bool operator==(const LogPage&) const = default;
    QString ToString() const;
};

// The number of line breaks between the data start and an offset.
struct LogLineCheckpoint
{
    FileOffset Offset;
    LineCount Lines;

    bool operator==(const LogLineCheckpoint&) const = default;
    QString ToString() const;
};

} // namespace Velkaris::Demo::Logs
