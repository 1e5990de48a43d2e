#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace Velkaris::Demo {

// Every count and line number the user sees is written by Format, the same under any
// system language: groups of three digits separated by ".", no decimals, "-" in front of a
// negative value ("1.234.567", "-1.234").
class LineNumbers
{
public:
    LineNumbers() = delete;
    static QString Format(std::int64_t value);
    // A whole number the user typed: blanks around it, an optional "+" or "-", then decimal
    // digits, with "." between them ignored when `fullStopGroups` (as Format writes them).
    // None for anything else, or outside the 64-bit range.
    static std::optional<std::int64_t> Parse(const QString& text, bool fullStopGroups);
    // A byte size in binary units ("Б", "КиБ", … up to the first `unitCount` of Б, КиБ, МиБ,
    // ГиБ, ТиБ, ПиБ) with at most one decimal written the Russian way: "1,5 КиБ", "2 КиБ".
    static QString FormatBinarySize(std::int64_t bytes, int unitCount);
};

} // namespace Velkaris::Demo
