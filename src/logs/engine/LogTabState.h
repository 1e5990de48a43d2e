#pragma once

#include "documents/TextFormat.h"
#include "platform/Record.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The saved state of a log tab and the records that prove a saved position still belongs
// to the same, unchanged file. Immutable values: copy and change (Platform::With), compare
// with ==, print with ToString. Their JSON form (the profile's conventions) comes from the
// member tables in LogTabState.cpp; a default member initialiser is the value a property
// takes when a stored document lacks it.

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

struct LogTabState
{
    std::optional<TextEncodingKind> Encoding;
    std::int64_t Offset = 0;
    std::int64_t HiddenOffset = 0;
    bool WordWrap = false;
    bool FollowEnd = false;
    bool AutoRefresh = true;
    bool IndexPaused = false;
    bool SearchVisible = false;
    bool Regex = false;
    bool MatchCase = false;
    bool WholeWord = false;
    QString SearchText = QStringLiteral("");
    std::optional<LogFileIdentity> Identity;
    std::int64_t Size = 0;
    std::optional<LogFingerprint> Fingerprint;
    std::optional<bool> IndexOptIn;
    bool EditPages = false;
};

VELKARIS_DECLARE_RECORD(LogSystemTime);
VELKARIS_DECLARE_RECORD(LogFileIdentity);
VELKARIS_DECLARE_RECORD(LogFingerprint);
VELKARIS_DECLARE_RECORD(LogTabState);

} // namespace Velkaris::Demo::Logs
