#pragma once

#include "logs/engine/LogFileStamp.h"
#include "logs/engine/LogSearch.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo::Editor {
struct SearchOptions;
}

namespace Velkaris::Demo::Logs {

class LogDataReader;
class LogLineIndex;

// What one search of a log view may see, frozen when it starts: the file (its stamp), how
// far (Length), from where (HiddenOffset), which levels, through which reader, and a witness
// of the file's two ends up to Length that tells a later append from a rewrite. Results
// found on a snapshot are used only while it is still current.
struct LogSearchSnapshot
{
    // The view's file generation at capture (every reopen of the file raises it).
    std::int64_t Generation = 0;
    LogFileStamp Stamp;
    // No step searches at or past this offset.
    ByteCount Length;
    FileOffset HiddenOffset;
    // The reader's bookmark digest of Length: 32 bytes, or empty when it could not be read,
    // which makes the snapshot never current. Compared by identity.
    std::shared_ptr<const QByteArray> PrefixWitness;
    // The view's reader at capture; holding it keeps the file open. Compared by identity.
    std::shared_ptr<const LogDataReader> Reader;
    // The level mask lines must match (127: every line).
    int Levels = 127;

    bool operator==(const LogSearchSnapshot& other) const
    {
        return Generation == other.Generation && Stamp == other.Stamp && Length == other.Length
            && HiddenOffset == other.HiddenOffset && PrefixWitness == other.PrefixWitness && Reader == other.Reader
            && Levels == other.Levels;
    }
    QString ToString() const;
};

namespace LogSnapshots {

constexpr int AllLevels = 127;
constexpr int MaxResultsLimit = 256;
constexpr std::int64_t MinScanBytes = 4;
constexpr std::int64_t NoScanLimit = std::numeric_limits<std::int64_t>::max();

QString ChangedMessage();
QString ClosedMessage();

// The witness of `length` bytes; an empty array when the file no longer holds them.
std::shared_ptr<const QByteArray> ComputeWitness(const LogDataReader& reader, ByteCount length);
// The file half of the currency check, given the stamp the path has now: the same file, not
// shorter, and either unchanged or grown with the witnessed ends intact. Read errors count
// as "not current".
bool IsFileCurrent(const LogSearchSnapshot& snapshot, const LogFileStamp& now);
// Whether the hit's line still holds the text that was searched: nothing changed, or the
// file grew and the line, read again from its start, has the same digest.
bool IsHitCurrent(const LogSearchSnapshot& snapshot, const LogSearchHit& hit, const LogFileStamp& now);
// Refuses what a caller must never ask: maxResults outside 1..256, maxScanBytes below 4.
void CheckStepArguments(int maxResults, std::int64_t maxScanBytes);
// One search step over the snapshot from the cursor (none: from its hidden offset), on the
// calling thread. Lines numbers come from the index when it can tell them.
LogSearchPage SearchFile(const LogSearchSnapshot& snapshot, const LogLineIndex* index, const Editor::SearchOptions& options,
                         const std::optional<LogSearchCursor>& cursor, int maxResults, std::int64_t maxScanBytes,
                         const std::stop_token& token);

} // namespace LogSnapshots

} // namespace Velkaris::Demo::Logs
