#pragma once

#include "ui/PanelPainter.h"

#include <QStyle>

#include <optional>

class QPainter;
class QStyleOption;
class QWidget;

namespace Velkaris::Demo::ButtonPainter {

// The padding and minimum size of a classed button.
struct Padding
{
    int Horizontal;
    int Vertical;
    int MinWidth;
    int MinHeight;
};

// How much of its colours a disabled quiet or icon button keeps.
inline constexpr double DisabledStrength = 0.4;

bool IsButton(const QWidget* widget);
// The look of a button with one of the button style classes in the given state; nothing
// for other widgets, which keep the base style's look. Later classes win, as in the tables
// the looks come from.
std::optional<PanelLook> LookOf(const QWidget* widget, QStyle::State state);
std::optional<Padding> PaddingOf(const QWidget* widget);
// Fixed and minimum sizes, fonts of the button classes.
void Polish(QWidget* widget);

// The check box indicator of every check box.
void PaintCheckBox(const QStyleOption* option, QPainter* painter);

} // namespace Velkaris::Demo::ButtonPainter
