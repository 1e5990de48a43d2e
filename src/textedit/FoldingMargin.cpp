/*
 * Paints a fold marker for each visual line that has something to fold and turns clicks into fold
 * changes. Painting and clicking both take their sections from MarkedSections, so a click acts on
 * what the marker stands for. No fold state is kept here: it is read from the manager's sections
 * each time, and a change reported by the manager only schedules a repaint. Visual lines are
 * positioned in document coordinates, so the view's vertical offset is subtracted to draw and
 * added to find the clicked line.
 */
#include "textedit/FoldingMargin.h"

#include "textedit/FoldingManager.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace Velkaris::TextEdit {

FoldingMargin::FoldingMargin(const std::shared_ptr<FoldingManager>& manager, QWidget* parent)
    : AbstractMargin(parent), m_manager(manager)
{
    // The fixed horizontal policy makes sizeHint the margin's actual width, while its height of 0
    // is harmless because the margin expands vertically.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    if (manager)
        m_changed = manager->FoldingsChanged().Add([this] { update(); });
}

FoldingMargin::~FoldingMargin() = default;

QSize FoldingMargin::sizeHint() const
{
    const double lineHeight = TextView() ? TextView()->DefaultLineHeight() : 16.0;
    return {static_cast<int>(std::ceil(lineHeight)), 0};
}

// Returns nothing when the manager is gone or serves another document than the margin, since its
// offsets would mean nothing in this text.
std::vector<std::shared_ptr<FoldingSection>> FoldingMargin::MarkedSections(const VisualLine& line) const
{
    std::vector<std::shared_ptr<FoldingSection>> marked;
    const auto manager = m_manager.lock();
    TextDocument* document = Document();
    if (!manager || !document || manager->Document() != document)
        return marked;
    const DocumentLine& first = line.FirstDocumentLine();
    for (auto& section : manager->GetFoldingsStartingIn(first.Offset(), first.EndOffset())) {
        if (section->Length() == 0 || section->EndOffset() > document->TextLength())
            continue;
        // An open section needs a marker only if it ends beyond this line. A folded one keeps it
        // even within a single line, or it could not be opened here.
        if (section->IsFolded() || section->EndOffset() > first.EndOffset())
            marked.push_back(std::move(section));
    }
    return marked;
}

QRectF FoldingMargin::MarkerRect(const VisualLine& line) const
{
    if (!TextView() || MarkedSections(line).empty())
        return {};
    const TextLine row = line.TextLineAt(0);
    const double middle = line.GetTextLineVisualYPosition(row, VisualYPosition::LineMiddle) - TextView()->VerticalOffset();
    const double size = std::max(5.0, std::floor(std::min<double>(width(), row.Height) * 0.6));
    // The half-pixel shift centres the one-pixel pen on whole pixels. With a width and row height
    // of 16, size is 9 and the box runs from 3.5 to 11.5, so its outline covers 9 pixels.
    return {std::floor((width() - size) / 2) + 0.5, std::floor(middle - size / 2) + 0.5, size - 1, size - 1};
}

void FoldingMargin::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    TextEdit::TextView* view = TextView();
    if (!view)
        return;
    painter.fillRect(rect(), view->Background());
    // Painting does not build visual lines; with none valid, only the background is drawn.
    if (!view->VisualLinesValid())
        return;
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPen pen(m_foreground, 1);
    for (const auto& line : view->VisualLines()) {
        const auto sections = MarkedSections(*line);
        if (sections.empty())
            continue;
        const bool folded = std::any_of(sections.begin(), sections.end(), [](const auto& s) { return s->IsFolded(); });
        const QRectF box = MarkerRect(*line);
        painter.setPen(pen);
        painter.setBrush(view->Background());
        painter.drawRect(box);
        const double inset = std::max(2.0, std::floor(box.width() / 4));
        const QPointF center = box.center();
        painter.drawLine(QPointF(box.left() + inset, center.y()), QPointF(box.right() - inset, center.y()));
        if (folded)
            painter.drawLine(QPointF(center.x(), box.top() + inset), QPointF(center.x(), box.bottom() - inset));
    }
}

// A click anywhere on a line's row that carries a marker: unfold its folded sections, or
// fold the outermost one when none is folded.
void FoldingMargin::mousePressEvent(QMouseEvent* event)
{
    TextEdit::TextView* view = TextView();
    if (!view || event->button() != Qt::LeftButton) {
        AbstractMargin::mousePressEvent(event);
        return;
    }
    view->EnsureVisualLines();
    const double y = event->position().y() + view->VerticalOffset();
    for (const auto& line : view->VisualLines()) {
        if (y < line->VisualTop() || y >= line->VisualTop() + line->Height())
            continue;
        const auto sections = MarkedSections(*line);
        if (sections.empty())
            break;
        const bool anyFolded = std::any_of(sections.begin(), sections.end(), [](const auto& s) { return s->IsFolded(); });
        // With several sections on the line, one folded section is enough to make the click open
        // them all.
        if (anyFolded) {
            for (const auto& section : sections)
                section->SetIsFolded(false);
        } else {
            std::shared_ptr<FoldingSection> outermost;
            for (const auto& section : sections) {
                // The smallest start wins, and on equal starts the largest end: of [10, 80) and
                // [10, 120) the second is folded.
                if (!outermost || section->StartOffset() < outermost->StartOffset()
                    || (section->StartOffset() == outermost->StartOffset() && section->EndOffset() > outermost->EndOffset()))
                    outermost = section;
            }
            outermost->SetIsFolded(true);
        }
        event->accept();
        return;
    }
    AbstractMargin::mousePressEvent(event);
}

} // namespace Velkaris::TextEdit
