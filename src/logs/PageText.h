#pragma once

#include "logs/engine/LogPage.h"

#include <QString>

#include <cstdint>

namespace Velkaris::Demo::Logs {

// The text a page shows: its rows in order, CR LF before every row that begins a line (none
// before the first row, none before a piece that carries on the previous row's line). The
// page text's offsets are the positions every page command works with, so the break is
// always these two characters, whatever the file uses.
QString PageText(const LogPage& page);

// The lines a page shows: 0 without rows, else the first row and every later row that
// begins a line.
std::int64_t PageLineCount(const LogPage& page);

} // namespace Velkaris::Demo::Logs
