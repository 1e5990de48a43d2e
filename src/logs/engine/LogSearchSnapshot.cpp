/*
 * Freezes what a log search may see into checks and one search step. A caller computes the witness
 * for a length when it captures a snapshot, runs steps over that snapshot, and before using
 * results compares it with the stamp the path has now. The file check covers the whole searched
 * range through the witness, while the hit check rereads a single line, so a hit can be confirmed
 * without the witness. Both turn expected read errors into a plain "not current" and let other
 * errors through.
 */
#include "logs/engine/LogSearchSnapshot.h"

#include "editor/engine/TextMatcher.h"
#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogLevels.h"
#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"

#include <algorithm>

namespace Velkaris::Demo::Logs {

QString LogSearchSnapshot::ToString() const
{
    return QStringLiteral("LogSearchSnapshot { Generation = %1, Stamp = %2, Length = %3, HiddenOffset = %4, "
                          "PrefixWitness = %5, Reader = %6, Levels = %7 }")
        .arg(Generation)
        .arg(Stamp.ToString())
        .arg(Length.Value)
        .arg(HiddenOffset.Value)
        .arg(PrefixWitness ? QString::fromLatin1(PrefixWitness->toHex()) : QStringLiteral("none"))
        .arg(Reader ? QStringLiteral("reader") : QStringLiteral("none"))
        .arg(Levels);
}

namespace LogSnapshots {

namespace {

// Errors a currency check meets when the file moved under it: they mean "not current".
bool SnapshotCheckError(const Platform::Error& error)
{
    using Platform::ErrorKind;
    // These kinds count as an answer, not a failure; the three callers below rethrow every other
    // kind.
    return error.IsInputOutput() || error.Kind() == ErrorKind::AccessDenied || error.Kind() == ErrorKind::ArgumentOutOfRange
        || error.Kind() == ErrorKind::EndOfStream || error.Kind() == ErrorKind::InvalidOperation;
}

} // namespace

QString ChangedMessage()
{
    return QStringLiteral("Файл изменился. Повторите поиск.");
}

QString ClosedMessage()
{
    return QStringLiteral("Вкладка закрыта.");
}

std::shared_ptr<const QByteArray> ComputeWitness(const LogDataReader& reader, ByteCount length)
{
    try {
        return std::make_shared<const QByteArray>(reader.ComputeBookmarkDigest(length));
    } catch (const Platform::Error& error) {
        if (!SnapshotCheckError(error))
            throw;
        // The empty array is not null but fails the 32-byte size test in IsFileCurrent, so a
        // failed capture can't later pass as a match.
        return std::make_shared<const QByteArray>();
    }
}

bool IsFileCurrent(const LogSearchSnapshot& snapshot, const LogFileStamp& now)
{
    if (!snapshot.Reader || !snapshot.PrefixWitness || snapshot.PrefixWitness->size() != 32)
        return false;
    // With a snapshot Length of 1000, a file now 900 long fails here, one of 1000 is decided by
    // its stamp, and one of 1200 goes on to the digest comparison.
    if (now.Identity != snapshot.Stamp.Identity || now.Length < snapshot.Length.Value)
        return false;
    // Same length: only an untouched stamp is the same content (a rewrite of equal length
    // shows in the write time).
    if (now.Length == snapshot.Length.Value)
        return now == snapshot.Stamp;
    try {
        // The digest is taken again over the snapshot's length, not the present one, so appended
        // bytes don't change the outcome.
        return snapshot.Reader->ComputeBookmarkDigest(snapshot.Length) == *snapshot.PrefixWitness;
    } catch (const Platform::Error& error) {
        if (!SnapshotCheckError(error))
            throw;
        return false;
    }
}

bool IsHitCurrent(const LogSearchSnapshot& snapshot, const LogSearchHit& hit, const LogFileStamp& now)
{
    if (now == snapshot.Stamp)
        return true;
    // Only growth is left to consider: an equal length with a different stamp means a rewrite. A
    // hit without a line break is refused because appended text may have extended its line.
    if (hit.WasIncomplete || now.Identity != snapshot.Stamp.Identity || now.Length <= snapshot.Length.Value || !snapshot.Reader)
        return false;
    try {
        const LogDataReader& reader = *snapshot.Reader;
        // After a rewrite the old offset could fall inside a line, so the start must be proved
        // first. The hidden offset and the data start count as starts without a newline before
        // them.
        const bool lineStart = hit.Offset == snapshot.HiddenOffset || hit.Offset == reader.DataStart()
            || reader.IsNewlineBefore(hit.Offset);
        if (!lineStart)
            return false;
        // LineLengthBytes includes the line break.
        const std::optional<QString> text = reader.ReadTerminatedLineText(hit.Offset, ByteCount(hit.LineLengthBytes));
        return text && SearchDigest::Of(*text) == hit.LineDigest;
    } catch (const Platform::Error& error) {
        if (!SnapshotCheckError(error))
            throw;
        return false;
    }
}

void CheckStepArguments(int maxResults, std::int64_t maxScanBytes)
{
    if (maxResults < 1 || maxResults > MaxResultsLimit)
        Platform::ThrowArgument(Platform::ErrorKind::ArgumentOutOfRange, QStringLiteral("maxResults"));
    if (maxScanBytes < MinScanBytes)
        Platform::ThrowArgument(Platform::ErrorKind::ArgumentOutOfRange, QStringLiteral("maxScanBytes"));
}

LogSearchPage SearchFile(const LogSearchSnapshot& snapshot, const LogLineIndex* index, const Editor::SearchOptions& options,
                         const std::optional<LogSearchCursor>& cursor, int maxResults, std::int64_t maxScanBytes,
                         const std::stop_token& token)
{
    CheckStepArguments(maxResults, maxScanBytes);
    if (!snapshot.Reader)
        Platform::ThrowArgument(Platform::ErrorKind::ArgumentNull, QStringLiteral("snapshot"));
    const int mask = snapshot.Levels & AllLevels;
    // No known level is selected, for example Levels 128 gives 128 & 127 = 0, so the page is
    // empty, with no cursor and HasMore false.
    if (mask == 0)
        return {};
    const LogDataReader& reader = *snapshot.Reader;
    LogSearchCursor from = cursor ? *cursor : LogSearchCursor::Fresh(snapshot.HiddenOffset);
    // A cursor may lie before the visible range; the latest of the three offsets wins. This comes
    // before the line number lookup, which must describe the offset actually searched.
    from.Offset = std::max({from.Offset, snapshot.HiddenOffset, reader.DataStart()});

    std::optional<LineNumber> firstLine;
    if (index != nullptr)
        firstLine = index->FindLineNumber(reader, from.Offset, token);

    // Left empty when all levels are wanted, which spares classifying each line.
    std::function<bool(QStringView)> filter;
    if (mask != AllLevels)
        filter = [mask](QStringView line) { return (int(LogLevels::Classify(line, false)) & mask) != 0; };
    return reader.Search(options, from, FileOffset::AtLength(snapshot.Length), firstLine, maxResults, ByteCount(maxScanBytes), token,
                         filter);
}

} // namespace LogSnapshots

} // namespace Velkaris::Demo::Logs
