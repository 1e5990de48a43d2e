// Continuous scrolling of the log view: the wheel, the scroll bar and drag selections run
// past the edge of the shown block into the next one, which keeps the rows around the
// visible text so that the text does not move except by one scroll step.

#include "logs/LogView.h"

#include "editor/DragAutoScroll.h"
#include "editor/ViewportScrollBar.h"
#include "logs/LogScrollAnchors.h"
#include "platform/Errors.h"
#include "textedit/Caret.h"
#include "textedit/InputTypes.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"

#include <QTimer>

#include <cmath>
#include <cstdlib>

namespace Velkaris::Demo::Logs {

namespace {

const QString ScrollFailedPrefix = QStringLiteral("Не удалось продолжить прокрутку. ");
const QString SelectionTooLong =
    QStringLiteral("Выделение не помещается в загруженный блок. Скопируйте его, прежде чем продолжить прокрутку.");

// Wheel deltas come in eighths of a degree; one notch is 120.
constexpr double ScrollNotch = 120.0;

} // namespace

std::optional<LogPage> LogView::PageAtScrollBoundary(bool forward) const
{
    if (m_closed || m_paging.Busy() || HasPendingEdit() || !m_paging.CurrentPage())
        return std::nullopt;
    const TextEdit::ScrollViewer* viewer = m_ui.LogText->ScrollViewer();
    const double maximum = std::max(0.0, viewer->Extent().height() - viewer->Viewport().height());
    if (!LogNavigation::AtScrollEdge(*m_paging.CurrentPage(), m_model->HiddenStart(), forward, viewer->Offset().y(), maximum))
        return std::nullopt;
    return m_paging.CurrentPage();
}

void LogView::OnLogPointerWheel(TextEdit::WheelEventArgs& args)
{
    if (m_closed)
        return;
    const QPoint delta = args.AngleDelta;
    // A turn with a modifier (Ctrl zooms) or a mostly sideways turn never pages.
    if (delta.y() == 0 || args.Modifiers != Qt::NoModifier || std::abs(delta.x()) > std::abs(delta.y()))
        return;
    StopFollowingEnd();
    const bool forward = delta.y() < 0;
    const std::optional<LogPage> page = PageAtScrollBoundary(forward);
    if (!page) {
        m_logAutoScroll->TrackWheel(args, false);
        return;
    }
    args.Handled = true;
    m_logAutoScroll->TrackWheel(args, true);
    Launch(ContinueScrollingAsync(*page, forward, std::abs(delta.y()) / ScrollNotch));
}

void LogView::OnLogScrollbarScrolled(int kind)
{
    using Kind = Editor::ViewportScrollBar::ScrollKind;
    const Kind scroll = Kind(kind);
    static_assert(int(LogNavigation::BarAction::ThumbDrag) == int(Kind::ThumbTrack)
                  && int(LogNavigation::BarAction::DragEnd) == int(Kind::EndScroll)
                  && int(LogNavigation::BarAction::LargeDown) == int(Kind::LargeIncrement));
    if (scroll != Kind::EndScroll)
        StopFollowingEnd();
    if (m_closed || m_paging.Busy() || HasPendingEdit() || !m_paging.CurrentPage())
        return;
    const LogPage page = *m_paging.CurrentPage();
    const std::optional<LogNavigation::ScrollTries> tries = m_navigation.OnScrollBar(LogNavigation::BarAction(kind), page);
    if (!tries)
        return;
    const bool tryForward = tries->Forward;
    const bool tryBackward = tries->Backward;
    // The bar's action comes before the text moves: look once it has.
    QTimer::singleShot(0, this, [this, page, tryForward, tryBackward] {
        if (m_closed || !m_paging.IsShown(page))
            return;
        if (tryForward) {
            if (const std::optional<LogPage> edge = PageAtScrollBoundary(true)) {
                Launch(ContinueScrollingAsync(*edge, true, 1));
                return;
            }
        }
        if (tryBackward) {
            if (const std::optional<LogPage> edge = PageAtScrollBoundary(false))
                Launch(ContinueScrollingAsync(*edge, false, 1));
        }
    });
}

void LogView::ContinueSelectionScroll(bool forward, std::function<bool()> stillAtEdge)
{
    const std::optional<LogPage> page = PageAtScrollBoundary(forward);
    if (!page)
        return;
    std::optional<ScrollAnchor> anchor = GetScrollAnchor(*page, forward, 1);
    if (!anchor)
        return;
    anchor->DragStillAtEdge = std::move(stillAtEdge);
    Request request;
    request.Offset = page->StartOffset;
    request.Position = PagePosition::Top;
    request.Anchor = std::make_shared<const ScrollAnchor>(std::move(*anchor));
    Launch(LoadAsync(std::move(request)));
}

QCoro::Task<> LogView::ContinueScrollingAsync(LogPage page, bool forward, double delta)
{
    QPointer<LogView> self(this);
    try {
        std::optional<ScrollAnchor> anchor;
        // An open page edit turns whole pages: its text is not a block to splice.
        if (!m_pageEdit->IsOpen())
            anchor = GetScrollAnchor(page, forward, delta);
        if (!anchor) {
            if (forward)
                co_await NavigateToPageAsync(page.NextOffset, false, false);
            else
                co_await NavigatePreviousAsync(true, true);
        } else {
            Request request;
            request.Offset = page.StartOffset;
            request.Position = PagePosition::Top;
            request.Anchor = std::make_shared<const ScrollAnchor>(std::move(*anchor));
            co_await LoadAsync(std::move(request));
        }
    } catch (const Platform::Error& error) {
        if (self && !m_closed && error.Kind() != Platform::ErrorKind::Cancelled)
            SetStatus(ScrollFailedPrefix + error.Message());
    } catch (const std::exception& error) {
        if (self && !m_closed)
            SetStatus(ScrollFailedPrefix + QString::fromUtf8(error.what()));
    }
}

std::optional<ScrollAnchor> LogView::GetScrollAnchor(const LogPage& page, bool forward, double delta)
{
    if (page.RowList().empty())
        return std::nullopt;
    const std::optional<TextScrollAnchor> text = GetTextScrollAnchor(*m_ui.LogText, forward ? delta : -delta);
    if (!text)
        return std::nullopt;
    const bool dragging = m_logAutoScroll && m_logAutoScroll->IsDragging();
    std::optional<std::pair<int, int>> selection;
    TextEdit::TextArea* area = m_ui.LogText->TextArea();
    if (const std::optional<TextEdit::SelectionSegment> segment = area->Selection()->SurroundingSegment())
        selection = std::make_pair(segment->StartOffset, segment->EndOffset);
    else if (dragging)
        selection = std::make_pair(area->Caret().Offset(), area->Caret().Offset());
    ScrollAnchor anchor;
    anchor.Page = page;
    anchor.Forward = forward;
    anchor.Text = *text;
    anchor.Keep = FindPageScrollOverlap(page, *text, forward, selection, dragging, dragging ? DragKeepLimits : WheelKeepLimits);
    return anchor;
}

bool LogView::ApplyAnchoredPage(const LogPage& page, int position, const Request& request, std::optional<LineNumber> firstLine)
{
    const ScrollAnchor& anchor = *request.Anchor;
    TextEdit::ScrollViewer* viewer = m_ui.LogText->ScrollViewer();
    if (!m_paging.IsShown(anchor.Page))
        return false;
    if (anchor.DragStillAtEdge && !anchor.DragStillAtEdge())
        return false;
    // The user scrolled while the block was read: the old text is what they look at now. A view
    // that a change of its height moved (a bar shown or hidden) while it stayed at the block's
    // edge has not been scrolled away.
    const double offset = viewer->Offset().y();
    const bool atEdge = anchor.Forward ? offset >= viewer->ScrollBarMaximum().y() - 1 : offset <= 1;
    if (std::abs(offset - anchor.Text.Offset) > 1 && !atEdge)
        return false;

    const ScrollOverlap keep = position < 0 ? ScrollOverlap{0, 0, -1} : anchor.Keep;
    const int shift = anchor.Forward ? -anchor.Keep.Start : position - anchor.Text.First;
    const bool tooLarge = int(page.RowList().size()) > ScrolledPageMaxRows
        || (page.NextOffset - page.StartOffset).Value > ScrolledPageMaxBytes;

    TextEdit::TextArea* area = m_ui.LogText->TextArea();
    bool hasSelection = false;
    const ScrollSelection current = CurrentScrollSelection(*area, hasSelection);
    const bool dragging = m_logAutoScroll && m_logAutoScroll->IsDragging();
    const std::optional<KeptScrollSelection> kept = TryKeepScrollSelection(current, hasSelection, dragging, keep, shift, tooLarge);
    if (!kept) {
        SetStatus(SelectionTooLong);
        return false;
    }

    const double x = viewer->Offset().x();
    Request plain = request;
    plain.Position = PagePosition::KeepScroll;
    plain.Remember = false;
    ApplyPage(page, plain, firstLine);
    if (kept->HasSelection) {
        const int length = m_ui.LogText->Document()->TextLength();
        const ScrollSelection& selection = kept->Selection;
        area->Caret().SetOffset(std::clamp(selection.Caret, 0, length));
        if (selection.Start != selection.End)
            area->SetSelection(TextEdit::Selection::Create(*area, std::clamp(selection.Start, 0, length),
                                                           std::clamp(selection.End, 0, length)));
        else
            area->ClearSelection();
    }
    // Laid out at once, so that no frame shows the new text at the old offset.
    m_ui.LogText->UpdateLayout();
    const double y = ResolveScrollAnchor(*m_ui.LogText, anchor.Text, position);
    viewer->SetOffset(QPointF(x, y));
    m_logAutoScroll->QueueSelectionUpdate();
    return true;
}

std::function<void()> LogView::CaptureZoomAnchor()
{
    if (m_closed)
        return {};
    TextEdit::ScrollViewer* viewer = m_ui.LogText->ScrollViewer();
    if (!(viewer->Viewport().height() > 0))
        return {};
    std::optional<TextScrollAnchor> text;
    if (!FollowingEnd())
        text = GetTextScrollAnchor(*m_ui.LogText, 0);
    const double x = viewer->Offset().x();
    if (!text && x == 0)
        return {};
    const double oldSize = m_ui.LogText->FontSize();
    QPointer<LogView> self(this);
    return [self, text, x, oldSize] {
        if (!self || self->m_closed || !(oldSize > 0))
            return;
        TextEdit::ScrollViewer* scroller = self->m_ui.LogText->ScrollViewer();
        const double scale = self->m_ui.LogText->FontSize() / oldSize;
        self->m_ui.LogText->UpdateLayout();
        double y = scroller->Offset().y();
        if (text) {
            TextScrollAnchor scaled = *text;
            scaled.ViewportY *= scale;
            y = ResolveScrollAnchor(*self->m_ui.LogText, scaled, text->First);
        }
        scroller->SetOffset(QPointF(x * scale, y));
    };
}

void LogView::UpdateTopLineName()
{
    if (m_closed)
        return;
    // What a screen reader (and anyone checking from outside) learns of the scroll position:
    // the text of the first display line shown.
    QString name = QStringLiteral("Первая видимая строка: ");
    TextEdit::TextDocument* document = m_ui.LogText->Document();
    const double height = m_ui.LogText->ScrollViewer()->Viewport().height();
    for (const DisplayLine& line : VisibleDisplayLines(*m_ui.LogText)) {
        if (line.Top + line.Height <= 0 || line.Top >= height)
            continue;
        const TextEdit::DocumentLine documentLine = document->GetLineByOffset(line.Position);
        const int length = std::min(120, documentLine.EndOffset() - line.Position);
        name += document->GetText(line.Position, std::max(0, length));
        break;
    }
    if (name == m_topLineName)
        return;
    m_topLineName = name;
    m_ui.LogText->TextArea()->setAccessibleName(name);
}

} // namespace Velkaris::Demo::Logs
