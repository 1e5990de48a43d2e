#pragma once

#include <QString>

namespace Velkaris::Demo {

// A tab's own content that shows text outside the document tabs (a console tab): it takes the
// window's font family, size and wrap as the editors do. Without wrapChanged, a view with a
// wrap mode of its own keeps it.
class TabTextAppearance
{
public:
    virtual ~TabTextAppearance() = default;
    virtual void ApplyTabTextAppearance(const QString& family, double size, bool wordWrap, bool wrapChanged) = 0;
};

} // namespace Velkaris::Demo
