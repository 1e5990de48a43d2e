#pragma once

// Small value types shared by the text view, its layers, margins and add-ons.

#include <QBrush>
#include <QFont>

#include <optional>

namespace Velkaris::TextEdit {

// Which vertical position of a row GetVisualPosition and friends answer with.
enum class VisualYPosition {
    LineTop,    // top of the row
    TextTop,    // top of the text (ascent above the baseline) within the row
    LineMiddle, // half the row's height below its top
    LineBottom, // bottom of the row
    TextBottom, // bottom of the text (descent below the baseline)
    TextMiddle, // half way between TextTop and TextBottom
    Baseline,   // the row's baseline
};

// The layers a text view draws, bottom to top. Add-ons insert their own layers relative
// to these (InsertLayer) or replace them.
enum class KnownLayer {
    Background,
    Selection,
    Text,
    Caret,
};

enum class LayerInsertionPosition {
    Below,   // just under the known layer
    Replace, // in its place; the new layer becomes that known layer
    Above,   // just over the known layer
};

// A position in the document as the view sees it: 1-based line and column, plus the
// visual column (which differs from Column - 1 in virtual space or behind folded text)
// and whether a position at a row break belongs to the end of the upper row.
struct TextViewPosition
{
    int Line = 1;
    int Column = 1;
    int VisualColumn = -1; // -1: derive it from Column
    bool IsAtEndOfLine = false;

    friend bool operator==(const TextViewPosition&, const TextViewPosition&) = default;
};

// How an element's text is drawn. Unset members take the view's defaults.
struct TextRunProperties
{
    std::optional<QBrush> ForegroundBrush;
    std::optional<QBrush> BackgroundBrush;
    std::optional<QFont::Weight> FontWeight;
    std::optional<QFont::Style> FontStyle;
    bool Underline = false;

    void SetForegroundBrush(const QBrush& brush) { ForegroundBrush = brush; }
    void SetBackgroundBrush(const QBrush& brush) { BackgroundBrush = brush; }
    bool IsDefault() const
    {
        return !ForegroundBrush && !BackgroundBrush && !FontWeight && !FontStyle && !Underline;
    }
};

} // namespace Velkaris::TextEdit
