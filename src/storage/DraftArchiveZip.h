#pragma once

// The archive's reading side of its zips (libzip), kept out of DraftArchive.h.

#include <QString>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>

struct zip;
struct zip_file;

namespace Velkaris::Demo {

// A zip opened for reading its "draft.txt". Opening anything that is not a readable zip,
// and any error while decompressing (a damaged stream, a CRC mismatch), is an
// invalid-data error carrying the zip reader's message.
class DraftZipReader
{
public:
    explicit DraftZipReader(const QString& zipPath);
    ~DraftZipReader();
    DraftZipReader(const DraftZipReader&) = delete;
    DraftZipReader& operator=(const DraftZipReader&) = delete;

    // Finds "draft.txt" by its exact name and opens its stream; false when there is none.
    bool OpenDraft();
    // The entry's uncompressed length as the zip's directory records it.
    std::int64_t DraftLength() const { return m_length; }
    // Up to buffer.size() decompressed bytes; 0 at the end.
    std::size_t Read(std::span<std::byte> buffer);
    // Hands the open draft's bytes to `take` chunk by chunk, checking the token between
    // reads, and returns their length and SHA-256; none, before `take` sees it, at the first
    // chunk that would pass maxLength.
    std::optional<std::pair<std::int64_t, QByteArray>>
    StreamDraft(std::int64_t maxLength, const std::stop_token& token,
                const std::function<void(std::span<const std::byte>)>& take = {});

private:
    QString m_path;
    zip* m_zip = nullptr;
    zip_file* m_file = nullptr;
    std::int64_t m_length = -1;
};

} // namespace Velkaris::Demo
