#pragma once

#include "logs/engine/LogFileStamp.h"
#include "logs/engine/LogUnits.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <stop_token>

namespace Velkaris::Demo::Logs {

// Cutting the beginning off a log: a full backup copy beside it, then a trimmed copy (the
// byte-order mark, then everything from the cut on) put in the log's place under the
// document's save lock. Blocking; runs on the pool.
namespace LogTrim {

// "name.backup-yyyyMMdd-HHmmss-fff" beside the log, the time in UTC.
QString BackupPath(const QString& path, const QDateTime& utc);
// ".name.<32 hex>.trim" beside the log.
QString TrimmedPath(const QString& path);

// Trims the file and returns the backup's path. Fails with "Файл изменился до обрезки."
// when the file is not the one the stamp describes or the cut does not fit it, with
// "Файл изменился во время обрезки. …" when it changed while it was copied, and refuses a
// file another process holds open for writing. A failure removes only what this call
// created: the trimmed file, and the backup unless it was complete.
QString TrimFile(const QString& path, FileOffset cut, FileOffset dataStart, const LogFileStamp& stamp,
                 const std::stop_token& token);
// The same with the backup named after the given time instead of the clock's.
QString TrimFileAt(const QString& path, FileOffset cut, FileOffset dataStart, const LogFileStamp& stamp,
                   const QDateTime& now, const std::stop_token& token);

} // namespace LogTrim

} // namespace Velkaris::Demo::Logs
