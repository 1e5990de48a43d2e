/*
 * Paints a scaled-down picture of a log beside its text and turns pointer positions into places in
 * the file. The setters store the viewport, samples, hits and byte range and can schedule a
 * repaint; Render draws from that state and the theme. The viewport is held as fractions of the
 * height, while hits are byte offsets that need the range from SetSearchRange to be placed. Mouse
 * input flows the other way, through Navigate and RatioAt to the NavigationRequested callback.
 */
#include "logs/LogMinimap.h"

#include "editor/DocumentMinimap.h"
#include "ui/FocusTheme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Velkaris::Demo::Logs {

LogMinimap::LogMinimap(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LogMinimap"));
    setFixedWidth(StripWidth);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Щёлкните или перетащите для перехода по файлу"));
    setAccessibleName(QStringLiteral("Миникарта лога"));
    setAccessibleDescription(QStringLiteral("Щёлкните или перетащите для перехода по файлу"));
    setFocusPolicy(Qt::NoFocus);
    connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, [this] { update(); });
}

LogMinimap::~LogMinimap() = default;

void LogMinimap::UpdateViewport(double start, double end)
{
    start = std::clamp(start, 0.0, 1.0);
    end = std::clamp(end, start, 1.0);
    // m_hasViewport is part of the test so that a first call with 0 and 0, equal to the initial
    // fields, still counts.
    if (m_hasViewport && start == m_viewportStart && end == m_viewportEnd)
        return;
    m_viewportStart = start;
    m_viewportEnd = end;
    m_hasViewport = true;
    update();
}

void LogMinimap::SetSearchRange(std::int64_t start, std::int64_t end)
{
    const std::int64_t length = end - start;
    if (start == m_rangeStart && length == m_rangeLength)
        return;
    m_rangeStart = start;
    m_rangeLength = length;
    // The range only places ticks, so without hits the picture stays the same.
    if (!m_hits.empty() || m_currentHit)
        update();
}

void LogMinimap::SetSearch(std::vector<LogSearchHit> hits, std::optional<LogSearchHit> current)
{
    m_hits = std::move(hits);
    m_currentHit = std::move(current);
    update();
}

void LogMinimap::SetSamples(std::vector<int> samples)
{
    m_samples.clear();
    m_samples.reserve(samples.size());
    // Clamped before the narrowing cast: 300 is stored as 32, where the cast alone would wrap it
    // to 44.
    for (int sample : samples)
        m_samples.push_back(std::uint8_t(std::clamp(sample, 0, SampleCap)));
    update();
}

QRectF LogMinimap::ViewportMarker() const
{
    const double w = width();
    const double h = height();
    if (!m_hasViewport || h <= 0 || w < 4)
        return {};
    // The inner min keeps the lower clamp bound from passing the upper in a strip under 16 px
    // high. At height 400, a viewport of 0.50 to 0.51 gives 4 px, widened to 16 around centre 202,
    // so top is 194; at the end of the file top stops at 384.
    const double bandHeight = std::clamp((m_viewportEnd - m_viewportStart) * h, std::min(MinimumBandHeight, h), h);
    const double centre = (m_viewportStart + m_viewportEnd) / 2 * h;
    const double top = std::clamp(centre - bandHeight / 2, 0.0, h - bandHeight);
    return QRectF(1.5, top + 0.5, w - 3, std::max(0.0, bandHeight - 1));
}

bool LogMinimap::IsInTrack(const LogSearchHit& hit) const
{
    // The range is half-open: from 1000 with length 500, offset 1499 is in and 1500 is not.
    // Matches of zero length get no tick.
    return hit.MatchLength > 0 && hit.Offset.Value >= m_rangeStart && hit.Offset.Value - m_rangeStart < m_rangeLength;
}

double LogMinimap::RatioAt(double y) const
{
    const double h = height();
    if (h <= 0)
        return 0;
    // Pointer rows run from 0 to h − 1: the last one must reach the end of the file.
    return std::clamp(y / std::max(1.0, h - 1), 0.0, 1.0);
}

void LogMinimap::Render(QPainter& painter)
{
    const FocusTheme::ThemeState& theme = FocusTheme::State();
    const double w = width();
    const double h = height();
    m_lastBars.clear();
    m_lastTicks.clear();
    painter.fillRect(QRectF(0, 0, w, h), theme.MinimapBackground.Color());
    painter.fillRect(QRectF(0, 0, 1, h), theme.Border.Color());
    const QRectF marker = ViewportMarker();
    if (marker.height() > 0)
        painter.fillRect(marker, theme.MinimapViewport.Color());

    const std::size_t n = m_samples.size();
    // Samples share the height equally, each bar in the middle of its slot: 100 samples in 400 px
    // give slots of 4 and bars at 2, 6, 10. The max avoids a division by zero without samples.
    const double slot = h / double(std::max<std::size_t>(1, n));
    const QColor ink = theme.LogMinimapInk.Color();
    for (std::size_t i = 0; i < n; ++i) {
        // At width 54 a sample of 32 spans 42 px and one of 16 spans 21; those below 3 count as 3,
        // so even a zero shows.
        const double barWidth = std::max(3, int(m_samples[i])) / double(SampleCap) * std::max(0.0, w - 12);
        const QRectF bar(6, (double(i) + 0.5) * slot, barWidth, 1);
        painter.fillRect(bar, ink);
        m_lastBars.push_back(bar);
    }

    if (marker.height() > 0) {
        QPen pen(theme.Accent.Color(), 1);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::BevelJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(marker);
    }

    // Also guards the divisions by m_rangeLength below.
    if (m_rangeLength <= 0)
        return;
    std::optional<std::int64_t> previousRow;
    for (const LogSearchHit& hit : m_hits) {
        if (!IsInTrack(hit))
            continue;
        const double ratio = double(hit.Offset.Value - m_rangeStart) / double(m_rangeLength);
        const auto row = std::int64_t(std::floor(h * ratio));
        // Only neighbouring hits are compared, so one tick per row relies on hits ordered by
        // offset. With 400 px over 1,000,000 bytes a row stands for 2500 bytes, and offsets 5100
        // and 7400 share row 2.
        if (previousRow && *previousRow == row)
            continue;
        previousRow = row;
        Editor::MinimapSearchMarkers::Draw(painter, w, 0, h, ratio, false);
        m_lastTicks.push_back(Editor::MinimapSearchMarkers::Rectangle(w, 0, h, ratio, false));
    }
    // Drawn last and without the row check, so the current hit lies on top of an ordinary tick in
    // its row.
    if (m_currentHit && IsInTrack(*m_currentHit)) {
        const double ratio = double(m_currentHit->Offset.Value - m_rangeStart) / double(m_rangeLength);
        Editor::MinimapSearchMarkers::Draw(painter, w, 0, h, ratio, true);
        m_lastTicks.push_back(Editor::MinimapSearchMarkers::Rectangle(w, 0, h, ratio, true));
    }
}

void LogMinimap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter);
}

void LogMinimap::Navigate(double y)
{
    if (NavigationRequested)
        NavigationRequested(RatioAt(y));
}

void LogMinimap::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    Navigate(event->position().y());
    event->accept();
}

void LogMinimap::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    Navigate(event->position().y());
    event->accept();
}

void LogMinimap::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Cleared before the last jump, so the callback already sees IsDragging as false.
    m_dragging = false;
    Navigate(event->position().y());
    event->accept();
}

void LogMinimap::wheelEvent(QWheelEvent* event)
{
    // Horizontal turns, and turns with no callback set, go to the base class, which ignores the
    // event so that it can reach the parent.
    if (event->angleDelta().y() == 0 || !WheelTurned) {
        QWidget::wheelEvent(event);
        return;
    }
    WheelTurned(event);
    event->accept();
}

bool LogMinimap::event(QEvent* event)
{
    // A grab taken away (another window, a popup) ends the drag.
    if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::Hide)
        m_dragging = false;
    // The base class dispatches to the paint, mouse and wheel handlers above, so events must go on
    // to it.
    return QWidget::event(event);
}

} // namespace Velkaris::Demo::Logs
