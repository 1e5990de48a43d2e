/*
 * Keeps, for the text on show, where each log line starts, its level and its byte range in the
 * file, and paints bands from that. SetPage, SetFilteredPage and SetEditedText each rebuild these
 * lists from nothing and ask for a repaint. Painting and the offset lookups take a character
 * position to its log line through LineIndexAt, so the lists must describe the text the editor
 * holds at that moment. SetPage also reads the previous lists, to colour a line that a page
 * boundary cuts in two.
 */
#include "logs/LogLevelBands.h"

#include "logs/LogScrollAnchors.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "ui/FocusTheme.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace Velkaris::Demo::Logs {

QColor LogLevelColor(LogLevel level)
{
    const FocusTheme::ThemeState& theme = FocusTheme::State();
    switch (level) {
    case LogLevel::Trace:
    case LogLevel::Debug:
        return theme.Muted.Color();
    case LogLevel::Info:
        return theme.Success.Color();
    case LogLevel::Warning:
        return theme.Warning.Color();
    case LogLevel::Error:
    case LogLevel::Fatal:
        return theme.Danger.Color();
    default:
        return theme.Text.Color();
    }
}

LogLevelBands::LogLevelBands(TextEdit::TextEditor& target) : QWidget(target.TextArea()), m_target(&target)
{
    setObjectName(QStringLiteral("LogLevelBands"));
    setAccessibleName(QStringLiteral("Цвета уровней строк"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target.TextArea()->installEventFilter(this);
    FollowTarget();
    show();
    raise();
    // Redrawn whenever what lies under it moves.
    TextEdit::TextView* view = target.TextView();
    connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, [this] { update(); });
    m_viewConnections += view->ScrollOffsetChanged().Add([this] { update(); });
    m_viewConnections += view->VisualLinesChanged().Add([this] { update(); });
}

LogLevelBands::~LogLevelBands() = default;

void LogLevelBands::FollowTarget()
{
    if (QWidget* area = parentWidget())
        setGeometry(area->rect());
}

bool LogLevelBands::eventFilter(QObject* watched, QEvent* event)
{
    // Compared with the parent (the target's text area) alone: while the target is being
    // destroyed its area still sends events, and the target must not be touched then.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        FollowTarget();
    return QWidget::eventFilter(watched, event);
}

void LogLevelBands::SetPage(const LogPage& page, bool keepScroll)
{
    const std::vector<LogRow>& rows = page.RowList();
    LogLevel carried = LogLevel::Other;
    // A page that follows straight on from the last one may begin inside its last line. If the old
    // page ended at byte 4096 and this one starts there, a first row that continues a line takes
    // the old last line's level.
    if (page.StartOffset.Value == m_expectedNextOffset && !m_lineLevels.empty())
        carried = m_lineLevels.back();
    if (keepScroll && !rows.empty() && rows.front().StartsWithinLine) {
        // Finds the last of the leading rows that belong to the split line, so that the line's
        // whole byte range on this page is compared with the old ranges.
        std::size_t lastPiece = 0;
        while (lastPiece + 1 < rows.size() && rows[lastPiece + 1].StartsWithinLine)
            ++lastPiece;
        const std::int64_t start = rows.front().StartOffset.Value;
        const std::int64_t end = rows[lastPiece].EndOffset.Value;
        // Half-open ranges overlap when each starts before the other ends: an old line at 100–300
        // and a new piece at 250–400 do, as 100 < 400 and 250 < 300. This needs the old lists, so
        // it has to run before they are cleared.
        for (std::size_t i = 0; i < m_lineRanges.size(); ++i)
            if (m_lineRanges[i].first < end && start < m_lineRanges[i].second) {
                carried = m_lineLevels[i];
                break;
            }
    }
    m_expectedNextOffset = page.NextOffset.Value;
    m_lineStarts.clear();
    m_lineLevels.clear();
    m_lineRanges.clear();
    int position = 0;
    for (const LogRow& row : rows) {
        if (!m_lineStarts.empty() && row.StartsWithinLine) {
            m_lineRanges.back().second = row.EndOffset.Value;
        } else {
            // Log lines are parted by a two-character break, while pieces of one line join
            // directly. With lines "abc" and "de" the starts are 0 and 5.
            if (!m_lineStarts.empty())
                position += 2;
            m_lineStarts.push_back(position);
            // Only the first row can get here while continuing a line; its text lacks the line's
            // beginning, so it takes the carried level instead of being classified.
            m_lineLevels.push_back(row.StartsWithinLine ? carried : LogLevels::Classify(row.Text));
            m_lineRanges.emplace_back(row.StartOffset.Value, row.EndOffset.Value);
        }
        position += int(row.Text.size());
    }
    update();
}

QString LogLevelBands::SetFilteredPage(const FilterPage& page)
{
    m_lineStarts.clear();
    m_lineLevels.clear();
    m_lineRanges.clear();
    // Makes a following SetPage treat its page as not adjoining, so it does not take its first
    // colour from the filtered lines.
    m_expectedNextOffset = -1;
    QString text;
    for (const FilterRow& row : page.Rows) {
        // The first row opens a line even when it is a continuation, since there is no earlier
        // entry to extend.
        if (!m_lineStarts.empty() && row.Continuation) {
            m_lineRanges.back().second = row.EndOffset.Value;
        } else {
            if (!m_lineStarts.empty())
                text += QStringLiteral("\r\n");
            m_lineStarts.push_back(int(text.size()));
            m_lineLevels.push_back(row.Level);
            m_lineRanges.emplace_back(row.StartOffset.Value, row.EndOffset.Value);
        }
        text += row.Text;
    }
    update();
    return text;
}

void LogLevelBands::SetEditedText(const QString& text)
{
    m_lineStarts.clear();
    m_lineLevels.clear();
    m_lineRanges.clear();
    m_expectedNextOffset = -1;
    // The row offsets serve directly as text positions here. The byte ranges stay empty, so
    // TextOffsetForSource and VisibleFilteredOffsets find nothing for such a text.
    const LogRowSequence rows = LogLevelFilter::EditorRows(text, 0, std::stop_token());
    while (const std::optional<LogRow> row = rows()) {
        m_lineStarts.push_back(int(row->StartOffset.Value));
        m_lineLevels.push_back(LogLevels::Classify(row->Text));
    }
    update();
}

std::optional<int> LogLevelBands::TextOffsetForSource(std::int64_t offset) const
{
    for (std::size_t i = 0; i < m_lineRanges.size(); ++i)
        if (m_lineRanges[i].first == offset)
            return i < m_lineStarts.size() ? std::optional<int>(m_lineStarts[i]) : std::nullopt;
    return std::nullopt;
}

std::size_t LogLevelBands::LineIndexAt(int position) const
{
    // A display line that wraps inside a log line belongs to that log line.
    const auto found = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), position);
    // With starts 0, 5 and 12, position 7 finds 12 as the first later start and steps back to
    // index 1. An empty list also gives 0, so callers must rule that out before they index with
    // the result.
    return found == m_lineStarts.begin() ? 0 : std::size_t(found - m_lineStarts.begin()) - 1;
}

std::optional<std::pair<std::int64_t, std::int64_t>> LogLevelBands::VisibleFilteredOffsets(
    const TextEdit::ScrollViewer& viewer) const
{
    if (m_lineRanges.empty() || !m_target || !(viewer.Viewport().height() > 0) || viewer.ContentPresenter() == nullptr)
        return std::nullopt;
    const double height = viewer.Viewport().height();
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (const DisplayLine& line : VisibleDisplayLines(*m_target)) {
        if (line.Top >= height)
            break;
        if (line.Top + line.Height <= 0)
            continue;
        const std::size_t index = LineIndexAt(line.Position);
        if (!first)
            first = index;
        last = index;
    }
    // The range check matters because the index comes from the line starts, while the ranges are a
    // separate list.
    if (!first || last < *first || last >= m_lineRanges.size())
        return std::nullopt;
    return std::make_pair(m_lineRanges[*first].first, m_lineRanges[last].second);
}

void LogLevelBands::Render(QPainter& painter)
{
    m_painted.clear();
    if (m_lineStarts.empty() || !m_target)
        return;
    TextEdit::TextView* view = m_target->TextView();
    if (view == nullptr)
        return;
    // The view and this widget are placed separately, so the view's top is brought into this
    // widget's coordinates through the screen.
    const double origin = mapFromGlobal(view->mapToGlobal(QPoint(0, 0))).y();
    const double w = width();
    const double h = height();
    for (const DisplayLine& line : VisibleDisplayLines(*m_target)) {
        const double y = origin + line.Top;
        if (y >= h)
            break;
        if (y + line.Height <= 0)
            continue;
        const LogLevel level = m_lineLevels[LineIndexAt(line.Position)];
        if (level == LogLevel::Other)
            continue;
        const QColor colour = LogLevelColor(level);
        QColor faint = colour;
        // The theme colour's own transparency is kept: an opaque colour becomes 0.16, a
        // half-transparent one 0.08. The bar is filled afterwards at full strength, over the band.
        faint.setAlphaF(float(colour.alphaF() * BandOpacity));
        const QRectF band(0, y, w, line.Height);
        painter.fillRect(band, faint);
        painter.fillRect(QRectF(0, y, BarWidth, line.Height), colour);
        m_painted.push_back({band, level});
    }
}

void LogLevelBands::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter);
}

} // namespace Velkaris::Demo::Logs
