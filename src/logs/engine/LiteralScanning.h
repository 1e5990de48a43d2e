#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The variants behind SearchPrefilter's case-sensitive scan: the first place in a buffer that
// holds the literal, each giving exactly memmem's answer. The prefilter picks the widest one
// the processor has, once; they are declared here so that tests and benchmarks can hold every
// variant to the same answers.

namespace Velkaris::Demo::Logs::LiteralScanning {

constexpr std::size_t NotFound = std::size_t(-1);

// memmem itself.
std::size_t FindScalar(const char* data, std::size_t size, const char* literal, std::size_t length) noexcept;
// The literal's first and last bytes compared at 16 places a step; the x86-64 baseline.
std::size_t FindSse2(const char* data, std::size_t size, const char* literal, std::size_t length) noexcept;
// The same at 64 places a step; call only when HasAvx2().
std::size_t FindAvx2(const char* data, std::size_t size, const char* literal, std::size_t length) noexcept;

bool HasAvx2() noexcept;

// The first place that holds any of `count` literals (each at least one byte long), in the
// same manner: FindAnyScalar asks memmem for each, FindAnyAvx2 compares every literal's first,
// second and last bytes at 64 places a step (32 for more than eight literals; call only when
// HasAvx2()), FindAny picks one.
std::size_t FindAnyScalar(const char* data, std::size_t size, const std::string_view* literals, std::size_t count) noexcept;
std::size_t FindAnyAvx2(const char* data, std::size_t size, const std::string_view* literals, std::size_t count) noexcept;
std::size_t FindAny(const char* data, std::size_t size, const std::string_view* literals, std::size_t count) noexcept;

// The chosen variant's answer, and its name: "avx2", "sse2" or "scalar".
std::size_t Find(const char* data, std::size_t size, const char* literal, std::size_t length) noexcept;
const char* ChosenVariant() noexcept;

} // namespace Velkaris::Demo::Logs::LiteralScanning
