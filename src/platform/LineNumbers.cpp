#include "platform/LineNumbers.h"

namespace Velkaris::Demo {

QString LineNumbers::Format(std::int64_t value)
{
    // The magnitude as unsigned, so the smallest value has one too.
    std::uint64_t magnitude = value < 0 ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    char16_t buffer[32];
    char16_t* const end = buffer + 32;
    char16_t* p = end;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0)
            *--p = u'.';
        *--p = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0)
        *--p = u'-';
    return QString(reinterpret_cast<const QChar*>(p), end - p);
}

} // namespace Velkaris::Demo
