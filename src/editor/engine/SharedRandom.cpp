/*
 * Produces random numbers from a generator kept per thread. The first draw on a thread builds its
 * Stream, whose four state words SplitMix expands from the process seed and a stream number. Later
 * draws touch only that thread's state, so the atomic counter is used just once per thread.
 */
#include "editor/engine/SharedRandom.h"

#include "platform/Crypto.h"

#include <atomic>
#include <cstddef>
#include <span>

namespace Velkaris::Demo::Editor::SharedRandom {

namespace {

std::uint64_t SplitMix(std::uint64_t& state) noexcept
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t ProcessSeed() noexcept
{
    static const std::uint64_t seed = [] {
        std::uint64_t value = 0;
        Platform::SecureRandom(std::as_writable_bytes(std::span(&value, 1)));
        return value;
    }();
    return seed;
}

std::uint64_t Rotl(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

// xoshiro256**: fast, 256 bits of state, passes the usual statistical batteries.
struct Stream
{
    // Must never be all zero, or every draw would be zero; SplitMix maps four distinct states to
    // four distinct words, which rules that out.
    std::uint64_t s[4];

    Stream() noexcept
    {
        static std::atomic<std::uint64_t> streams{0};
        // The multiplier is odd, so different stream numbers give different starting states modulo
        // 2^64.
        std::uint64_t state = ProcessSeed() + streams.fetch_add(1, std::memory_order_relaxed) * 0xD1B54A32D192ED03ull;
        for (std::uint64_t& word : s)
            word = SplitMix(state);
    }

    std::uint64_t Next() noexcept
    {
        const std::uint64_t result = Rotl(s[1] * 5, 7) * 9;
        // Taken before s[1] changes below.
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = Rotl(s[3], 45);
        return result;
    }
};

Stream& ThreadStream() noexcept
{
    thread_local Stream stream;
    return stream;
}

} // namespace

std::uint64_t Next() noexcept { return ThreadStream().Next(); }

std::uint64_t Below(std::uint64_t bound) noexcept
{
    // Lemire's multiply-and-reject: unbiased, and almost never draws twice.
    Stream& stream = ThreadStream();
    unsigned __int128 product = (unsigned __int128)stream.Next() * bound;
    auto low = std::uint64_t(product);
    if (low < bound) {
        // Equals 2^64 mod bound, computed in 64 bits by unsigned wraparound. For bound 10 it is 6,
        // so low halves 0 to 5 are redrawn.
        const std::uint64_t threshold = -bound % bound;
        while (low < threshold) {
            product = (unsigned __int128)stream.Next() * bound;
            low = std::uint64_t(product);
        }
    }
    return std::uint64_t(product >> 64);
}

} // namespace Velkaris::Demo::Editor::SharedRandom
