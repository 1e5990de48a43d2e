#include "editor/SearchHighlights.h"

#include "platform/Errors.h"
#include "textedit/BackgroundGeometryBuilder.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"

#include <QPainter>

#include <chrono>
#include <cmath>

namespace Velkaris::Demo::Editor {

const QString SearchHighlights::CurrentClass = QStringLiteral("search-current");

namespace {

double MatchingMilliseconds()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The rectangles of document range [start, end) over one visual line, on whole pixels.
void AddRange(std::vector<QRectF>& rects, TextEdit::TextView& view, const TextEdit::VisualLine& line, int start, int end)
{
    const int lineStart = line.StartOffset();
    const int startColumn = line.GetVisualColumn(start - lineStart);
    const int endColumn = line.GetVisualColumn(end - lineStart);
    for (const QRectF& rect : TextEdit::BackgroundGeometryBuilder::GetRectsFromVisualSegment(view, line, startColumn, endColumn)) {
        const QRectF snapped(QPointF(std::round(rect.left()), std::round(rect.top())),
                             QPointF(std::round(rect.right()), std::round(rect.bottom())));
        // A one-pixel outline drawn without antialiasing covers one more pixel right and down.
        if (snapped.width() >= 1 && snapped.height() >= 1)
            rects.push_back(snapped.adjusted(0, 0, -1, -1));
    }
}

void Paint(QPainter& painter, const QPainterPath& path, const LiveBrush& fill, const LivePen& outline)
{
    if (path.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(fill.Color());
    painter.setPen(outline.ToPen());
    painter.drawPath(path);
    painter.restore();
}

} // namespace

SearchHighlights::SearchHighlights(TextEdit::TextEditor& editor) : m_editor(&editor), m_clock(MatchingMilliseconds)
{
    m_selectionChanged = editor.TextArea()->SelectionChanged().Add([this] { UpdateCurrentSelection(); });
}

SearchHighlights::~SearchHighlights() = default;

void SearchHighlights::UpdateCurrentSelection()
{
    if (!m_editor)
        return;
    TextEdit::TextArea& area = *m_editor->TextArea();
    bool current = false;
    if (m_current && m_current->Length > 0) {
        const auto segment = area.Selection()->SurroundingSegment();
        current = segment && segment->StartOffset == m_current->Index && segment->Length() == m_current->Length;
    }
    // SetStyleClass re-polishes the area only when the class actually changes.
    area.SetStyleClass(CurrentClass, current);
}

std::vector<TextEdit::DocumentLine> SearchHighlights::VisibleDocumentLines(TextEdit::TextView& view,
                                                                           TextEdit::TextDocument& document)
{
    std::vector<TextEdit::DocumentLine> lines;
    for (const auto& visual : view.VisualLines()) {
        lines.push_back(visual->FirstDocumentLine());
        if (visual->LastDocumentLine().LineNumber() == visual->FirstDocumentLine().LineNumber())
            continue;
        int lastNumber = visual->FirstDocumentLine().LineNumber();
        for (const TextEdit::VisualLineElement& element : visual->Elements()) {
            const int offset = visual->StartOffset() + element.RelativeTextOffset;
            if (offset > document.TextLength())
                break;
            TextEdit::DocumentLine line = document.GetLineByOffset(offset);
            if (line.LineNumber() > lastNumber) {
                lastNumber = line.LineNumber();
                lines.push_back(std::move(line));
            }
        }
    }
    return lines;
}

void SearchHighlights::Collect(TextEdit::TextView& view, TextEdit::TextDocument& document)
{
    const double started = m_clock();
    const double frameBudget = std::chrono::duration<double, std::milli>(FrameBudget).count();
    const auto spent = [&] { return m_clock() - started > frameBudget; };
    const TextMatcher matcher(SearchOptions{QStringLiteral("."), true, true, false}, m_expression, true);
    QString text;
    for (const TextEdit::DocumentLine& line : VisibleDocumentLines(view, document)) {
        if (line.Length() > MaxLineLength)
            continue;
        text = document.GetText(line.Offset(), line.Length());
        ++m_frame.Lines;
        TextMatcher::Matches matches = matcher.EnumerateMatches(Utf16View(text));
        matches.SetAttemptBudget(AttemptBudget);
        try {
            while (matches.MoveNext()) {
                const TextMatch match = matches.Current();
                if (match.Length > 0)
                    m_frame.Painted.push_back({line.Offset() + match.Index, match.Length});
                if (++m_frame.Counted >= MaxMatches || spent()) {
                    m_frame.Stopped = true;
                    return;
                }
            }
        } catch (const Platform::Error&) {
            // An attempt that ran out of its budget (or could not run) ends this frame's
            // matching; what was found is still painted.
            m_frame.Stopped = true;
            return;
        }
        if (spent()) {
            m_frame.Stopped = true;
            return;
        }
    }
}

void SearchHighlights::Draw(TextEdit::TextView& view, QPainter& painter)
{
    m_frame.Counted = 0;
    m_frame.Lines = 0;
    m_frame.Painted.clear();
    m_frame.Stopped = false;
    TextEdit::TextDocument* document = view.Document();
    if (!view.VisualLinesValid() || !m_editor || !document)
        return;
    FocusTheme::ThemeState& theme = FocusTheme::State();
    if (m_expression && !m_currentOnly) {
        Collect(view, *document);
        // The painted matches are in line order, and so are the visual lines.
        const auto& visuals = view.VisualLines();
        std::size_t v = 0;
        m_rects.clear();
        for (const TextMatch& match : m_frame.Painted) {
            while (v < visuals.size()
                   && visuals[v]->LastDocumentLine().Offset() + visuals[v]->LastDocumentLine().TotalLength() <= match.Index)
                ++v;
            if (v == visuals.size())
                break;
            AddRange(m_rects, view, *visuals[v], match.Index, match.Index + match.Length);
        }
        // Thousands of matches are drawn as one batch of crisp rectangles: an outlined path
        // with rounded corners for each costs the rasteriser far more than a frame.
        if (!m_rects.empty()) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, false);
            QPen outline(theme.MatchMarker.Color(), 0); // cosmetic: one device pixel
            painter.setPen(outline);
            painter.setBrush(theme.Match.Color());
            painter.drawRects(m_rects.data(), int(m_rects.size()));
            painter.restore();
        }
    }
    if (m_current && m_current->Length > 0 && m_current->Index >= 0
        && m_current->Index + m_current->Length <= document->TextLength()) {
        TextEdit::BackgroundGeometryBuilder builder;
        builder.SetCornerRadius(2);
        builder.AddSegment(view, TextEdit::TextSegment(m_current->Index, m_current->Length));
        Paint(painter, builder.CreateGeometry(), theme.CurrentMatch, theme.CurrentMatchMarkerPen);
    }
}

} // namespace Velkaris::Demo::Editor
