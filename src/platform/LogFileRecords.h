#pragma once

#include "platform/Record.h"

#include <cstdint>
#include <vector>

// The records that prove a saved position in a log file still belongs to the same, unchanged
// file: where the file lives (device and inode words) and what it looked like (modification
// time and a digest of its start). Plain immutable values shared by the log engine, which
// takes them, and the profile store, which keeps them with a log tab's state. Copy and change
// (Platform::With), compare with ==, print with ToString; their JSON form follows the
// profile's conventions (member tables in LogFileRecords.cpp).

namespace Velkaris::Demo::Logs {

struct LogSystemTime
{
    std::int64_t SecsSinceEpoch = 0;
    std::uint32_t NanosSinceEpoch = 0;
};

struct LogFileIdentity
{
    std::uint64_t Volume = 0;
    Platform::Shared<std::vector<std::int32_t>> Id;
};

struct LogFingerprint
{
    LogSystemTime Modified;
    Platform::Shared<std::vector<std::int32_t>> Digest;
};

VELKARIS_DECLARE_RECORD(LogSystemTime);
VELKARIS_DECLARE_RECORD(LogFileIdentity);
VELKARIS_DECLARE_RECORD(LogFingerprint);

} // namespace Velkaris::Demo::Logs
