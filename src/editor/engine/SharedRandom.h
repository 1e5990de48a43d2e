#pragma once

#include <cstdint>

namespace Velkaris::Demo::Editor::SharedRandom {

// The process's one pseudo-random source for shuffling and generated text (not for keys or
// ids). It is seeded once per process from the system's secure random source; each thread
// draws from its own stream derived from that seed, so calls from several threads neither
// lock nor repeat each other's numbers.

// 64 uniformly distributed bits.
std::uint64_t Next() noexcept;
// A uniform value in [0, bound); bound must be positive.
std::uint64_t Below(std::uint64_t bound) noexcept;

} // namespace Velkaris::Demo::Editor::SharedRandom
