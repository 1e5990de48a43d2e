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
    std::size_t kept = rects.size();
    const std::size_t added = kept;
    TextEdit::BackgroundGeometryBuilder::AppendRectsFromVisualSegment(view, line, startColumn, endColumn, rects);
    for (std::size_t i = added; i < rects.size(); ++i) {
        const QRectF& rect = rects[i];
        const QRectF snapped(QPointF(std::round(rect.left()), std::round(rect.top())),
                             QPointF(std::round(rect.right()), std::round(rect.bottom())));
        // A one-pixel outline drawn without antialiasing covers one more pixel right and down.
        if (snapped.width() >= 1 && snapped.height() >= 1)
            rects[kept++] = snapped.adjusted(0, 0, -1, -1);
    }
    rects.resize(kept);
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

// Crisp rectangles with a one-device-pixel outline. Opaque colours take two plain fills (the
// outer rectangle in the outline colour, then its inside), which the rasteriser does far
// faster than stroking thousands of small outlines; the pixels are the same at whole-number
// scales.
void PaintOutlinedRects(QPainter& painter, const std::vector<QRectF>& rects, std::vector<QRectF>& inner,
                        const QColor& fill, const QColor& outline)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // At a fractional scale the rasteriser places a cosmetic outline differently from a fill.
    if (fill.alpha() == 255 && outline.alpha() == 255 && ratio >= 1 && ratio == std::floor(ratio)) {
        const double pixel = 1.0 / ratio;
        inner.clear();
        inner.reserve(rects.size());
        for (const QRectF& rect : rects)
            inner.emplace_back(rect.adjusted(0, 0, pixel, pixel)); // outline included
        painter.setPen(Qt::NoPen);
        painter.setBrush(outline);
        painter.drawRects(inner.data(), int(inner.size()));
        std::size_t kept = 0;
        for (const QRectF& outer : inner)
            if (outer.width() > 2 * pixel && outer.height() > 2 * pixel)
                inner[kept++] = outer.adjusted(pixel, pixel, -pixel, -pixel);
        inner.resize(kept);
        painter.setBrush(fill);
        painter.drawRects(inner.data(), int(inner.size()));
    } else {
        painter.setPen(QPen(outline, 0)); // cosmetic: one device pixel
        painter.setBrush(fill);
        painter.drawRects(rects.data(), int(rects.size()));
    }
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
        if (!m_rects.empty())
            PaintOutlinedRects(painter, m_rects, m_inner, theme.Match.Color(), theme.MatchMarker.Color());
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
