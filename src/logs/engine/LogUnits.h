#pragma once

#include <QString>

#include <compare>
#include <cstdint>
#include <limits>

// Positions, lengths and counts of a log file as distinct types, so that a line count added
// to a byte offset, or a length passed where an offset belongs, does not compile. Each
// carries its 64-bit value in `Value`; only the arithmetic that means something exists.

namespace Velkaris::Demo::Logs {

// A number of bytes.
struct ByteCount
{
    std::int64_t Value = 0;

    constexpr ByteCount() noexcept = default;
    constexpr explicit ByteCount(std::int64_t value) noexcept : Value(value) {}

    friend constexpr auto operator<=>(ByteCount, ByteCount) noexcept = default;
    friend constexpr ByteCount operator+(ByteCount a, ByteCount b) noexcept { return ByteCount(a.Value + b.Value); }
    friend constexpr ByteCount operator-(ByteCount a, ByteCount b) noexcept { return ByteCount(a.Value - b.Value); }
};

// A byte position from the very first byte of the file, byte-order mark included.
struct FileOffset
{
    std::int64_t Value = 0;

    constexpr FileOffset() noexcept = default;
    constexpr explicit FileOffset(std::int64_t value) noexcept : Value(value) {}

    // The position just past a file (or a prefix) of that length.
    static constexpr FileOffset AtLength(ByteCount length) noexcept { return FileOffset(length.Value); }
    // Where no limit applies.
    static constexpr FileOffset Unlimited() noexcept { return FileOffset(std::numeric_limits<std::int64_t>::max()); }

    friend constexpr auto operator<=>(FileOffset, FileOffset) noexcept = default;
    friend constexpr FileOffset operator+(FileOffset a, ByteCount b) noexcept { return FileOffset(a.Value + b.Value); }
    friend constexpr FileOffset operator-(FileOffset a, ByteCount b) noexcept { return FileOffset(a.Value - b.Value); }
    friend constexpr ByteCount operator-(FileOffset a, FileOffset b) noexcept { return ByteCount(a.Value - b.Value); }
    constexpr FileOffset& operator+=(ByteCount b) noexcept { Value += b.Value; return *this; }
};

// A number of lines or of line breaks.
struct LineCount
{
    std::int64_t Value = 0;

    constexpr LineCount() noexcept = default;
    constexpr explicit LineCount(std::int64_t value) noexcept : Value(value) {}

    friend constexpr auto operator<=>(LineCount, LineCount) noexcept = default;
    friend constexpr LineCount operator+(LineCount a, LineCount b) noexcept { return LineCount(a.Value + b.Value); }
    friend constexpr LineCount operator-(LineCount a, LineCount b) noexcept { return LineCount(a.Value - b.Value); }
    constexpr LineCount& operator+=(LineCount b) noexcept { Value += b.Value; return *this; }
};

// A line's number as the views show it: the line at the data start is line 1.
struct LineNumber
{
    std::int64_t Value = 0;

    constexpr LineNumber() noexcept = default;
    constexpr explicit LineNumber(std::int64_t value) noexcept : Value(value) {}

    friend constexpr auto operator<=>(LineNumber, LineNumber) noexcept = default;
    friend constexpr LineNumber operator+(LineNumber a, LineCount b) noexcept { return LineNumber(a.Value + b.Value); }
    friend constexpr LineCount operator-(LineNumber a, LineNumber b) noexcept { return LineCount(a.Value - b.Value); }
};

inline QString ToString(ByteCount value) { return QString::number(value.Value); }
inline QString ToString(FileOffset value) { return QString::number(value.Value); }
inline QString ToString(LineCount value) { return QString::number(value.Value); }
inline QString ToString(LineNumber value) { return QString::number(value.Value); }

} // namespace Velkaris::Demo::Logs
