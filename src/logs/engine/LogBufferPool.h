#pragma once

#include <cstddef>
#include <memory>
#include <span>

// The shared byte pool of the log engine. Page reads, look-back windows, line-break passes
// and read-ahead scans rent their buffers here and give them back, so that after the first
// use no read touches fresh memory (first touch of new pages costs far more than the read).
// Buffers come in a few fixed sizes; a rent is rounded up to the next one. Any thread may
// rent and return; a few buffers of each size are kept, the rest freed.

namespace Velkaris::Demo::Logs {

class PooledBuffer
{
public:
    PooledBuffer() = default;
    ~PooledBuffer();
    PooledBuffer(PooledBuffer&& other) noexcept;
    PooledBuffer& operator=(PooledBuffer&& other) noexcept;
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;

    std::byte* Data() const noexcept { return m_data; }
    // The usable size: at least what was asked for.
    std::size_t Size() const noexcept { return m_size; }
    std::span<std::byte> Span() const noexcept { return {m_data, m_size}; }
    bool IsEmpty() const noexcept { return m_data == nullptr; }

    // Gives the buffer back to the pool now.
    void Release() noexcept;

private:
    friend class LogBufferPool;
    PooledBuffer(std::byte* data, std::size_t size, int bucket) noexcept : m_data(data), m_size(size), m_bucket(bucket) {}

    std::byte* m_data = nullptr;
    std::size_t m_size = 0;
    int m_bucket = -1;
};

class LogBufferPool
{
public:
    // The largest buffer the pool holds; larger rents are an argument error.
    static constexpr std::size_t MaxBufferSize = 2u * 1024 * 1024;

    static PooledBuffer Rent(std::size_t minimumSize);

    // Allocates and touches a couple of buffers of the sizes page reads and passes use, so
    // that later reads use warm memory. A reader calls it when made, unless its caller
    // warms the pool itself later (the log view does, on the pool, after its first page);
    // calls after the first do nothing.
    static void Warm();
    // Whether Warm has finished in this process.
    static bool IsWarm() noexcept;
};

} // namespace Velkaris::Demo::Logs
