// The open log file, its index and generation, in the engine's units.

#include "logs/LogModel.h"

#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"

#include <utility>

namespace Velkaris::Demo::Logs {

LogModel::LogModel(QString path, std::optional<TextEncodingKind> requested)
    : m_path(std::move(path)), m_requested(requested), m_index(std::make_shared<LogLineIndex>())
{
    // The encoding is detected before LogOpenFile takes the descriptor over; m_requested is kept
    // so that Reopen follows the same choice.
    Platform::UniqueFd fd = LogDataReader::Open(m_path);
    m_kind = LogDataReader::DetectEncoding(fd.Get(), m_requested);
    m_file = std::make_shared<LogOpenFile>(std::move(fd), m_kind);
}

LogModel::~LogModel() = default;

FileOffset LogModel::DataStart() const
{
    return m_file ? m_file->Reader.DataStart() : FileOffset();
}

ByteCount LogModel::Length() const
{
    return m_file ? m_file->Reader.Length() : ByteCount();
}

LogFileStamp LogModel::ReadStamp() const
{
    return ReadFileStamp(m_path, m_file ? m_file->Fd.Get() : -1);
}

std::optional<QByteArray> LogModel::ReadPrefixDigest(ByteCount length) const
{
    if (!m_file)
        return std::nullopt;
    try {
        return m_file->Reader.ComputeBookmarkDigest(length);
    } catch (const Platform::Error& error) {
        // A failed read or a length out of range means no digest; other kinds of error go on to
        // the caller.
        if (error.IsInputOutput() || error.Kind() == Platform::ErrorKind::ArgumentOutOfRange)
            return std::nullopt;
        throw;
    }
}

std::optional<LineNumber> LogModel::FindLine(FileOffset offset, const std::stop_token& token) const
{
    if (!m_file)
        return std::nullopt;
    return m_index->FindLineNumber(m_file->Reader, offset, token);
}

FileOffset LogModel::AlignToNextLine(FileOffset offset, FileOffset end, const std::stop_token& token) const
{
    if (!m_file)
        return offset;
    return m_file->Reader.AlignToNextLine(offset, end, token);
}

void LogModel::Reopen()
{
    // Opening and detecting work on locals, so if either throws, the old file, index and
    // generation stay as they were.
    Platform::UniqueFd fd = LogDataReader::Open(m_path);
    const TextEncodingKind kind = LogDataReader::DetectEncoding(fd.Get(), m_requested);
    ++m_generation;
    m_file = std::make_shared<LogOpenFile>(std::move(fd), kind);
    m_kind = kind;
    // A pass of the old file still running is dropped by the generation when it ends.
    m_index->Reset();
    // The count and the hidden start describe the old contents and must not carry over to the new
    // file.
    m_totalLines.reset();
    m_hiddenStart = FileOffset();
}

LogSearchSnapshot LogModel::CaptureSnapshot(const LogFileStamp& seen, int levels) const
{
    LogSearchSnapshot snapshot;
    snapshot.Generation = m_generation;
    snapshot.HiddenOffset = m_hiddenStart;
    snapshot.Levels = levels;
    if (!m_file) {
        snapshot.Stamp = seen;
        // An empty array rather than a null pointer.
        snapshot.PrefixWitness = std::make_shared<const QByteArray>();
        return snapshot;
    }
    const LogFileStamp now = ReadStamp();
    // Equal identity lets the fresh stamp be used, taking in bytes appended since `seen`: a file
    // seen at 1000 bytes and now at 1200 gives Length 1200.
    if (now.Identity == seen.Identity) {
        snapshot.Stamp = now;
        snapshot.Length = ByteCount(now.Length);
    } else {
        // Another file stands at the path: the snapshot describes the one held open.
        snapshot.Stamp = seen;
        try {
            snapshot.Length = Length();
        } catch (const Platform::Error&) {
            snapshot.Length = ByteCount();
        }
    }
    // This pointer points at the Reader but shares ownership of the whole LogOpenFile, so the
    // descriptor stays open while a snapshot is held, even after Close or Reopen.
    snapshot.Reader = std::shared_ptr<const LogDataReader>(m_file, &m_file->Reader);
    // Needs snapshot.Length, so it must stay below the branches that set it.
    snapshot.PrefixWitness = LogSnapshots::ComputeWitness(m_file->Reader, snapshot.Length);
    return snapshot;
}

bool LogModel::IsSnapshotCurrent(const LogSearchSnapshot& snapshot, int levels) const
{
    if (!m_file)
        return false;
    // The comparisons in memory come first; the stamp is read only when they all match.
    if (snapshot.Levels != levels || snapshot.HiddenOffset != m_hiddenStart || snapshot.Generation != m_generation
        || snapshot.Reader.get() != &m_file->Reader)
        return false;
    try {
        // When the check fails with a platform error, the results count as outdated.
        return LogSnapshots::IsFileCurrent(snapshot, ReadStamp());
    } catch (const Platform::Error&) {
        return false;
    }
}

bool LogModel::IsHitCurrent(const LogSearchSnapshot& snapshot, const LogSearchHit& hit) const
{
    if (!m_file)
        return false;
    try {
        // Levels, hidden start and generation are not compared here, unlike in IsSnapshotCurrent.
        return LogSnapshots::IsHitCurrent(snapshot, hit, ReadStamp());
    } catch (const Platform::Error&) {
        return false;
    }
}

void LogModel::Close() noexcept
{
    // Path, requested encoding and index stay, so Reopen can still open the file again.
    m_file.reset();
}

} // namespace Velkaris::Demo::Logs
