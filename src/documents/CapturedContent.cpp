// Stamping the content a save is about to replace, with digests of its parts on the side, and
// proving later that a file still holds exactly that content.
#include "documents/CapturedContent.h"

#include "documents/DocumentFiles.h"
#include "documents/FollowerThread.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Velkaris::Demo {

namespace {


constexpr std::size_t CaptureChunk = 256 * 1024;
constexpr std::int64_t CaptureSlots = 4;
constexpr int MostVerifyThreads = 4;

// Hashes the parts of the chunks a reader passes through a ring of slots, on its own thread,
// while the reader hashes the whole; a slot is reused only once its chunk was hashed here.
class PartDigester
{
public:
    explicit PartDigester(const std::byte* ring)
        : m_ring(ring)
    {
        m_thread.Start([this] { Run(); });
    }

    // Waits until the slot of chunk `index` is free again.
    void WaitForSlot(std::int64_t index)
    {
        m_thread.WaitUntil([&] { return m_consumed > index - CaptureSlots; });
    }

    // The next chunk holds `size` bytes; 0 ends the content.
    void Announce(std::size_t size)
    {
        m_thread.Update([&] {
            m_sizes[std::size_t(m_produced % CaptureSlots)] = size;
            ++m_produced;
        });
    }

    std::vector<QByteArray> Finish()
    {
        m_thread.Finish();
        return std::move(m_digests);
    }

private:
    void Run()
    {
        Platform::Sha256 part;
        std::int64_t offset = 0;
        for (std::int64_t index = 0;; ++index) {
            const std::optional<std::size_t> announced = m_thread.Await(
                [&] { return m_produced > index; }, [&] { return m_sizes[std::size_t(index % CaptureSlots)]; });
            if (!announced)
                return;
            std::size_t size = *announced;
            if (size == 0)
                break;
            const std::byte* data = m_ring + std::size_t(index % CaptureSlots) * CaptureChunk;
            while (size > 0) {
                const std::size_t take = std::min<std::size_t>(size, std::size_t(CapturedPartBytes - offset % CapturedPartBytes));
                part.Update(std::span(data, take));
                data += take;
                size -= take;
                offset += std::int64_t(take);
                if (offset % CapturedPartBytes == 0) {
                    m_digests.push_back(part.Final());
                    part = Platform::Sha256();
                }
            }
            m_thread.Update([&] { m_consumed = index + 1; });
        }
        if (offset % CapturedPartBytes != 0)
            m_digests.push_back(part.Final());
    }

    const std::byte* const m_ring;
    // Shared with the thread, under its lock.
    std::size_t m_sizes[CaptureSlots] = {};
    std::int64_t m_produced = 0;
    std::int64_t m_consumed = 0;
    // The thread's own until it ends.
    std::vector<QByteArray> m_digests;
    FollowerThread m_thread; // last: it goes first, while the members above still exist
};

// Whether the part `index` of the open file has the captured digest.
bool PartMatches(int fd, const CapturedContent& captured, std::size_t index, std::byte* buffer)
{
    const std::int64_t start = std::int64_t(index) * CapturedPartBytes;
    const std::int64_t end = std::min(start + CapturedPartBytes, captured.HashedBytes);
    Platform::Sha256 hash;
    for (std::int64_t at = start; at < end;) {
        const std::size_t want = std::size_t(std::min<std::int64_t>(end - at, std::int64_t(CaptureChunk)));
        const std::size_t got = Platform::ReadSomeAt(fd, std::span(buffer, want), at);
        if (got == 0)
            return false;
        hash.Update(std::span<const std::byte>(buffer, got));
        at += std::int64_t(got);
    }
    return hash.Final() == captured.PartDigests[index];
}

} // namespace

CapturedContent CaptureWithParts(int fd, const QString& path, const std::stop_token& token)
{
    CapturedContent captured;
    captured.Stamp.Length = Platform::StatFd(fd).length;
    captured.Stamp.LastWriteUtc = Platform::LastWriteTicks(path);
    if (::lseek(fd, 0, SEEK_SET) < 0)
        Platform::ThrowErrno(errno, QStringLiteral("seek"), path);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    const auto ring = std::make_unique<std::byte[]>(std::size_t(CaptureSlots) * CaptureChunk);
    Platform::Sha256 whole;
    {
        PartDigester parts(ring.get());
        for (std::int64_t index = 0;; ++index) {
            Platform::ThrowIfCancellationRequested(token);
            parts.WaitForSlot(index);
            std::byte* const slot = ring.get() + std::size_t(index % CaptureSlots) * CaptureChunk;
            const std::size_t got = Platform::ReadFull(fd, std::span(slot, CaptureChunk));
            parts.Announce(got);
            if (got == 0)
                break;
            whole.Update(std::span<const std::byte>(slot, got));
            captured.HashedBytes += std::int64_t(got);
            if (got < CaptureChunk) {
                // The end is announced in a slot of its own, once that slot is free.
                parts.WaitForSlot(index + 1);
                parts.Announce(0);
                break;
            }
        }
        captured.PartDigests = parts.Finish();
    }
    captured.Stamp.Sha256 = Platform::ToHex(whole.Final(), true);
    return captured;
}

bool HoldsCapturedContent(const QString& backupPath, const CapturedContent& captured)
{
    Platform::UniqueFd backup = Platform::OpenForRead(backupPath, DocumentFiles::NotRegularFileMessage(backupPath));
    const std::int64_t length = Platform::StatFd(backup.Get()).length;
    const std::int64_t lastWrite = Platform::LastWriteTicks(backupPath);

    const std::size_t partCount = captured.PartDigests.size();
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> same = true;
    std::mutex errorMutex;
    std::exception_ptr error;
    const auto work = [&] {
        try {
            const auto buffer = std::make_unique<std::byte[]>(CaptureChunk);
            for (std::size_t index = next++; index < partCount && same; index = next++) {
                if (!PartMatches(backup.Get(), captured, index, buffer.get()))
                    same = false;
            }
        } catch (...) {
            const std::lock_guard lock(errorMutex);
            if (!error)
                error = std::current_exception();
            same = false;
        }
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t helperCount = std::min<std::size_t>(partCount, MostVerifyThreads) - (partCount > 0 ? 1 : 0);
        try {
            for (std::size_t i = 0; i < helperCount; ++i)
                helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads only take longer.
        }
        work();
    }
    if (error)
        std::rethrow_exception(error);

    std::byte after = {};
    if (Platform::ReadSomeAt(backup.Get(), std::span(&after, 1), captured.HashedBytes) > 0)
        same = false;
    return same && length == captured.Stamp.Length && lastWrite == captured.Stamp.LastWriteUtc;
}

} // namespace Velkaris::Demo
