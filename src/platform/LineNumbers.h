#pragma once

#include <QString>

#include <cstdint>

namespace Velkaris::Demo {

// Every count and line number the user sees is written by Format, the same under any
// system language: groups of three digits separated by ".", no decimals, "-" in front of a
// negative value ("1.234.567", "-1.234").
class LineNumbers
{
public:
    LineNumbers() = delete;
    static QString Format(std::int64_t value);
};

} // namespace Velkaris::Demo
