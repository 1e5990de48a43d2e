/*
 * Loads a byte range of a log as editable text and later writes the log anew with that range
 * replaced. ReadPageEdit yields a PageEdit holding the range, its text, its encoding and the
 * file's stamp, and StageEditedPage takes it back with the new text. The stamp ties the two
 * together: it is compared around the read, before staging and again before the result is used,
 * and a mismatch ends the work with one shared error. StagingPath and RemoveAbandonedCopies have
 * to agree on the form of the staging name.
 */
#include "logs/LogPageEditing.h"

#include "documents/DocumentFiles.h"
#include "documents/FileWriters.h"
#include "logs/LogFileCopy.h"
#include "logs/engine/LogDataReader.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"

#include <QFileInfo>

#include <limits>

namespace Velkaris::Demo::Logs {

namespace {

// Doubles as a marker: IsChangedSincePageRead recognises the error by this exact text, and the
// range copies of a save are given it too.
const QString PageEditingChanged = QStringLiteral("Файл изменился на диске. Обновите страницу перед сохранением.");

void PageEditingRequireStamp(const QString& path, int fd, const LogFileStamp& expected)
{
    if (!(ReadFileStamp(path, fd) == expected))
        LogPageEditing::ThrowChangedSincePageRead();
}

// Expects from <= to, which ReadPageEdit ensures for an edit's range. An empty range gives an
// empty array without reading.
QByteArray PageEditingReadRange(int fd, std::int64_t from, std::int64_t to)
{
    if (to - from > std::numeric_limits<std::int32_t>::max())
        Platform::ThrowError(Platform::ErrorKind::Overflow, QStringLiteral("Страница слишком велика для правки."));
    QByteArray bytes(qsizetype(to - from), Qt::Uninitialized);
    std::size_t got = 0;
    const std::span<std::byte> window = std::as_writable_bytes(std::span(bytes.data(), std::size_t(bytes.size())));
    // A read may return less than asked. With 500 bytes wanted from 1000 and 200 delivered, the
    // next turn asks for 300 at 1200.
    while (got < window.size()) {
        const std::size_t n = Platform::ReadSomeAt(fd, window.subspan(got), from + std::int64_t(got));
        // The file ends before the range does, so it is shorter than when the page was read.
        if (n == 0)
            LogPageEditing::ThrowChangedSincePageRead();
        got += n;
    }
    return bytes;
}

} // namespace

QString PageEdit::ToString() const
{
    return QStringLiteral("From = %1, To = %2, Original = %3, Encoding = %4, Stamp = %5")
        .arg(From.Value)
        .arg(To.Value)
        .arg(Original)
        .arg(int(Encoding))
        .arg(Stamp.ToString());
}

namespace LogPageEditing {

void ThrowChangedSincePageRead()
{
    Platform::ThrowError(Platform::ErrorKind::InputOutput, PageEditingChanged);
}

// Compares the whole message, so a caller must pass it on without a prefix or other wording.
bool IsChangedSincePageRead(const QString& message)
{
    return message == PageEditingChanged;
}

QString StagingPath(const QString& path)
{
    return QFileInfo(path).absolutePath() + QStringLiteral("/.velkaris-page-") + Platform::NewId32()
        + QStringLiteral(".pending");
}

QStringList RemoveAbandonedCopies(const QString& path) noexcept
{
    try {
        const QFileInfo log(path);
        // The trimmed prefix carries the log's name, for app.log ".app.log.", while the page
        // prefix names no log, so page copies of other logs in the folder match too.
        const QString trimmedPrefix = u'.' + log.fileName() + u'.';
        const QString pagePrefix = QStringLiteral(".velkaris-page-");
        // The exact length comes first: it keeps prefix and suffix from overlapping and leaves
        // just the 32 characters of the id between them. A page copy's name has 15 + 32 + 8 = 55.
        const auto idBetween = [](const QString& name, const QString& prefix, const QString& suffix) {
            return name.size() == prefix.size() + 32 + suffix.size() && name.startsWith(prefix) && name.endsWith(suffix)
                && Platform::IsId32(QStringView(name).mid(prefix.size(), 32));
        };
        return LogFileCopy::RemoveAbandoned(log.absolutePath(), [&](const QString& name) {
            return idBetween(name, pagePrefix, QStringLiteral(".pending"))
                || idBetween(name, trimmedPrefix, QStringLiteral(".trim"));
        });
    } catch (...) {
        return {};
    }
}

PageEdit ReadPageEdit(const QString& path, const LogPage& page, const LogDataReader& reader, const LogFileStamp& stamp,
                      const std::stop_token& token)
{
    PageEdit edit;
    const std::vector<LogRow>& rows = page.RowList();
    // Without rows the start comes from the page, raised to the data start and capped at the
    // file's length: page start 0, data start 3 and length 3 give 3.
    if (!rows.empty())
        edit.From = rows.front().StartOffset;
    else
        edit.From = std::min(std::max(page.StartOffset, reader.DataStart()), FileOffset(stamp.Length));
    // Keeps the range from turning negative when the next offset lies before the start.
    edit.To = std::max(edit.From, page.NextOffset);
    edit.Encoding = reader.Kind();
    edit.Stamp = stamp;
    const TextEncoding encoding = DocumentFiles::GetEncoding(reader.Kind(), true);

    const Platform::UniqueFd fd = LogDataReader::Open(path);
    PageEditingRequireStamp(path, fd.Get(), stamp);
    const QByteArray bytes = PageEditingReadRange(fd.Get(), edit.From.Value, edit.To.Value);
    Platform::ThrowIfCancellationRequested(token);
    // Comes before decoding, so bytes mixed by a write during the read are reported as a change
    // and not as a decoding failure.
    PageEditingRequireStamp(path, fd.Get(), stamp);
    edit.Original = encoding.Decode(bytes);
    return edit;
}

std::optional<QString> StageEditedPage(const QString& path, const PageEdit& edit, const QString& text,
                                       const QString& stagingPath, bool draftCopy, const std::stop_token& token,
                                       Platform::UniqueFd* draftHold)
{
    const TextEncoding encoding = DocumentFiles::GetEncoding(edit.Encoding, true);
    // An unencodable character fails here, before anything is opened or written.
    const QByteArray page = encoding.Encode(text);

    const Platform::UniqueFd source = LogDataReader::Open(path);
    PageEditingRequireStamp(path, source.Get(), edit.Stamp);
    // A draft copy leaves the log as it is, so a writer on the log doesn't stop it.
    if (!draftCopy)
        FileWriters::RefuseIfWritten(source.Get());
    // Compares content as well as the stamp. It also shows that the original text encodes back to
    // the very bytes it came from.
    if (PageEditingReadRange(source.Get(), edit.From.Value, edit.To.Value) != encoding.Encode(edit.Original))
        ThrowChangedSincePageRead();

    std::optional<Platform::Sha256> digest;
    if (draftCopy)
        digest.emplace();
    // Stays empty until the staging file exists, so a failure before that removes nothing at the
    // staging path.
    std::optional<Platform::FileInfo> created;
    // Held until the staged name is gone (published, or removed below) or handed over.
    Platform::UniqueFd hold;
    try {
        {
            LogFileCopy::HeldFile made = LogFileCopy::CreateHeldSibling(stagingPath, Platform::StatFd(source.Get()).mode);
            Platform::UniqueFd staged = std::move(made.File);
            // Moved to the outer scope, as the hold has to outlast the staged descriptor, which is
            // closed before publishing.
            hold = std::move(made.Hold);
            created = Platform::StatFd(staged.Get());
            Platform::Sha256* hash = digest ? &*digest : nullptr;
            // Head, new text and tail go out in file order, and the hash has to see them in the
            // same order. With From 100, To 160, length 1000 and 75 new bytes, 100 + 75 + 840 make
            // 1015.
            LogFileCopy::CopyRange(source.Get(), 0, edit.From.Value, staged.Get(), token, hash, PageEditingChanged);
            Platform::ThrowIfCancellationRequested(token);
            if (hash != nullptr)
                hash->Update(page);
            Platform::WriteAll(staged.Get(), page);
            LogFileCopy::CopyRange(source.Get(), edit.To.Value, edit.Stamp.Length - edit.To.Value, staged.Get(), token, hash,
                                   PageEditingChanged);
            // The content has to reach the disk before the staged name can take the log's place.
            Platform::FlushToDisk(staged.Get());
            staged.Close();
        }
        Platform::ThrowIfCancellationRequested(token);

        if (draftCopy) {
            // The copy took time; without this check the digest could describe a mix of two states
            // of the log.
            PageEditingRequireStamp(path, source.Get(), edit.Stamp);
            if (draftHold != nullptr)
                *draftHold = std::move(hold);
            return QString::fromLatin1(digest->Final().toHex().toUpper());
        }

        // Declared first, released last: the replacement runs under the lock.
        const Platform::LockFile lock = DocumentFiles::AcquireSaveLock(path);
        // Repeated under the lock, since another save may have replaced the log while this one was
        // copying.
        PageEditingRequireStamp(path, source.Get(), edit.Stamp);
        // The last point where a stop request counts; the token isn't consulted during the
        // replacement.
        Platform::ThrowIfCancellationRequested(token);
        FileWriters::RefuseIfWritten(source.Get());
        const int held = source.Get();
        // The callback compares the backup, through the descriptor open since the start, with the
        // stamp the edit was based on.
        DocumentFiles::PublishReplacement(stagingPath, path, [&](const QString& backup) {
            return ReadFileStamp(backup, held) == edit.Stamp;
        }, false);
        return std::nullopt;
    } catch (...) {
        // Removes the staged name only while it still is the file created here, then passes the
        // original failure on.
        if (created)
            LogFileCopy::RemoveIfSame(stagingPath, *created);
        throw;
    }
}

std::int32_t EditedRowCount(const QString& text, const PageEdit& edit)
{
    // Lines as the editor counts them: CR LF, CR and LF each end one.
    std::int64_t breaks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n')
            ++breaks;
        else if (c == u'\r') {
            // CR LF counts once: "a\r\nb\rc" has two breaks.
            ++breaks;
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        }
    }
    // An unbroken last line counts only at the end of the file: "a\nb" gives 2 there and 1 on an
    // earlier page. Empty text gives 0.
    const bool endsFile = edit.To == FileOffset(edit.Stamp.Length);
    const bool openLast = !text.isEmpty() && !text.endsWith(u'\n') && !text.endsWith(u'\r');
    return std::int32_t(std::min<std::int64_t>(breaks + (endsFile && openLast ? 1 : 0), std::numeric_limits<std::int32_t>::max()));
}

} // namespace LogPageEditing

} // namespace Velkaris::Demo::Logs
