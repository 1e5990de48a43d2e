#pragma once

#include <QString>

namespace Velkaris::Demo::Editor {

// One caret with its selection: the anchor stays put while the caret moves. A range whose
// anchor equals its caret is a plain caret; a range is forward when the caret is not before
// the anchor.
struct CaretRange
{
    int Anchor = 0;
    int Caret = 0;

    constexpr int Start() const noexcept { return Anchor < Caret ? Anchor : Caret; }
    constexpr int End() const noexcept { return Anchor < Caret ? Caret : Anchor; }
    constexpr int Length() const noexcept { return End() - Start(); }

    friend constexpr bool operator==(const CaretRange&, const CaretRange&) = default;

    QString ToString() const
    {
        return QStringLiteral("CaretRange { Anchor = %1, Caret = %2, Start = %3, End = %4, Length = %5 }")
            .arg(Anchor).arg(Caret).arg(Start()).arg(End()).arg(Length());
    }
};

} // namespace Velkaris::Demo::Editor
