/*
 * Packs tab headers greedily into rows of fixed height and places the header widgets accordingly.
 * Pack is pure arithmetic on widths; LayoutRows feeds it the current size hints together with the
 * mode stored by SetLayout, and moves widgets only when asked to arrange. A dry run and an
 * arranging run with the same input therefore agree on rows and size. The header list holds plain
 * pointers, so a header has to leave the list before it is deleted.
 */
#include "window/TabHeaderRows.h"

#include <algorithm>
#include <cmath>

namespace Velkaris::Demo {

// With a width of 400, no reserve and three headers of 150, the third would reach 450 and wraps.
// The first two get (400 - 300) / 2 = 50 extra each and become 200 wide; the third stays 150 at y
// = 35. The result is 2 rows and a size of 300 by 70, as the widest row is measured before
// justification. No headers give zero rows.
TabHeaderRows::Packing TabHeaderRows::Pack(const std::vector<double>& preferred, double width,
                                           std::optional<double> singleRowWidth, double firstRowReserve, bool arrange)
{
    Packing result;
    if (arrange)
        result.Headers.resize(preferred.size());
    double reserve = std::min(firstRowReserve, width);
    double rowLimit = singleRowWidth ? *singleRowWidth : width - reserve;
    std::size_t rowStart = 0;
    double rowWidth = 0;
    double y = 0;
    double widest = 0;
    const auto finishRow = [&](std::size_t end, bool wrapped) {
        widest = std::max(widest, rowWidth + reserve);
        if (arrange) {
            // Full rows are justified; the last keeps its natural widths.
            const double extra = wrapped ? (rowLimit - rowWidth) / double(end - rowStart) : 0;
            double x = 0;
            for (std::size_t j = rowStart; j < end; ++j) {
                // The same cap as in the loop that summed rowWidth; otherwise the extra share
                // would not fill the row exactly.
                const double w = std::min(preferred[j], rowLimit) + extra;
                result.Headers[j] = QRectF(x, y, w, RowHeight);
                x += w;
            }
        }
        rowStart = end;
        rowWidth = 0;
        y += RowHeight;
        ++result.Rows;
    };
    for (std::size_t i = 0; i < preferred.size(); ++i) {
        const double p = preferred[i];
        // The i > rowStart test lets a header wider than the whole row stay in it, cut to the
        // row's width, instead of leaving an empty row behind. It also keeps the divisor in
        // finishRow at 1 or more.
        if (!singleRowWidth && i > rowStart && rowWidth + p > rowLimit) {
            // The row must be finished before the limits change, because finishRow still reads the
            // old ones. From here on rows use the full width.
            finishRow(i, true);
            reserve = 0;
            rowLimit = width;
        }
        rowWidth += std::min(p, rowLimit);
    }
    if (rowStart < preferred.size())
        finishRow(preferred.size(), false);
    result.Size = QSizeF(widest, y);
    return result;
}

TabHeaderRows::TabHeaderRows(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TabHeaderRows"));
    setAutoFillBackground(false);
}

double TabHeaderRows::PreferredWidth(const QWidget* header)
{
    return std::max(MinimumTabWidth, double(header->sizeHint().width()));
}

// Only stores the mode; the headers move at the next arranging LayoutRows.
bool TabHeaderRows::SetLayout(std::optional<double> singleRowWidth, double firstRowReserve)
{
    if (singleRowWidth == m_singleRowWidth && firstRowReserve == m_firstRowReserve)
        return false;
    m_singleRowWidth = singleRowWidth;
    m_firstRowReserve = firstRowReserve;
    return true;
}

double TabHeaderRows::MeasureTabs(bool firstOnly) const
{
    double widest = 0;
    for (const QWidget* header : m_headers) {
        widest = std::max(widest, PreferredWidth(header));
        if (firstOnly)
            break;
    }
    return widest;
}

TabHeaderRows::Packing TabHeaderRows::LayoutRows(double width, bool arrange)
{
    std::vector<double> preferred;
    preferred.reserve(m_headers.size());
    for (const QWidget* header : m_headers)
        preferred.push_back(PreferredWidth(header));
    Packing packing = Pack(preferred, width, m_singleRowWidth, m_firstRowReserve, arrange);
    if (arrange)
        for (std::size_t i = 0; i < m_headers.size(); ++i) {
            const QRectF& r = packing.Headers[i];
            // Edges are rounded, not the widths, so that justified headers meet without gaps.
            const int left = int(std::lround(r.left()));
            // Three headers of 120 justified to 400 have edges at 0, 133.33, 266.67 and 400, which
            // gives widths of 133, 134 and 133 that still add up to 400.
            const int right = int(std::lround(r.right()));
            // A header sliding aside during a tab drag keeps its offset.
            const int slide = int(std::lround(m_headers[i]->property("slideOffset").toDouble()));
            const QRect geometry(left + slide, int(r.top()), std::max(0, right - left), int(RowHeight));
            if (m_headers[i]->geometry() != geometry)
                m_headers[i]->setGeometry(geometry);
        }
    return packing;
}

} // namespace Velkaris::Demo
