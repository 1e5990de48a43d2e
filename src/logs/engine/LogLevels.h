#pragma once

#include <QStringView>

namespace Velkaris::Demo::Logs {

namespace LogLevels {

// Whether the path names a log file: a ".log" extension, ASCII letter case ignored. Null
// paths and paths without an extension are not log files.
bool IsLogPath(QStringView path);

} // namespace LogLevels

} // namespace Velkaris::Demo::Logs
