#pragma once

#include "documents/TextFormat.h"
#include "logs/engine/LogFileStamp.h"
#include "logs/engine/LogPage.h"
#include "logs/engine/LogUnits.h"
#include "platform/FileSystem.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo::Logs {

class LogDataReader;

// An open edit of one page: the bytes From .. To of the file as they were read, decoded
// strictly with the file's encoding, and the stamp of the file at that moment.
struct PageEdit
{
    FileOffset From;
    FileOffset To;
    QString Original;
    TextEncodingKind Encoding = TextEncodingKind::Utf8;
    LogFileStamp Stamp;

    bool operator==(const PageEdit&) const = default;
    QString ToString() const;
};

// The file work of a page edit: reading the page's bytes, and writing the file back as the
// bytes before the page, the new page text and the bytes after it, staged beside the log
// and put in its place under the document's save lock. Blocking; runs on the pool.
namespace LogPageEditing {

// "Файл изменился на диске. Обновите страницу перед сохранением." (input/output).
[[noreturn]] void ThrowChangedSincePageRead();
bool IsChangedSincePageRead(const QString& message);

// The staging file of a save: ".velkaris-page-<32 hex>.pending" in the log's folder.
QString StagingPath(const QString& path);

// Removes what a page save or a trim that a crash ended left beside the log (staging files
// of page saves in its folder, the log's own trimmed copies), as large as the log each, but
// none that a live save or trim still holds (LogFileCopy::CreateHeldSibling). Returns the
// names removed. Run on the pool when a log is opened.
QStringList RemoveAbandonedCopies(const QString& path) noexcept;

// Reads the page's bytes through a descriptor of its own, proving the file is still the one
// the stamp describes before and after the read.
PageEdit ReadPageEdit(const QString& path, const LogPage& page, const LogDataReader& reader, const LogFileStamp& stamp,
                      const std::stop_token& token);

// Stages the file with the page's bytes replaced by the text's. For a draft copy the
// staged file stays where it is and its SHA-256 (upper-case hex) is returned; otherwise the
// log is replaced and nothing is returned. A failure leaves the log untouched and removes
// the staging file this call created. A log another process holds open for writing is
// refused, before staging and again right before the replacement. The staging file is held
// as a live writer's until it is gone; a draft copy's stays held by `draftHold` when one is
// given (the caller keeps it until it has removed the file), else only until the return.
std::optional<QString> StageEditedPage(const QString& path, const PageEdit& edit, const QString& text,
                                       const QString& stagingPath, bool draftCopy, const std::stop_token& token,
                                       Platform::UniqueFd* draftHold = nullptr);

// The lines a page editor's text stands for: its line count less one, plus the last line
// when the page ends the file and the text ends without a break.
std::int32_t EditedRowCount(const QString& text, const PageEdit& edit);

} // namespace LogPageEditing

} // namespace Velkaris::Demo::Logs
