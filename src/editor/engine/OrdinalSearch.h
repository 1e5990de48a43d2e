#pragma once

#include <cstddef>
#include <string_view>

namespace Velkaris::Demo::Editor::Ordinal {

constexpr std::size_t NotFound = std::size_t(-1);

// Code-unit by code-unit search in UTF-16 text, vectorised; NotFound when absent.
// IndexOf finds the first occurrence starting at or after `from`.
std::size_t IndexOf(std::u16string_view text, std::u16string_view pattern, std::size_t from) noexcept;
std::size_t IndexOf(std::u16string_view text, char16_t unit, std::size_t from) noexcept;
// IndexOf that also adds to `counted` the number of `counter` units in text[from, found), or
// in text[from, end) when the pattern is not found: one pass for search and line counting.
std::size_t IndexOfCounting(std::u16string_view text, std::u16string_view pattern, std::size_t from, char16_t counter,
    std::size_t& counted) noexcept;
// The number of `unit`s in text[from, to).
std::size_t Count(std::u16string_view text, char16_t unit, std::size_t from, std::size_t to) noexcept;
// The last `unit` in text[from, to), NotFound when there is none.
std::size_t LastIndexOf(std::u16string_view text, char16_t unit, std::size_t from, std::size_t to) noexcept;
// The last occurrence that lies entirely inside text[0, end).
std::size_t LastIndexOf(std::u16string_view text, std::u16string_view pattern, std::size_t end) noexcept;

} // namespace Velkaris::Demo::Editor::Ordinal
