/*
 * Splits the header's layout into two steps that share the member fields. Measure picks the row
 * limit, decides whether the action area gets a row of its own and works out the height; Arrange
 * then turns those stored decisions into geometry for the current size. Arrange decides none of
 * this again, so a change to the constraints, the headers or the action area needs a Measure
 * before the next Arrange. TabHeaderRows does the packing, and both steps call it: first as a dry
 * run, then to place the headers.
 */
#include "window/TabHeaderLayout.h"

#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "window/TabHeaderRows.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace Velkaris::Demo {

namespace {

// The thin bar that shows where a dragged tab would land.
class HeaderDropMarker : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The accent is read at each paint, so a changed theme colour shows with the next repaint.
        painter.fillRect(rect(), FocusTheme::State().Accent.Color());
    }
};

constexpr int HeaderRowHeight = int(TabHeaderRows::RowHeight);

} // namespace

TabHeaderLayout::TabHeaderLayout(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TabHeaderLayout"));
    m_viewport = new QScrollArea(this);
    m_viewport->setObjectName(QStringLiteral("TabHeaderScroll"));
    m_viewport->setFrameShape(QFrame::NoFrame);
    // Arrange sizes the rows widget itself. With a resizable widget the scroll area would stretch
    // it to the viewport and nothing would scroll.
    m_viewport->setWidgetResizable(false);
    m_viewport->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_viewport->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_viewport->setAutoFillBackground(false);
    m_viewport->viewport()->setAutoFillBackground(false);
    m_viewport->setFocusPolicy(Qt::NoFocus);
    // The strip's bars are thin lines of the application style, not the base style's bars.
    ApplicationStyleSheet::SetControlTheme(m_viewport->horizontalScrollBar(), ApplicationStyleSheet::TabHeaderScrollBarKey);
    ApplicationStyleSheet::SetControlTheme(m_viewport->verticalScrollBar(), ApplicationStyleSheet::TabHeaderScrollBarKey);
    m_rows = new TabHeaderRows();
    m_viewport->setWidget(m_rows);

    // Created after the viewport, so it stacks above it. Because it covers the headers, it must
    // let mouse events through or no tab could be clicked.
    m_canvas = new QWidget(this);
    m_canvas->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_canvas->setAttribute(Qt::WA_NoSystemBackground);
    m_marker = new HeaderDropMarker(m_canvas);
    m_marker->setObjectName(QStringLiteral("TabDropMarker"));
    m_marker->setFixedSize(2, HeaderRowHeight);
    m_marker->hide();
}

void TabHeaderLayout::SetActions(QWidget* actions)
{
    if (m_actions == actions)
        return;
    // The old area is released only if it is still a child here; one already moved to another
    // parent is left there. Once released it has no parent, so its lifetime is the caller's
    // concern.
    if (m_actions && m_actions->parentWidget() == this)
        m_actions->setParent(nullptr);
    m_actions = actions;
    if (actions) {
        actions->setParent(this);
        // Changing a widget's parent hides it, so it has to be shown again. Its geometry comes
        // with the next Arrange.
        actions->show();
        actions->raise();
    }
}

bool TabHeaderLayout::SetRowConstraints(double availableHeight, int maxRows)
{
    if (availableHeight == m_availableHeight && maxRows == m_maxRows)
        return false;
    m_availableHeight = availableHeight;
    m_maxRows = maxRows;
    return true;
}

int TabHeaderLayout::RowLimit(double availableHeight, double reserved, int maxRows)
{
    // With 300 pixels available and none reserved, (300 - 140) / 35 = 4.57 gives 4 rows; reserving
    // 40 leaves 3.43, so 3.
    const double room = std::floor((availableHeight - reserved - ContentReserve) / TabHeaderRows::RowHeight);
    // An unbounded height, the initial value, makes the room infinite, which must not be cast to
    // int; it counts as a million rows. The clamp keeps large finite values within int as well,
    // and a negative room still gives one row.
    int rows = std::isfinite(room) ? int(std::clamp(room, 1.0, 1e6)) : (room > 0 ? 1'000'000 : 1);
    rows = std::max(rows, 1);
    return maxRows != 0 ? std::min(maxRows, rows) : rows;
}

// Stores its decisions for Arrange and moves no widget, though it does switch the scroll bar
// policies and the packing mode. The height argument plays no part: the row limit comes from the
// stored constraints.
QSize TabHeaderLayout::Measure(int width, int height)
{
    const double W = width;
    const QSize actionSize = m_actions && !m_actions->isHidden() ? m_actions->sizeHint().expandedTo(QSize(0, 0)) : QSize();
    const double aw = actionSize.width();
    const double ah = actionSize.height();
    int limit = VisibleRowLimit(0);
    const double scrollBarSize = m_viewport->verticalScrollBar()->sizeHint().width();
    double tabsRoom = W - aw;
    if (limit > 1)
        tabsRoom -= scrollBarSize;
    // Wrapping rows need only the first tab to fit beside the actions, since later tabs can move
    // down. A single row needs its widest tab to fit. With a limit of 1, a width of 300 and
    // actions 100 wide, a 220 pixel tab exceeds the 200 left, so the actions get their own row.
    const bool ownRow = ah > TabHeaderRows::RowHeight || (aw > 0 && m_rows->MeasureTabs(limit > 1) > tabsRoom);
    m_actionRowHeight = ownRow ? ah : 0;
    // The action row takes height from the tabs, so the limit is counted again. At 240 pixels
    // available it is 2 rows, but a 40 pixel action row leaves 60 / 35, so 1. For this reason
    // m_single is set only afterwards.
    if (ownRow)
        limit = VisibleRowLimit(ah);
    m_limit = limit;
    m_single = limit == 1;
    const double inlineActions = ownRow ? 0 : aw;
    const double rowsWidth = std::max(0.0, W - (m_single ? inlineActions : 0));
    m_viewport->setHorizontalScrollBarPolicy(m_single ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_viewport->setVerticalScrollBarPolicy(m_single ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    m_actionsOutside = ownRow || m_single;
    // The mode must be set before LayoutRows below, which packs by it. A single row has the
    // actions already taken off its width, while wrapping rows keep space for them in the first
    // row only.
    if (m_single)
        m_rows->SetLayout(rowsWidth, 0);
    else
        m_rows->SetLayout(std::nullopt, inlineActions);
    double viewportHeight = HeaderRowHeight;
    const TabHeaderRows::Packing packing = m_rows->LayoutRows(rowsWidth, false);
    m_rowCount = packing.Rows;
    if (m_single) {
        if (packing.Size.width() > rowsWidth)
            viewportHeight += m_viewport->horizontalScrollBar()->sizeHint().height();
    } else {
        int rows = packing.Rows;
        // Too many rows bring up the vertical scroll bar, which narrows the rows and may wrap more
        // tabs, so they are counted again at the width that is left.
        if (rows > limit)
            rows = m_rows->LayoutRows(std::max(0.0, rowsWidth - scrollBarSize), false).Rows;
        m_rowCount = rows;
        // A strip without headers packs into zero rows but still keeps the height of one.
        viewportHeight = std::max(1, std::min(rows, limit)) * TabHeaderRows::RowHeight;
    }
    m_measuredWidth = width;
    Q_UNUSED(height);
    return QSize(int(std::max(aw, rowsWidth + (m_single ? inlineActions : 0))),
                 int(std::ceil(std::max(ah, viewportHeight + m_actionRowHeight))));
}

// Relies on the fields Measure stored for the same width. The packing here must use the same
// widths as there, or the rows would not match the measured height.
void TabHeaderLayout::Arrange()
{
    const int W = width();
    const int H = height();
    const bool ownRow = m_actionRowHeight > 0;
    const int aw = m_actions && !m_actions->isHidden() ? std::max(0, m_actions->sizeHint().width()) : 0;
    const int top = int(m_actionRowHeight);
    const int viewportWidth = m_single && !ownRow ? std::max(0, W - aw) : W;
    const QRect viewportRect(0, top, viewportWidth, std::max(0, H - top));
    if (m_viewport->geometry() != viewportRect)
        m_viewport->setGeometry(viewportRect);
    // The canvas shares the viewport's rectangle, so marker positions are in viewport coordinates.
    m_canvas->setGeometry(viewportRect);
    QScrollBar* vertical = m_viewport->verticalScrollBar();
    int contentWidth = viewportWidth;
    if (m_single) {
        const TabHeaderRows::Packing packing = m_rows->LayoutRows(viewportWidth, true);
        m_rows->resize(std::max(1, int(std::ceil(packing.Size.width()))), HeaderRowHeight);
    } else {
        // Same condition as in Measure: the scroll bar's width is given up only when some rows are
        // out of sight.
        if (m_rowCount > m_limit)
            contentWidth = std::max(0, viewportWidth - vertical->sizeHint().width());
        const TabHeaderRows::Packing packing = m_rows->LayoutRows(contentWidth, true);
        m_rows->resize(std::max(1, contentWidth), std::max(HeaderRowHeight, int(std::ceil(packing.Size.height()))));
    }
    if (m_actions && !m_actions->isHidden()) {
        const int right = m_single || ownRow ? W : contentWidth;
        const int actionWidth = std::min(aw, std::max(0, right));
        // Inside the first row the area moves up by the scrolled distance, as if it were part of
        // the rows. The offset is read only when this method runs.
        const int actionTop = m_actionsOutside ? 0 : -vertical->value();
        const int actionHeight = ownRow ? top : HeaderRowHeight;
        m_actions->setGeometry(right - actionWidth, actionTop, actionWidth, actionHeight);
        m_actions->raise();
    }
}

void TabHeaderLayout::resizeEvent(QResizeEvent*)
{
    // A change of height alone needs no new measuring. The initial width of -1 makes the first
    // resize measure.
    if (m_measuredWidth != width())
        Measure(width(), height());
    Arrange();
}

} // namespace Velkaris::Demo
