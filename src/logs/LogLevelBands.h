#pragma once

// Colours every display line of a log text box by the level of the log line it belongs to:
// a faint band across the whole width and a 2 px bar at the left edge. It lies over the text
// box's viewport, draws only and lets every pointer event through. It also maps file byte
// offsets to positions of the shown text and back, for search and the filtered view.

#include "logs/engine/LogLevelFilter.h"
#include "logs/engine/LogLevels.h"
#include "logs/engine/LogPage.h"
#include "textedit/document/Event.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Velkaris::TextEdit {
class TextEditor;
class ScrollViewer;
}

namespace Velkaris::Demo::Logs {

// The colour of a level in the live theme: trace and debug muted, info success, warning
// warning, error and fatal danger, anything else the text colour. UI thread only.
QColor LogLevelColor(LogLevel level);

class LogLevelBands final : public QWidget
{
public:
    static constexpr double BandOpacity = 0.16;
    static constexpr int BarWidth = 2;

    // Lays itself over the target's viewport and follows its size, scroll and layout.
    explicit LogLevelBands(TextEdit::TextEditor& target);
    ~LogLevelBands() override;

    // The bands of a page whose text has just been set. With keepScroll, a page that begins
    // inside a line split across the old page start keeps that line's colour.
    void SetPage(const LogPage& page, bool keepScroll);
    // The bands of a filtered page; returns the text the filtered view shows.
    QString SetFilteredPage(const FilterPage& page);
    // The bands of a free text: no byte ranges.
    void SetEditedText(const QString& text);

    // Where the shown line that starts exactly at the byte offset begins in the text.
    std::optional<int> TextOffsetForSource(std::int64_t offset) const;
    // The bytes of the log lines visible in the viewer.
    std::optional<std::pair<std::int64_t, std::int64_t>> VisibleFilteredOffsets(const TextEdit::ScrollViewer& viewer) const;

    const std::vector<int>& LineStarts() const noexcept { return m_lineStarts; }
    const std::vector<LogLevel>& LineLevels() const noexcept { return m_lineLevels; }
    // One filled rectangle of the last paint (tests and measurements).
    struct Painted
    {
        QRectF Band;
        LogLevel Level = LogLevel::Other;
    };
    const std::vector<Painted>& LastPainted() const noexcept { return m_painted; }
    // Paints the bands (paintEvent calls it; benchmarks call it on an image).
    void Render(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::size_t LineIndexAt(int position) const;
    void FollowTarget();

    QPointer<TextEdit::TextEditor> m_target;
    std::vector<int> m_lineStarts;
    std::vector<LogLevel> m_lineLevels;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_lineRanges;
    std::int64_t m_expectedNextOffset = -1;
    std::vector<Painted> m_painted;
    TextEdit::EventConnections m_viewConnections;
};

} // namespace Velkaris::Demo::Logs
