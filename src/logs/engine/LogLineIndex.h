#pragma once

#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogPage.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Logs {

// The line index of one open log file: line-break checkpoints, one per counting window,
// built in passes of at most 16 MiB, from which the number of the line holding any offset is
// found by scanning only from the nearest checkpoint. Only checkpoints are kept (16 bytes per
// 256 KiB), so a 4 GiB file costs 256 KiB of index.
//
// The owner (the view, on its UI thread) plans passes, runs them on the pool and applies
// their results; lookups run on any thread. The lock guards the checkpoints, the indexed end
// and the lines counted up to it, and is never held while the file is read.
class LogLineIndex
{
public:
    static constexpr std::int64_t PassBytes = 16777216;
    static constexpr std::int64_t LookupSlackBytes = 131072;

    // One pass: from a checkpoint to an end, with the file length it was planned against.
    struct Pass
    {
        LogLineCheckpoint Start;
        FileOffset End;
        ByteCount Length;
        // Raised by every reset: a pass planned before one is refused.
        std::uint64_t Epoch = 0;
    };
    // What a pass found. TotalLines is set when it reached the planned length: the breaks
    // counted, plus one for a last line without a break.
    struct PassResult
    {
        FileOffset Start;
        std::uint64_t Epoch = 0;
        std::vector<LogLineCheckpoint> Checkpoints;
        LogLineCheckpoint Reached;
        bool ReachedEnd = false;
        std::optional<std::int64_t> TotalLines;
    };

    // The next pass over a file of that length, or none when the index already covers it.
    std::optional<Pass> PlanPass(ByteCount length, std::int64_t passBytes = PassBytes) const;
    // Counts one pass (any thread; reads the file, touches no index state).
    static PassResult RunPass(const LogDataReader& reader, const Pass& pass, const std::stop_token& token);
    // Takes a pass's checkpoints and end. A result that does not continue from the indexed
    // end, or was planned before a reset, is refused: false.
    bool Apply(const PassResult& result);
    // Forgets everything (the file was replaced).
    void Reset();

    FileOffset IndexedEnd() const;
    LineCount IndexedLines() const;
    std::size_t CheckpointCount() const;

    // The 1-based number of the line holding the offset: scans from the nearest checkpoint at
    // or before it, or up to 128 KiB past the indexed end. None below the data start, further
    // past the indexed end, or beyond the end of the file. Any thread.
    std::optional<LineNumber> FindLineNumber(const LogDataReader& reader, FileOffset offset,
                                               const std::stop_token& token) const;

    // The number of lines of a file of that length whose breaks up to it are `breaks`.
    static std::int64_t TotalLines(const LogDataReader& reader, ByteCount length, LineCount breaks);

private:
    mutable std::mutex m_lock;
    std::vector<LogLineCheckpoint> m_checkpoints;
    FileOffset m_indexedEnd;
    LineCount m_indexedLines;
    std::uint64_t m_epoch = 0;
};

} // namespace Velkaris::Demo::Logs
