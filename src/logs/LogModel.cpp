// The open log file, its index and generation, in the engine's units.

#include "logs/LogModel.h"

#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"

#include <utility>

namespace Velkaris::Demo::Logs {

LogModel::LogModel(QString path, std::optional<TextEncodingKind> requested)
    : m_path(std::move(path)), m_requested(requested), m_index(std::make_shared<LogLineIndex>())
{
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
        if (error.IsInputOutput() || error.Kind() == Platform::ErrorKind::ArgumentOutOfRange)
            return std::nullopt;
        throw;
    }
}

std::optional<LineNumber> LogModel::FindLine(FileOffset offset, const std::stop_token& token) const
{
    if (!m_file)
        return std::nullopt;
    // The index counts from 1, as the gutter shows it.
    const std::optional<std::int64_t> shown = m_index->FindLineNumber(m_file->Reader, offset, token);
    if (!shown)
        return std::nullopt;
    return LineNumber(*shown - 1);
}

FileOffset LogModel::AlignToNextLine(FileOffset offset, FileOffset end, const std::stop_token& token) const
{
    if (!m_file)
        return offset;
    return m_file->Reader.AlignToNextLine(offset, end, token);
}

void LogModel::Reopen()
{
    Platform::UniqueFd fd = LogDataReader::Open(m_path);
    const TextEncodingKind kind = LogDataReader::DetectEncoding(fd.Get(), m_requested);
    ++m_generation;
    m_file = std::make_shared<LogOpenFile>(std::move(fd), kind);
    m_kind = kind;
    // A pass of the old file still running is dropped by the generation when it ends.
    m_index->Reset();
    m_totalLines.reset();
}

void LogModel::Close() noexcept
{
    m_file.reset();
}

} // namespace Velkaris::Demo::Logs
