#pragma once

// The program's caret geometry. Bars are snapped to device pixels so that a caret keeps
// the same sharp width wherever it stands and at every display scaling.

#include <QRectF>

namespace Velkaris::Demo::Editor {

class EditorCaret
{
public:
    EditorCaret() = delete;

    // A caret bar from `rectangle` snapped to the device pixels of `scaling`: its left,
    // top and bottom rounded (half to even) to whole device pixels, its width two
    // device-independent units widened to whole device pixels (the given width is not
    // used), its height never negative.
    static QRectF SnapLine(const QRectF& rectangle, double scaling);
};

} // namespace Velkaris::Demo::Editor
