#pragma once

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>
#include <vector>

namespace Velkaris::Demo {

// The headers of a tab strip packed into rows of fixed height: one scrolling row, or rows that
// wrap, full rows justified to the width and the last keeping its natural widths.
class TabHeaderRows : public QWidget
{
public:
    static constexpr double RowHeight = 35;
    static constexpr double MinimumTabWidth = 119;

    struct Packing
    {
        std::vector<QRectF> Headers; // filled only when arranging
        QSizeF Size;                 // widest row (with the first row's reserve) and total height
        int Rows = 0;
    };
    // Packs headers of these preferred widths. `singleRowWidth` set: one row of that width,
    // nothing wraps. Otherwise rows of `width`, the first keeping `firstRowReserve` free at its end.
    static Packing Pack(const std::vector<double>& preferred, double width, std::optional<double> singleRowWidth,
                        double firstRowReserve, bool arrange);

    explicit TabHeaderRows(QWidget* parent = nullptr);

    // A header's width before justification: its size hint, at least the minimum tab width.
    static double PreferredWidth(const QWidget* header);
    // The headers, in strip order (the strip keeps this list).
    void SetHeaders(std::vector<QWidget*> headers) { m_headers = std::move(headers); }
    const std::vector<QWidget*>& Headers() const { return m_headers; }
    // True when either value changed.
    bool SetLayout(std::optional<double> singleRowWidth, double firstRowReserve);
    // The largest preferred width (of the first header only with `firstOnly`).
    double MeasureTabs(bool firstOnly) const;
    // Packs the headers into `width`; with `arrange` also places them.
    Packing LayoutRows(double width, bool arrange);

private:
    std::vector<QWidget*> m_headers;
    std::optional<double> m_singleRowWidth;
    double m_firstRowReserve = 0;
};

} // namespace Velkaris::Demo
