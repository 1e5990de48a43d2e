#include "textedit/TextView.h"

#include "textedit/SameFont.h"
#include "textedit/document/DocumentChange.h"
#include "textedit/document/TextDocument.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include <cmath>

namespace Velkaris::TextEdit {

namespace {

// The layers every view starts with; each draws the background renderers of its layer.
class BuiltInLayer final : public Layer
{
public:
    BuiltInLayer(TextView& view, KnownLayer kind) : Layer(view), m_kind(kind) {}

    void Render(QPainter& painter) override
    {
        View().DrawBackgroundRenderers(painter, m_kind);
        if (m_kind == KnownLayer::Text)
            View().DrawText(painter, painter.clipBoundingRect().isEmpty() ? QRectF(View().rect()) : painter.clipBoundingRect());
        // The selection and the caret are drawn by the layers that replace these.
    }

private:
    KnownLayer m_kind;
};

constexpr int kExtraLineCache = 16;

} // namespace

// ---- Layer ----

Layer::~Layer() = default;

void Layer::InvalidateVisual()
{
    m_view->update();
}

void Layer::InvalidateRect(const QRectF& rect)
{
    if (!rect.isEmpty())
        m_view->update(rect.toAlignedRect().adjusted(-1, -1, 1, 1));
}

// ---- DocumentColorizingTransformer ----

void DocumentColorizingTransformer::Transform(TextView& view, VisualLine& line)
{
    m_view = &view;
    m_line = &line;
    struct Reset
    {
        DocumentColorizingTransformer* self;
        ~Reset() { self->m_view = nullptr, self->m_line = nullptr; }
    } reset{this};
    std::optional<DocumentLine> current = line.FirstDocumentLine();
    const int last = line.LastDocumentLine().LineNumber();
    while (current && current->LineNumber() <= last) {
        ColorizeLine(*current);
        current = current->NextLine();
    }
}

void DocumentColorizingTransformer::ChangeLinePart(int startOffset, int endOffset, const std::function<void(VisualLineElement&)>& action)
{
    if (!m_line)
        return;
    m_line->ChangeElements(startOffset - m_line->StartOffset(), endOffset - m_line->StartOffset(), action);
}

// ---- TextView ----

// Links a document to the views showing it, so that a document destroyed first detaches
// them (it lives in the document's attachments, which are released before its events).
struct TextView::DocumentLink
{
    std::vector<TextView*> Views;

    ~DocumentLink()
    {
        const auto views = Views;
        for (TextView* view : views) {
            // The views outlive their document here and are whole: they hear that it went.
            view->DetachDocument();
            view->m_heights.Reset(1, view->m_parameters.LineHeight);
            view->InvalidateVisualLines(true);
            view->m_documentChanged.Raise();
        }
    }
};

QFont TextView::DefaultTextFont()
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    return font;
}

TextView::TextView(QWidget* parent, std::optional<QFont> font) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    m_font = font ? std::move(*font) : DefaultTextFont();
    m_foreground = QBrush(Qt::black);
    m_background = QBrush(Qt::white);
    UpdateFontMetrics();
    m_heights.Reset(1, m_parameters.LineHeight);
    for (KnownLayer kind : {KnownLayer::Background, KnownLayer::Selection, KnownLayer::Text, KnownLayer::Caret}) {
        auto layer = std::make_shared<BuiltInLayer>(*this, kind);
        layer->m_known = kind;
        layer->m_attached = true;
        m_layers.push_back(std::move(layer));
    }
    m_ownConnections += m_backgroundRenderers.Changed().Add([this] { update(); });
    m_lineTransformers.SetHooks([this](IVisualLineTransformer& t) { t.OnAddToTextView(*this); },
        [this](IVisualLineTransformer& t) { t.OnRemoveFromTextView(*this); });
    m_ownConnections += m_lineTransformers.Changed().Add([this] { Redraw(); });
}

// Quiet on purpose: the widgets around the view (its text area, the margins) are already
// being destroyed, so nothing may be told that the document went.
TextView::~TextView()
{
    m_ownConnections.Clear();
    for (const auto& transformer : m_lineTransformers)
        transformer->OnRemoveFromTextView(*this); // drops the services they registered
    DetachDocument();
    m_services.Clear();
}

void TextView::DetachDocument()
{
    m_documentConnections.Clear();
    if (const auto link = m_link.lock())
        std::erase(link->Views, this);
    m_link.reset();
    m_document = nullptr;
}

void TextView::SetDocument(TextDocument* document)
{
    if (document == m_document)
        return;
    if (document)
        document->VerifyAccess(); // before anything changes: a foreign document is refused whole
    DetachDocument();
    m_document = document;
    if (m_document) {
        m_documentConnections += m_document->Changed().Add([this](const DocumentChangeEventArgs& change) { OnDocumentChanged(change); });
        m_documentConnections += m_document->TextChanged().Add([this] { m_documentTextChanged.Raise(); });
        const auto link = m_document->Attachments().GetOrAddService<DocumentLink>([] { return std::make_shared<DocumentLink>(); });
        link->Views.push_back(this);
        m_link = link;
    }
    m_maxLineWidth = 0;
    ResetHeights();
    m_scrollOffset = {};
    InvalidateVisualLines(true);
    m_documentChanged.Raise();
    m_scrollOffsetChanged.Raise();
}

void TextView::OnDocumentChanged(const DocumentChangeEventArgs& change)
{
    const int removedBreaks = change.RemovedText.LineCount() - 1;
    const int insertedBreaks = change.InsertedText.LineCount() - 1;
    const int firstLine = m_document->GetLineByOffset(change.Offset).LineNumber();
    if (m_heights.LineCount() != m_document->LineCount() - insertedBreaks + removedBreaks)
        ResetHeights(); // out of step (should not happen): start over
    else
        m_heights.ReplaceLines(firstLine, removedBreaks + 1, insertedBreaks + 1);
    if (const auto folds = GetService<ICollapsedTextSource>()) // folding: lines moved
        folds->UpdateCollapsedLines(*this, false);
    // Lines wholly before the change keep their offsets and layout; the rest is rebuilt.
    auto unaffected = [&](const std::shared_ptr<VisualLine>& line) {
        const DocumentLine& last = line->LastDocumentLine();
        const int end = last.Offset() + last.TotalLength();
        return end < change.Offset || (end == change.Offset && last.DelimiterLength() > 0);
    };
    m_rowStarts.clear();
    std::erase_if(m_visualLines, [&](const auto& line) {
        if (unaffected(line))
            return false;
        // Moved lines usually keep their text: their layouts serve again.
        m_recycler.Keep(*line);
        return true;
    });
    std::erase_if(m_extraLines, [&](const auto& line) { return !unaffected(line); });
    InvalidateVisualLines(false);
}

void TextView::SetTextFont(const QFont& font)
{
    if (SameFont(font, m_font))
        return;
    m_font = font;
    UpdateFontMetrics();
    m_maxLineWidth = 0;
    ResetHeightsWhenShown();
    InvalidateVisualLines(true);
}

void TextView::UpdateFontMetrics()
{
    const QFontMetricsF metrics(m_font);
    m_parameters.Font = m_font;
    m_parameters.FixedPitch = QFontInfo(m_font).fixedPitch();
    m_parameters.Ascent = metrics.ascent();
    m_parameters.Descent = metrics.descent();
    m_parameters.LineHeight = std::max(1.0, std::ceil(metrics.height()));
    m_parameters.WideSpaceWidth = std::max({1.0, metrics.horizontalAdvance(QChar(u' ')), metrics.horizontalAdvance(QChar(u'x'))});
    m_parameters.TabWidth = m_indentationSize * m_parameters.WideSpaceWidth;
}

void TextView::SetWordWrap(bool wrap)
{
    if (wrap == m_wordWrap)
        return;
    m_wordWrap = wrap;
    m_maxLineWidth = 0;
    ResetHeightsWhenShown();
    InvalidateVisualLines(true);
}

void TextView::SetIndentationSize(int columns)
{
    columns = std::max(1, columns);
    if (columns == m_indentationSize)
        return;
    m_indentationSize = columns;
    UpdateFontMetrics();
    ResetHeights();
    InvalidateVisualLines(true);
}

void TextView::SetForeground(const QBrush& brush)
{
    m_foreground = brush;
    update();
}

void TextView::SetBackground(const QBrush& brush)
{
    m_background = brush;
    update();
}

void TextView::SetLongLineThresholds(int wrapped, int unwrapped)
{
    m_parameters.LongLineThreshold = std::max(1, wrapped);
    m_parameters.UnwrappedLongLineThreshold = std::max(1, unwrapped);
    ResetHeights();
    InvalidateVisualLines(true);
}

double TextView::RenderScaling() const
{
    return devicePixelRatioF();
}

void TextView::SetDeferHiddenHeights(bool defer)
{
    m_deferHiddenHeights = defer;
    if (!defer && m_heightsStale)
        ResetHeightsKeepingTopLine();
}

// With deferral on, a hidden view re-estimates its heights when it is next laid out: a font
// or wrap change over many hidden views of a long document then costs each of them nothing
// until shown.
void TextView::ResetHeightsWhenShown()
{
    if (!m_deferHiddenHeights || isVisible() || !m_document) {
        ResetHeightsKeepingTopLine();
        return;
    }
    m_heightsStale = true;
}

void TextView::ResetHeights()
{
    m_heightsStale = false;
    m_heights.Reset(m_document ? m_document->LineCount() : 1, m_parameters.LineHeight);
    m_layoutWidth = width();
    m_measureValid = false;
    if (const auto folds = m_document ? GetService<ICollapsedTextSource>() : nullptr) // folding
        folds->UpdateCollapsedLines(*this, true);
}

// Re-estimates every height (a new font, wrap mode or wrap width) and keeps the line at
// the top of the viewport there, so the reader does not lose their place.
void TextView::ResetHeightsKeepingTopLine()
{
    const int topLine = m_heights.GetLineByVisualTop(VerticalOffset());
    const double before = m_heights.GetVisualTop(topLine);
    const double rowsInto = std::floor((VerticalOffset() - before) / std::max(1.0, m_parameters.LineHeight));
    const bool keep = m_heights.LineCount() > 0 && VerticalOffset() > 0;
    ResetHeights();
    if (!keep)
        return;
    const int line = std::clamp(topLine, 1, m_heights.LineCount());
    const double y = m_heights.GetVisualTop(line) + (m_wordWrap ? 0.0 : std::max(0.0, rowsInto) * m_parameters.LineHeight);
    if (y != VerticalOffset()) {
        m_scrollOffset.setY(y);
        m_scrollOffsetChanged.Raise();
    }
}

void TextView::InvalidateVisualLines(bool dropLines)
{
    if (dropLines) {
        for (const auto& line : m_visualLines)
            m_recycler.Keep(*line);
        m_visualLines.clear();
        m_extraLines.clear();
        m_rowStarts.clear();
    }
    m_visualLinesValid = false;
    update();
}

void TextView::Redraw()
{
    InvalidateVisualLines(true);
}

void TextView::InvalidateLayer(KnownLayer layer)
{
    for (const auto& candidate : m_layers) {
        if (candidate->m_known == layer) {
            candidate->Invalidate();
            return;
        }
    }
}

VisualLineLayoutParameters TextView::CurrentParameters() const
{
    VisualLineLayoutParameters parameters = m_parameters;
    parameters.WrapWidth = m_wordWrap ? std::max(parameters.WideSpaceWidth, static_cast<double>(width())) : 0.0;
    return parameters;
}

std::shared_ptr<VisualLine> TextView::BuildVisualLine(int lineNumber, int windowStart, int windowEnd)
{
    const DocumentLine documentLine = m_document->GetLineByNumber(lineNumber);
    // A snapshot shares the document's storage; the line reads from it without a copy.
    const std::vector<CollapsedText> folds = CollapsedTextFrom(documentLine);
    const VisualLineLayoutParameters parameters = CurrentParameters();
    const RowStarts rows = m_wordWrap && folds.empty() && parameters.IsChunked(documentLine.Length()) ? RowStartsFor(documentLine) : nullptr;
    auto line = folds.empty()
        ? std::make_shared<VisualLine>(m_document->CreateSnapshot(), documentLine, parameters, windowStart, windowEnd, rows)
        : std::make_shared<VisualLine>(m_document->CreateSnapshot(), documentLine, folds, CurrentParameters());
    for (const auto& transformer : m_lineTransformers)
        transformer->Transform(*this, *line);
    line->Layout(&m_recycler);
    ++m_visualLinesBuilt;
    if (m_heights.GetHeight(lineNumber) != line->Height())
        m_heights.SetHeight(lineNumber, line->Height());
    line->SetVisualTop(m_heights.GetVisualTop(lineNumber));
    return line;
}

// Folding: follows collapsed sections from the line to the end of the line where the last
// one ends. A chunked (very long) first line shows no placeholders.
std::vector<CollapsedText> TextView::CollapsedTextFrom(const DocumentLine& line) const
{
    std::vector<CollapsedText> folds;
    const auto source = GetService<ICollapsedTextSource>();
    if (!source || CurrentParameters().IsChunked(line.Length()))
        return folds;
    int position = line.Offset();
    int lineEnd = line.EndOffset();
    while (auto fold = source->GetNextCollapsed(*this, position, lineEnd)) {
        if (fold->EndOffset <= position || fold->EndOffset > m_document->TextLength())
            break;
        position = fold->EndOffset;
        folds.push_back(std::move(*fold));
        lineEnd = m_document->GetLineByOffset(position).EndOffset();
    }
    return folds;
}

// Folding: a collapsed line belongs to the visual line of the section that hides it.
int TextView::VisualLineStartOf(int lineNumber) const
{
    const auto source = GetService<ICollapsedTextSource>();
    while (source && lineNumber > 1 && m_heights.GetIsCollapsed(lineNumber)) {
        const int start = source->GetCollapsedStart(*this, m_document->GetLineByNumber(lineNumber).Offset());
        if (start < 0)
            break;
        const int startLine = m_document->GetLineByOffset(start).LineNumber();
        if (startLine >= lineNumber)
            break;
        lineNumber = startLine;
    }
    return lineNumber;
}

// The columns of a long line near the viewport, a page either side.
std::pair<int, int> TextView::WindowFor(const DocumentLine& line, double lineTop)
{
    const int length = line.Length();
    if (!CurrentParameters().IsChunked(length))
        return {0, length};
    const double page = std::max(1, height());
    if (m_wordWrap) {
        const RowStarts rows = RowStartsFor(line);
        const int lastRow = static_cast<int>(rows->size()) - 2;
        const double lineHeight = std::max(1.0, m_parameters.LineHeight);
        const double first = std::floor((VerticalOffset() - page - lineTop) / lineHeight);
        const double last = std::ceil((VerticalOffset() + 2 * page - lineTop) / lineHeight);
        const int firstRow = static_cast<int>(std::clamp(first, 0.0, static_cast<double>(std::max(0, lastRow))));
        const int endRow = static_cast<int>(std::clamp(last, 0.0, static_cast<double>(lastRow + 1)));
        return {(*rows)[static_cast<std::size_t>(firstRow)], (*rows)[static_cast<std::size_t>(std::max(firstRow, endRow))]};
    }
    const double wide = m_parameters.WideSpaceWidth;
    const double pageWidth = std::max(1, width());
    const double start = std::floor((HorizontalOffset() - pageWidth) / wide);
    const double end = std::ceil((HorizontalOffset() + 2 * pageWidth) / wide);
    return {static_cast<int>(std::clamp(start, 0.0, static_cast<double>(length))),
        static_cast<int>(std::clamp(end, 0.0, static_cast<double>(length)))};
}

RowStarts TextView::RowStartsFor(const DocumentLine& line)
{
    const int number = line.LineNumber();
    for (const auto& [cached, rows] : m_rowStarts)
        if (cached == number)
            return rows;
    RowStarts rows = WrappedRowStarts(m_document->CreateSnapshot(), line.Offset(), line.Length(), CurrentParameters());
    if (m_rowStarts.size() >= 8)
        m_rowStarts.erase(m_rowStarts.begin());
    m_rowStarts.emplace_back(number, rows);
    return rows;
}

void TextView::DropWrappingOfOtherWidth()
{
    if (!m_wordWrap || m_layoutWidth == width())
        return;
    ResetHeightsKeepingTopLine(); // every wrapped height is stale at a new width
    m_visualLines.clear();
    m_extraLines.clear();
    m_rowStarts.clear();
}

void TextView::EnsureVisualLines()
{
    if (m_visualLinesValid)
        return;
    if (m_heightsStale)
        ResetHeightsKeepingTopLine();
    // The heights and rows are the current width's before the overflow is judged on them, and
    // again if a scroll bar that appeared for it changed that width.
    DropWrappingOfOtherWidth();
    if (PublishEstimatedOverflow()) {
        if (m_visualLinesValid)
            return; // laid out by a listener, at the width the new scroll bar left
        DropWrappingOfOtherWidth();
    }
    m_layoutWidth = width();
    std::vector<std::shared_ptr<VisualLine>> previous = std::move(m_visualLines);
    m_visualLines.clear();
    if (m_document) {
        const double top = VerticalOffset();
        const double bottom = top + std::max(1, height());
        const int lineCount = m_document->LineCount();
        int number = m_heights.GetLineByVisualTop(top);
        double y = m_heights.GetVisualTop(number);
        std::size_t reuse = 0;
        while (number <= lineCount && y < bottom) {
            if (m_heights.GetIsCollapsed(number)) {
                ++number;
                continue;
            }
            const DocumentLine documentLine = m_document->GetLineByNumber(number);
            const auto [windowStart, windowEnd] = WindowFor(documentLine, y);
            std::shared_ptr<VisualLine> line;
            while (reuse < previous.size() && previous[reuse]->FirstDocumentLine().LineNumber() < number)
                ++reuse;
            if (reuse < previous.size() && previous[reuse]->FirstDocumentLine().LineNumber() == number
                && previous[reuse]->CoversWindow(windowStart, windowEnd)) {
                line = previous[reuse];
                line->SetVisualTop(y);
            } else {
                line = BuildVisualLine(number, windowStart, windowEnd);
            }
            m_visualLines.push_back(line);
            if (!m_wordWrap)
                m_maxLineWidth = std::max(m_maxLineWidth, line->Width());
            y += line->Height();
            number = line->LastDocumentLine().LineNumber() + 1;
        }
    }
    m_recycler.Clear();
    m_visualLinesValid = true;
    m_measureValid = true;
    UpdateScrollInfo();
    m_visualLinesChanged.Raise();
}

std::shared_ptr<VisualLine> TextView::GetVisualLine(int documentLineNumber) const
{
    for (const auto& line : m_visualLines) {
        if (documentLineNumber >= line->FirstDocumentLine().LineNumber() && documentLineNumber <= line->LastDocumentLine().LineNumber())
            return line;
    }
    return nullptr;
}

std::shared_ptr<VisualLine> TextView::GetOrConstructVisualLine(int documentLineNumber)
{
    if (!m_document)
        return nullptr;
    if (auto line = GetVisualLine(documentLineNumber))
        return line;
    documentLineNumber = VisualLineStartOf(std::clamp(documentLineNumber, 1, m_document->LineCount())); // folding
    if (auto line = GetVisualLine(documentLineNumber))
        return line;
    for (const auto& line : m_extraLines) {
        if (line->FirstDocumentLine().LineNumber() == documentLineNumber) {
            line->SetVisualTop(m_heights.GetVisualTop(documentLineNumber));
            return line;
        }
    }
    const double before = m_heights.GetHeight(documentLineNumber);
    auto line = BuildVisualLine(documentLineNumber, 0, 1);
    if (m_extraLines.size() >= kExtraLineCache)
        m_extraLines.erase(m_extraLines.begin());
    m_extraLines.push_back(line);
    // A line measured off screen counts for the extent at once: scrolling to it (the
    // caret brought into view) must not be clamped by the width known before.
    const bool wider = !m_wordWrap && line->Width() > m_maxLineWidth;
    if (wider)
        m_maxLineWidth = line->Width();
    if (before != line->Height()) {
        // The tops of the lines below moved.
        for (const auto& visible : m_visualLines)
            visible->SetVisualTop(m_heights.GetVisualTop(visible->FirstDocumentLine().LineNumber()));
        update();
    }
    if (wider || before != line->Height())
        UpdateScrollInfo();
    return line;
}

double TextView::DocumentHeight() const
{
    return m_heights.TotalHeight();
}

double TextView::GetVisualTopByDocumentLine(int lineNumber) const
{
    return m_heights.GetVisualTop(std::clamp(lineNumber, 1, m_heights.LineCount()));
}

int TextView::GetDocumentLineByVisualTop(double visualTop) const
{
    return m_heights.GetLineByVisualTop(visualTop);
}

void TextView::SetScrollOffset(QPointF offset)
{
    if (offset == m_scrollOffset)
        return;
    m_scrollOffset = offset;
    InvalidateVisualLines(false);
    m_scrollOffsetChanged.Raise();
}

ScrollInfo TextView::CurrentScrollInfo() const
{
    return m_scrollInfo;
}

// Wrapped text at the top that is already known to be taller than the view before its lines
// are laid out, where the extent published last was not: that is published first. A scroll
// bar that appears for it takes its room now, and the lines are laid out once, at the width
// it leaves, instead of once at the old width and again at the new one. What is known: the
// heights so far (estimates for lines not measured yet), and the rows of the long lines at
// the top, which are counted before any of them is laid out. Measuring only makes lines
// taller (a line is never shorter than the default height), so the bar stays; and at the
// top no offset can be out of range.
bool TextView::PublishEstimatedOverflow()
{
    if (!m_wordWrap || !m_document || VerticalOffset() > 0)
        return false;
    if (m_scrollInfo.Extent.height() > m_scrollInfo.Viewport.height())
        return false;
    const double view = height();
    if (DocumentHeight() <= view) {
        const VisualLineLayoutParameters parameters = CurrentParameters();
        const int lineCount = m_document->LineCount();
        double y = 0;
        for (int number = 1; number <= lineCount && y <= view; ++number) {
            if (m_heights.GetIsCollapsed(number))
                continue;
            const DocumentLine line = m_document->GetLineByNumber(number);
            if (parameters.IsChunked(line.Length())) {
                const double rows = double(RowStartsFor(line)->size() - 1) * m_parameters.LineHeight;
                if (rows > m_heights.GetHeight(number))
                    m_heights.SetHeight(number, rows);
            }
            y += m_heights.GetHeight(number);
        }
    }
    if (DocumentHeight() <= view)
        return false;
    UpdateScrollInfo();
    return true;
}

void TextView::UpdateScrollInfo()
{
    ScrollInfo info;
    info.Viewport = QSizeF(width(), height());
    const double extentWidth = m_wordWrap ? width() : std::ceil(m_maxLineWidth + m_parameters.WideSpaceWidth);
    info.Extent = QSizeF(extentWidth, DocumentHeight());
    if (info == m_scrollInfo)
        return;
    m_scrollInfo = info;
    m_scrollInfoChanged.Raise();
}

std::optional<TextViewPosition> TextView::PositionAt(QPointF visualPosition, bool floor)
{
    EnsureVisualLines();
    if (!m_document || m_visualLines.empty())
        return std::nullopt;
    std::shared_ptr<VisualLine> line;
    for (const auto& candidate : m_visualLines) {
        if (visualPosition.y() < candidate->VisualTop() + candidate->Height()) {
            line = candidate;
            break;
        }
    }
    if (!line) {
        // Below the last line: only when it is the document's last line.
        if (m_visualLines.back()->LastDocumentLine().LineNumber() != m_document->LineCount())
            return std::nullopt;
        line = m_visualLines.back();
        visualPosition.setY(line->VisualTop() + line->Height() - 1);
    }
    const int column = floor ? line->GetVisualColumnFloor(visualPosition, false) : line->GetVisualColumn(visualPosition, false);
    const TextLine row = line->GetTextLineByRelativeY(visualPosition.y() - line->VisualTop());
    const int offset = line->StartOffset() + line->GetRelativeOffset(column);
    const DocumentLine documentLine = m_document->GetLineByOffset(std::clamp(offset, 0, m_document->TextLength()));
    TextViewPosition position;
    position.Line = documentLine.LineNumber();
    position.Column = offset - documentLine.Offset() + 1;
    position.VisualColumn = column;
    position.IsAtEndOfLine = !row.IsLast && column == row.EndColumn();
    return position;
}

std::optional<TextViewPosition> TextView::GetPosition(QPointF visualPosition)
{
    return PositionAt(visualPosition, false);
}

std::optional<TextViewPosition> TextView::GetPositionFloor(QPointF visualPosition)
{
    return PositionAt(visualPosition, true);
}

QPointF TextView::GetVisualPosition(const TextViewPosition& position, VisualYPosition yPosition)
{
    EnsureVisualLines();
    if (!m_document)
        return {};
    const int lineNumber = std::clamp(position.Line, 1, m_document->LineCount());
    const auto line = GetOrConstructVisualLine(lineNumber);
    const DocumentLine documentLine = m_document->GetLineByNumber(lineNumber);
    const int offset = documentLine.Offset() + std::clamp(position.Column - 1, 0, documentLine.Length());
    int column = line->GetVisualColumn(offset - line->StartOffset());
    if (position.VisualColumn >= 0)
        column = line->ValidateVisualColumn(offset, position.VisualColumn, true);
    const TextLine row = line->GetTextLine(column, position.IsAtEndOfLine);
    return {line->GetTextLineVisualXPosition(row, column), line->GetTextLineVisualYPosition(row, yPosition)};
}

void TextView::InsertLayer(std::shared_ptr<Layer> layer, KnownLayer reference, LayerInsertionPosition position)
{
    if (!layer)
        throw std::invalid_argument("TextView::InsertLayer: null layer");
    if (&layer->View() != this)
        throw std::invalid_argument("TextView::InsertLayer: the layer belongs to another view");
    RemoveLayer(layer.get());
    const std::shared_ptr<Layer> inserted = layer;
    std::shared_ptr<Layer> replaced;
    auto it = std::find_if(m_layers.begin(), m_layers.end(), [&](const auto& x) { return x->m_known == reference; });
    if (it == m_layers.end()) {
        // The known layer was removed before: a replacement takes up its role on top.
        if (position == LayerInsertionPosition::Replace)
            layer->m_known = reference;
        m_layers.push_back(std::move(layer));
    } else if (position == LayerInsertionPosition::Replace) {
        layer->m_known = reference;
        (*it)->m_known.reset();
        replaced = std::exchange(*it, std::move(layer));
    } else {
        m_layers.insert(position == LayerInsertionPosition::Above ? it + 1 : it, std::move(layer));
    }
    update();
    if (replaced) {
        replaced->m_attached = false;
        replaced->OnAttachedChanged();
    }
    inserted->m_attached = true;
    inserted->OnAttachedChanged();
}

bool TextView::RemoveLayer(const Layer* layer)
{
    const auto it = std::find_if(m_layers.begin(), m_layers.end(), [&](const auto& x) { return x.get() == layer; });
    if (it == m_layers.end())
        return false;
    const std::shared_ptr<Layer> removed = *it;
    m_layers.erase(it);
    update();
    removed->m_attached = false;
    removed->OnAttachedChanged();
    return true;
}

void TextView::DrawBackgroundRenderers(QPainter& painter, KnownLayer layer)
{
    for (const auto& renderer : m_backgroundRenderers) {
        if (renderer->Layer() != layer)
            continue;
        painter.save();
        renderer->Draw(*this, painter);
        painter.restore();
    }
}

void TextView::DrawText(QPainter& painter, const QRectF& clip)
{
    painter.save();
    painter.setPen(QPen(m_foreground, 0));
    painter.setFont(m_font);
    for (const auto& line : m_visualLines) {
        const double top = line->VisualTop() - VerticalOffset();
        if (top > clip.bottom() || top + line->Height() < clip.top())
            continue;
        line->Draw(painter, QPointF(-HorizontalOffset(), top), clip);
    }
    painter.restore();
}

void TextView::paintEvent(QPaintEvent* event)
{
    EnsureVisualLines();
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.fillRect(event->rect(), m_background);
    for (const auto& layer : m_layers) {
        painter.save();
        layer->Render(painter);
        painter.restore();
    }
}

void TextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_wordWrap && m_layoutWidth != width())
        InvalidateVisualLines(true);
    else
        InvalidateVisualLines(false);
    UpdateScrollInfo();
}

} // namespace Velkaris::TextEdit
