#pragma once

#include <cstddef>
#include <cstdint>

// The variants behind LogDataReader::CountByteLineBreaks, each giving exactly the result of
// the byte rule (every CR counts; an LF counts unless the byte before it, or for the first
// byte the carry, is CR). The reader picks the widest one the processor has, once; they are
// declared here so that tests and benchmarks can hold every variant to the same answers.

namespace Velkaris::Demo::Logs::LineBreakCounting {

std::int64_t CountScalar(const std::uint8_t* bytes, std::size_t size, bool previousWasCr) noexcept;
// 16-byte compares; the x86-64 baseline.
std::int64_t CountSse2(const std::uint8_t* bytes, std::size_t size, bool previousWasCr) noexcept;
// 32-byte compares; call only when HasAvx2().
std::int64_t CountAvx2(const std::uint8_t* bytes, std::size_t size, bool previousWasCr) noexcept;

bool HasSse2() noexcept;
bool HasAvx2() noexcept;

// The variant CountByteLineBreaks uses: "avx2", "sse2" or "scalar".
const char* ChosenVariant() noexcept;

} // namespace Velkaris::Demo::Logs::LineBreakCounting
