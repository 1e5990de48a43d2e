#pragma once

// A zigzag in the theme's danger colour under the place of the current JSON problem, drawn
// under the text. At the end of a line (nothing to underline) it is a minimal zigzag of
// MinimumWidth; a surrogate pair is underlined whole, and a problem inside a collapsed fold
// underlines the fold's placeholder.

#include "textedit/TextView.h"

#include <QPointer>
#include <QRectF>

#include <optional>
#include <vector>

class QPen;

namespace Velkaris::Demo::Editor {

class JsonErrorMarker final : public TextEdit::IBackgroundRenderer
{
public:
    static constexpr double MinimumWidth = 5.0;

    explicit JsonErrorMarker(TextEdit::TextView& view);

    TextEdit::KnownLayer Layer() const override { return TextEdit::KnownLayer::Selection; }
    std::optional<int> Offset() const noexcept { return m_offset; }
    // A changed offset repaints the view.
    void SetOffset(std::optional<int> offset);
    void Draw(TextEdit::TextView& view, QPainter& painter) override;

    static void DrawUnderline(QPainter& painter, const QPen& pen, const QRectF& rectangle);
    // The rectangles (view coordinates) under which a segment is underlined; an empty one
    // gets a rectangle of no width at its place.
    static std::vector<QRectF> Rectangles(TextEdit::TextView& view, int offset, int length);

private:
    // The document range that is underlined for the offset now (the fold's when it is
    // collapsed), or none without an offset or document.
    std::optional<std::pair<int, int>> MarkedRange(TextEdit::TextView& view) const;

    QPointer<TextEdit::TextView> m_view;
    std::optional<int> m_offset;
};

} // namespace Velkaris::Demo::Editor
