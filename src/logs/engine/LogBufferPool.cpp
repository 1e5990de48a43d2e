/*
 * Lends out byte buffers of six fixed sizes and keeps returned ones for the next caller. Rent
 * rounds the request up to a size, then pops a kept buffer or makes a new zeroed one; a
 * PooledBuffer owns it until Release, which its destructor and move assignment also run, hands it
 * back. The free lists sit behind one mutex, which is not held while a buffer is allocated or
 * freed.
 */
#include "logs/engine/LogBufferPool.h"

#include "platform/Errors.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace Velkaris::Demo::Logs {

namespace {

// 64 KiB, 128 KiB, ... 2 MiB.
constexpr int BucketCount = 6;
constexpr std::size_t SmallestBuffer = 64 * 1024;
// Enough for the UI thread and a few pool tasks reading at the same time.
constexpr std::size_t KeptPerBucket = 6;

constexpr std::size_t BucketSize(int bucket) noexcept
{
    return SmallestBuffer << bucket;
}

// The smallest bucket that holds the size: 65536 gives 0, 65537 gives 1, 1048580 gives 5, and a
// size above 2 MiB gives -1, which Rent turns into an argument error.
int BucketFor(std::size_t size) noexcept
{
    for (int bucket = 0; bucket < BucketCount; ++bucket) {
        if (size <= BucketSize(bucket))
            return bucket;
    }
    return -1;
}

struct Pool
{
    std::mutex lock;
    std::vector<std::byte*> free[BucketCount];
    std::once_flag warmed;
    std::atomic<bool> warm{false};

    Pool()
    {
        // With the room reserved here, the push_back in GiveBack does not have to allocate, which
        // matters because GiveBack is noexcept.
        for (auto& list : free)
            list.reserve(KeptPerBucket);
    }
    ~Pool()
    {
        for (auto& list : free) {
            for (std::byte* data : list)
                ::operator delete[](data, std::align_val_t(64));
        }
    }
};

Pool& TheShared()
{
    static Pool pool;
    return pool;
}

std::byte* NewTouchedBuffer(std::size_t size)
{
    // The alignment has to match the one in both operator delete[] calls.
    auto* data = static_cast<std::byte*>(::operator new[](size, std::align_val_t(64)));
    std::memset(data, 0, size);
    return data;
}

void GiveBack(std::byte* data, int bucket) noexcept
{
    Pool& pool = TheShared();
    {
        std::lock_guard guard(pool.lock);
        auto& list = pool.free[bucket];
        if (list.size() < KeptPerBucket) {
            list.push_back(data);
            return;
        }
    }
    ::operator delete[](data, std::align_val_t(64));
}

} // namespace

PooledBuffer::~PooledBuffer()
{
    Release();
}

PooledBuffer::PooledBuffer(PooledBuffer&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_bucket(other.m_bucket)
{
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_bucket = -1;
}

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept
{
    if (this != &other) {
        Release();
        m_data = other.m_data;
        m_size = other.m_size;
        m_bucket = other.m_bucket;
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_bucket = -1;
    }
    return *this;
}

void PooledBuffer::Release() noexcept
{
    if (m_data != nullptr)
        GiveBack(m_data, m_bucket);
    m_data = nullptr;
    m_size = 0;
    m_bucket = -1;
}

PooledBuffer LogBufferPool::Rent(std::size_t minimumSize)
{
    const int bucket = BucketFor(minimumSize);
    if (bucket < 0)
        Platform::ThrowArgument(Platform::ErrorKind::ArgumentOutOfRange, QStringLiteral("minimumSize"));
    Pool& pool = TheShared();
    {
        std::lock_guard guard(pool.lock);
        auto& list = pool.free[bucket];
        if (!list.empty()) {
            // A kept buffer still holds its former user's bytes; only a new one is zeroed.
            std::byte* data = list.back();
            list.pop_back();
            return PooledBuffer(data, BucketSize(bucket), bucket);
        }
    }
    return PooledBuffer(NewTouchedBuffer(BucketSize(bucket)), BucketSize(bucket), bucket);
}

void LogBufferPool::Warm()
{
    Pool& pool = TheShared();
    std::call_once(pool.warmed, [] {
        // Ordinary page reads (up to 64 KiB), look-back windows (128 KiB), line-break
        // windows and read-ahead (256 KiB), and the largest page reads (1 MiB + 4 bytes).
        for (const std::size_t size : {std::size_t(65536), std::size_t(131072), std::size_t(262144), std::size_t(1048580)}) {
            // Both are held at once, so the second Rent cannot simply get the first one back.
            PooledBuffer first = Rent(size);
            PooledBuffer second = Rent(size);
        }
        TheShared().warm.store(true, std::memory_order_release);
    });
}

bool LogBufferPool::IsWarm() noexcept
{
    return TheShared().warm.load(std::memory_order_acquire);
}

} // namespace Velkaris::Demo::Logs
