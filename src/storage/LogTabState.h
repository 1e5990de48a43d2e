#pragma once

#include "documents/TextFormat.h"
#include "platform/LogFileRecords.h"
#include "platform/Record.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The saved state of a log tab, as sessions and recent files keep it. An immutable value:
// copy and change (Platform::With), compare with ==, print with ToString. Its JSON form (the
// profile's conventions) comes from the member table in LogTabState.cpp; a default member
// initialiser is the value a property takes when a stored document lacks it.

namespace Velkaris::Demo::Logs {

// A page edit that was not saved when the state was taken: the page's bytes From .. To, the
// SHA-256 (upper-case hex) of the UTF-8 of their text as it was read, the text typed since
// and the caret in it. It goes back into the page editor only over the same text.
struct PendingPageEdit
{
    std::int64_t From = 0;
    std::int64_t To = 0;
    QString OriginalSha256;
    QString Text;
    std::int32_t Caret = 0;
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
    // Only in a session's checkpoint, never in recent files or history.
    std::optional<PendingPageEdit> PageEdit;
};

VELKARIS_DECLARE_RECORD(PendingPageEdit);
VELKARIS_DECLARE_RECORD(LogTabState);

} // namespace Velkaris::Demo::Logs
