#pragma once

// The narrow strip beside the log text: the whole visible part of the file at once. One short
// bar per sampled line width, a band where the viewport lies in the file, and a tick per
// pixel row for search hits. A press or a drag jumps to that place of the file; a wheel turn
// scrolls the text as if it were turned over the text. The view feeds it; it reads nothing.

#include "logs/engine/LogSearch.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace Velkaris::Demo::Logs {

class LogMinimap final : public QWidget
{
public:
    static constexpr int StripWidth = 54;
    static constexpr double MinimumBandHeight = 16;
    static constexpr int SampleCap = 32;

    explicit LogMinimap(QWidget* parent = nullptr);
    ~LogMinimap() override;

    // Start and end as fractions of the file range; start is clamped to 0..1, end to start..1.
    void UpdateViewport(double start, double end);
    // The file range the hits refer to.
    void SetSearchRange(std::int64_t start, std::int64_t end);
    void SetSearch(std::vector<LogSearchHit> hits, std::optional<LogSearchHit> current);
    void SetSamples(std::vector<int> samples);
    const std::vector<std::uint8_t>& Samples() const noexcept { return m_samples; }
    bool HasViewport() const noexcept { return m_hasViewport; }
    std::pair<double, double> Viewport() const noexcept { return {m_viewportStart, m_viewportEnd}; }

    // The band to draw; empty when none was set, without height, or narrower than 4 px.
    QRectF ViewportMarker() const;
    bool IsInTrack(const LogSearchHit& hit) const;
    // The fraction of the strip at y, 0..1: the top pixel row is the start of the file, the
    // bottom one its end.
    double RatioAt(double y) const;

    // Paints one frame (paintEvent calls it; benchmarks call it on an image).
    void Render(QPainter& painter);
    // What the last frame drew: the sample bars and the hit ticks (the current one last).
    const std::vector<QRectF>& LastSampleBars() const noexcept { return m_lastBars; }
    const std::vector<QRectF>& LastTicks() const noexcept { return m_lastTicks; }

    // Where the user points (a press, a drag, a release): the ratio to go to.
    std::function<void(double ratio)> NavigationRequested;
    // A wheel turn over the strip; the view hands it to the text.
    std::function<void(QWheelEvent* event)> WheelTurned;
    bool IsDragging() const noexcept { return m_dragging; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Navigate(double y);

    std::vector<LogSearchHit> m_hits;
    std::optional<LogSearchHit> m_currentHit;
    std::vector<std::uint8_t> m_samples;
    double m_viewportStart = 0;
    double m_viewportEnd = 0;
    std::int64_t m_rangeStart = 0;
    std::int64_t m_rangeLength = 0;
    bool m_hasViewport = false;
    bool m_dragging = false;
    std::vector<QRectF> m_lastBars;
    std::vector<QRectF> m_lastTicks;
};

} // namespace Velkaris::Demo::Logs
