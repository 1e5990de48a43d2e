#pragma once

#include "storage/LogTabState.h"
#include "platform/Record.h"
#include "documents/TextFormat.h"

#include <QString>

#include <cstdint>
#include <optional>

// One file of the recent-files list ("recent-files.json", newest first) with the view state
// needed to reopen it where it was left. Immutable value: change a copy (Platform::With),
// compare with ==. Every member is written, one without value as null; the JSON form is the
// member table in RecentFileEntry.cpp.

namespace Velkaris::Demo {

struct RecentFileEntry
{
    QString Path;                           // never empty in a stored list
    std::optional<TextEncodingKind> Encoding; // none: detect
    bool ViewAsLog = false;
    std::int32_t SelectionStart = 0;
    std::int32_t SelectionLength = 0;
    std::optional<std::int64_t> LogOffset;
    std::optional<std::int64_t> LineCount;
    std::optional<std::int64_t> LastWorkedMs; // UTC, milliseconds since 1970-01-01
    bool Reversed = false;
    double ScrollX = 0;
    double ScrollY = 0;
    bool JsonValidationDisabled = false;
    std::optional<Logs::LogTabState> Log;
    bool SelectionUsesUtf8 = false; // the selection counts UTF-8 bytes (entries of the old edition)
};

VELKARIS_DECLARE_RECORD(RecentFileEntry);

// The shell of a terminal tab; each has its own command history.
enum class ShellKind : std::int32_t {
    Cmd = 0,
    PowerShell = 1,
};

} // namespace Velkaris::Demo
