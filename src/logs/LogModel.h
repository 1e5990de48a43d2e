#pragma once

#include "documents/TextFormat.h"
#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogFileStamp.h"
#include "logs/engine/LogSearchSnapshot.h"
#include "logs/engine/LogUnits.h"
#include "platform/FileSystem.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo::Logs {

class LogLineIndex;

// An open log file and its reader, shared with the pool work that reads through them.
// Letting go of the model's share only: the descriptor is closed when the last read that
// uses it has ended, so a read still running never meets a descriptor number the process
// has meanwhile given to another file.
struct LogOpenFile
{
    // The view warms the buffer pool itself, on the pool, once its first page is loaded.
    LogOpenFile(Platform::UniqueFd fd, TextEncodingKind kind)
        : Fd(std::move(fd)), Reader(Fd.Get(), kind, LogDataReader::BufferWarming::ByCaller)
    {
    }

    Platform::UniqueFd Fd;
    LogDataReader Reader;
};

// The log file as the view's parts see it: the open file, its encoding, its line index and
// the generation that tells a reopened file from the one a running read started with. Every
// position and count it takes or gives is one of the engine's units.
class LogModel
{
public:
    // Opens the file (its errors reach the caller) and detects the encoding unless one is
    // requested.
    LogModel(QString path, std::optional<TextEncodingKind> requested);
    ~LogModel();
    LogModel(const LogModel&) = delete;
    LogModel& operator=(const LogModel&) = delete;

    const QString& Path() const noexcept { return m_path; }
    std::optional<TextEncodingKind> RequestedEncoding() const noexcept { return m_requested; }
    TextEncodingKind Encoding() const noexcept { return m_kind; }
    // Raised by every reopen: work started on an older generation is not applied.
    std::int64_t Generation() const noexcept { return m_generation; }

    // The open file, shared with pool work; none once closed.
    const std::shared_ptr<LogOpenFile>& File() const noexcept { return m_file; }
    bool IsOpen() const noexcept { return m_file != nullptr; }
    const std::shared_ptr<LogLineIndex>& Index() const noexcept { return m_index; }

    // The first byte past the byte-order mark; the start while closed.
    FileOffset DataStart() const;
    // The open file's length now (the file is read); zero while closed.
    ByteCount Length() const;
    // The path's stamp as seen through the open file.
    LogFileStamp ReadStamp() const;
    // The bookmark digest of the file's first `length` bytes; none while closed, beyond the
    // end or on a read error.
    std::optional<QByteArray> ReadPrefixDigest(ByteCount length) const;
    // The line holding the offset, from the index (blocking); none below the data start,
    // too far past the indexed part, beyond the end or while closed.
    std::optional<LineNumber> FindLine(FileOffset offset, const std::stop_token& token) const;
    // The first line start at or after the offset, before `end`.
    FileOffset AlignToNextLine(FileOffset offset, FileOffset end, const std::stop_token& token) const;

    // The first byte the view shows and searches: a line start, the data start by default.
    FileOffset HiddenStart() const noexcept { return m_hiddenStart; }
    void SetHiddenStart(FileOffset start) noexcept { m_hiddenStart = start; }

    // What a search may see from now on: the file as `seen` last (or as it is now, when the
    // path still names it), from the hidden start, through the lines of `levels`.
    LogSearchSnapshot CaptureSnapshot(const LogFileStamp& seen, int levels) const;
    // Whether results found on the snapshot still hold: the same open file and hidden start,
    // the same levels, and the file unchanged or only grown.
    bool IsSnapshotCurrent(const LogSearchSnapshot& snapshot, int levels) const;
    // Whether the hit's line still holds the text it was found in.
    bool IsHitCurrent(const LogSearchSnapshot& snapshot, const LogSearchHit& hit) const;

    // The whole file's line count once a pass of the index counted it up to its end.
    std::optional<LineCount> TotalLines() const noexcept { return m_totalLines; }
    void SetTotalLines(std::optional<LineCount> lines) noexcept { m_totalLines = lines; }

    // Opens the path again (another file may have taken its place). A failure leaves the old
    // file in use; a success raises the generation, empties the index and shows the file
    // from its start.
    void Reopen();
    // Lets go of the model's share of the file.
    void Close() noexcept;

private:
    QString m_path;
    std::optional<TextEncodingKind> m_requested;
    TextEncodingKind m_kind = TextEncodingKind::Utf8;
    std::int64_t m_generation = 0;
    std::shared_ptr<LogOpenFile> m_file;
    std::shared_ptr<LogLineIndex> m_index;
    std::optional<LineCount> m_totalLines;
    FileOffset m_hiddenStart;
};

} // namespace Velkaris::Demo::Logs
