#pragma once
// Whether two fonts shape text alike: equal requests with the same family.

#include <QFont>

namespace Velkaris::TextEdit {

inline bool SameFont(const QFont& a, const QFont& b)
{
    return a == b && a.family() == b.family();
}

} // namespace Velkaris::TextEdit
