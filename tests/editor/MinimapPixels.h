#pragma once

// What a document minimap shows, read from its pixels: colours compared with the theme's,
// with a little room for rounding, at points well inside what is painted.

#include "ui/FocusTheme.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace Velkaris::Demo::Editor::MinimapPixels {

// What `layers` painted one over the other show on an empty pixel.
inline QColor Over(std::initializer_list<QColor> layers)
{
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.fill(Qt::transparent);
    QPainter painter(&pixel);
    for (const QColor& layer : layers)
        painter.fillRect(0, 0, 1, 1, layer);
    painter.end();
    return pixel.pixelColor(0, 0);
}

inline bool SameColour(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2 &&
           std::abs(a.alpha() - b.alpha()) <= 2;
}

inline ::testing::AssertionResult ShowsColour(const QImage& image, int x, int y, QColor expected)
{
    const QColor got = image.pixelColor(x, y);
    if (SameColour(got, expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") shows " << got.name(QColor::HexArgb).toStdString()
                                         << ", not " << expected.name(QColor::HexArgb).toStdString();
}

// The strip's background, and its band where nothing else is drawn over it.
inline QColor Background()
{
    return Over({FocusTheme::State().Editor.Color()});
}

inline QColor Band()
{
    const FocusTheme::ThemeState& theme = FocusTheme::State();
    return Over({theme.Editor.Color(), theme.MinimapViewport.Color()});
}

// The rows of column 60 (right of any preview ink of a short line, inside every marker bar)
// that show a search marker, over the band or not.
inline std::vector<int> MarkerRows(const QImage& image, bool current = false)
{
    const FocusTheme::ThemeState& theme = FocusTheme::State();
    const QColor marker = current ? theme.CurrentMatchMarker.Color() : theme.MatchMarker.Color();
    const QColor plain = Over({theme.Editor.Color(), marker});
    const QColor banded = Over({theme.Editor.Color(), theme.MinimapViewport.Color(), marker});
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        const QColor got = image.pixelColor(60, y);
        if (SameColour(got, plain) || SameColour(got, banded))
            rows.push_back(y);
    }
    return rows;
}

// The rows of column 36 that show the band or its outline.
inline std::vector<int> BandRows(const QImage& image)
{
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        if (!SameColour(image.pixelColor(36, y), Background()))
            rows.push_back(y);
    }
    return rows;
}

} // namespace Velkaris::Demo::Editor::MinimapPixels
