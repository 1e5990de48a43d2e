#pragma once

#include <QPointer>
#include <QWidget>

#include <limits>

class QScrollArea;

namespace Velkaris::Demo {

class TabHeaderRows;

// The header of a tab strip: the scrolling viewport of the header rows, a canvas above it
// holding the drop marker, and the group's action area, either at the right end of the first
// row (overlaying it, scrolling with it) or on a row of its own above the tabs. It decides how
// many rows show: as many as leave room for the content below, within the row limit.
class TabHeaderLayout : public QWidget
{
public:
    // Height kept below the header for the tab content when rows are counted.
    static constexpr double ContentReserve = 140;

    explicit TabHeaderLayout(QWidget* parent = nullptr);

    QScrollArea* Viewport() const { return m_viewport; }
    TabHeaderRows* Rows() const { return m_rows; }
    QWidget* Marker() const { return m_marker; }
    void SetActions(QWidget* actions);

    // Stores both; true when either changed (the owner lays out again).
    bool SetRowConstraints(double availableHeight, int maxRows);
    // Rows that fit above the content reserve below `reserved` pixels; at least 1, at most the
    // row limit unless it is 0.
    static int RowLimit(double availableHeight, double reserved, int maxRows);
    int VisibleRowLimit(double reserved) const { return RowLimit(m_availableHeight, reserved, m_maxRows); }

    // Decides the rows, the action area's place and the viewport's scrolling for a width and
    // height; returns the header's desired size.
    QSize Measure(int width, int height);
    // Places viewport, canvas, action area and header rows in the current size.
    void Arrange();

    bool IsSingleRow() const { return m_single; }
    double ActionRowHeight() const { return m_actionRowHeight; }
    bool ActionsOutside() const { return m_actionsOutside; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QScrollArea* m_viewport = nullptr;
    TabHeaderRows* m_rows = nullptr;
    QWidget* m_canvas = nullptr;
    QWidget* m_marker = nullptr;
    QPointer<QWidget> m_actions;
    double m_availableHeight = std::numeric_limits<double>::infinity();
    int m_maxRows = 1;
    double m_actionRowHeight = 0;
    bool m_actionsOutside = true;
    bool m_single = true;
    int m_limit = 1;
    int m_rowCount = 0;
    int m_measuredWidth = -1;
};

} // namespace Velkaris::Demo
