/*
 * Counts a log file's line breaks range by range and turns byte offsets into line numbers.
 * PlanPass picks the next range under the lock, RunPass scans it without touching the object, and
 * Apply takes the result only if the index still stands where the plan found it. Of several passes
 * planned from the same end, the first to advance it wins. FindLineNumber uses the gathered
 * checkpoints to shorten its own scan.
 */
#include "logs/engine/LogLineIndex.h"

#include <algorithm>

namespace Velkaris::Demo::Logs {

std::optional<LogLineIndex::Pass> LogLineIndex::PlanPass(ByteCount length, std::int64_t passBytes) const
{
    const std::lock_guard lock(m_lock);
    const FileOffset end = FileOffset::AtLength(length);
    if (m_indexedEnd >= end)
        return std::nullopt;
    // At least one byte, so a zero or negative passBytes still advances. By default a 40 MiB file
    // takes passes of 16, 16 and 8 MiB.
    const std::int64_t size = std::min((end - m_indexedEnd).Value, std::max<std::int64_t>(passBytes, 1));
    return Pass{LogLineCheckpoint{m_indexedEnd, m_indexedLines}, m_indexedEnd + ByteCount(size), length, m_epoch};
}

LogLineIndex::PassResult LogLineIndex::RunPass(const LogDataReader& reader, const Pass& pass, const std::stop_token& token)
{
    PassResult result;
    auto progress = [&result](const LogLineCheckpoint& checkpoint) { result.Checkpoints.push_back(checkpoint); };
    result.Start = pass.Start.Offset;
    result.Epoch = pass.Epoch;
    result.Reached = reader.ScanLineBreaks(pass.Start, pass.End, progress, token);
    if (result.Reached.Offset == FileOffset::AtLength(pass.Length)) {
        result.ReachedEnd = true;
        result.TotalLines = TotalLines(reader, pass.Length, result.Reached.Lines);
    }
    return result;
}

bool LogLineIndex::Apply(const PassResult& result)
{
    const std::lock_guard lock(m_lock);
    // A pass that stopped short of its planned end is still taken, up to where it got.
    if (result.Epoch != m_epoch || result.Start != m_indexedEnd || result.Reached.Offset < m_indexedEnd)
        return false;
    // Offsets must rise strictly, since FindLineNumber binary-searches this list.
    for (const LogLineCheckpoint& checkpoint : result.Checkpoints)
        if (checkpoint.Offset > m_indexedEnd && (m_checkpoints.empty() || checkpoint.Offset > m_checkpoints.back().Offset))
            m_checkpoints.push_back(checkpoint);
    m_indexedEnd = result.Reached.Offset;
    m_indexedLines = result.Reached.Lines;
    // The end itself is a checkpoint: a lookup at or just past it starts there.
    if (m_checkpoints.empty() || m_checkpoints.back().Offset < m_indexedEnd)
        m_checkpoints.push_back(result.Reached);
    return true;
}

void LogLineIndex::Reset()
{
    const std::lock_guard lock(m_lock);
    m_checkpoints.clear();
    m_checkpoints.shrink_to_fit();
    m_indexedEnd = FileOffset();
    m_indexedLines = LineCount();
    // The start check alone is not enough: a reset puts the end back to its initial value, which a
    // first pass over the old content would match.
    ++m_epoch;
}

FileOffset LogLineIndex::IndexedEnd() const
{
    const std::lock_guard lock(m_lock);
    return m_indexedEnd;
}

LineCount LogLineIndex::IndexedLines() const
{
    const std::lock_guard lock(m_lock);
    return m_indexedLines;
}

std::size_t LogLineIndex::CheckpointCount() const
{
    const std::lock_guard lock(m_lock);
    return m_checkpoints.size();
}

std::optional<LineNumber> LogLineIndex::FindLineNumber(const LogDataReader& reader, FileOffset offset,
                                                         const std::stop_token& token) const
{
    const FileOffset dataStart = reader.DataStart();
    if (offset < dataStart)
        return std::nullopt;
    LogLineCheckpoint start{dataStart, LineCount(0)};
    {
        const std::lock_guard lock(m_lock);
        if (offset <= m_indexedEnd) {
            // The last checkpoint at or before the offset.
            const auto after = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), offset,
                                                [](FileOffset value, const LogLineCheckpoint& c) { return value < c.Offset; });
            if (after != m_checkpoints.begin())
                start = *std::prev(after);
        } else {
            if ((offset - m_indexedEnd).Value > LookupSlackBytes)
                return std::nullopt;
            // Before the first pass the end may lie below the data start; the scan then begins at
            // the data start with zero breaks.
            if (m_indexedEnd >= dataStart)
                start = LogLineCheckpoint{m_indexedEnd, m_indexedLines};
        }
    }
    const LogLineCheckpoint reached = reader.ScanLineBreaks(start, offset, {}, token);
    if (reached.Offset != offset)
        return std::nullopt;
    return LineNumber(1) + reached.Lines;
}

std::int64_t LogLineIndex::TotalLines(const LogDataReader& reader, ByteCount length, LineCount breaks)
{
    const FileOffset end = FileOffset::AtLength(length);
    if (end <= reader.DataStart())
        return breaks.Value;
    // "a\nb" has 1 break and 2 lines; "a\nb\n" has 2 breaks and also 2 lines.
    return breaks.Value + (reader.IsNewlineBefore(end) ? 0 : 1);
}

} // namespace Velkaris::Demo::Logs
