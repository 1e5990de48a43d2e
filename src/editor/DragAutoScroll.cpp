/*
 * Remembers the latest left-button mouse event of a drag in m_last and runs a timer while that
 * position lies above or below the text area. A timer step that moves the viewer posts a replay,
 * which sends the view a synthetic mouse move and then checks the timer again. Each accepted press
 * raises m_generation, so replays and edge tests left over from an earlier drag see another number
 * and do nothing. Without m_last there is no drag, which is how Cancel disarms whatever is still
 * queued.
 */
#include "editor/DragAutoScroll.h"

#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTimer>

#include <algorithm>

namespace Velkaris::Demo::Editor {

namespace {

bool IsMousePointer(const TextEdit::PointerEventArgs& args)
{
    const QPointingDevice* device = args.Pointer.Device;
    // A mouse event made from touch or pen input is told apart by its device type; a missing
    // device passes on IsMouse alone.
    return args.IsMouse && (!device || device->type() == QInputDevice::DeviceType::Mouse);
}

} // namespace

std::shared_ptr<SelectionAutoScroll> SelectionAutoScroll::Attach(TextEdit::TextArea& area)
{
    QPointer<TextEdit::TextArea> target(&area);
    // The ancestor is looked up at every step, so the area may move to another viewer; once the
    // area is gone the result is null and the timer stops.
    return Create(area, [target]() { return target ? TextEdit::ScrollViewer::FindAncestor(target) : nullptr; });
}

std::shared_ptr<SelectionAutoScroll> SelectionAutoScroll::Create(TextEdit::TextArea& area, ViewerSource viewer,
                                                                 EdgeReached edgeReached, AtEdge atEdge)
{
    std::shared_ptr<SelectionAutoScroll> scroll(
        new SelectionAutoScroll(area, std::move(viewer), std::move(edgeReached), std::move(atEdge)));
    // Subscribe calls shared_from_this, which needs an owning shared_ptr, so it cannot run in the
    // constructor.
    scroll->Subscribe();
    return scroll;
}

SelectionAutoScroll::SelectionAutoScroll(TextEdit::TextArea& area, ViewerSource viewer, EdgeReached edgeReached,
                                         AtEdge atEdge)
    : m_area(&area), m_viewer(std::move(viewer)), m_edgeReached(std::move(edgeReached)), m_atEdge(std::move(atEdge)),
      m_timer(std::make_unique<QTimer>())
{
    m_timer->setInterval(IntervalMs);
}

SelectionAutoScroll::~SelectionAutoScroll() = default;

void SelectionAutoScroll::Subscribe()
{
    // Each handler holds the instance, so it lives as long as the area's events do.
    const std::shared_ptr<SelectionAutoScroll> self = shared_from_this();
    TextEdit::TextArea& area = *m_area;
    m_subscriptions += area.PreviewPointerPressed().Add([self](TextEdit::PointerEventArgs& args) { self->OnPress(args); });
    m_subscriptions += area.PreviewPointerMoved().Add([self](TextEdit::PointerEventArgs& args) { self->OnOther(args, true); });
    m_subscriptions +=
        area.PreviewPointerReleased().Add([self](TextEdit::PointerEventArgs& args) { self->OnOther(args, false); });
    m_subscriptions += area.PointerCaptureLost().Add([self] {
        if (self->m_last)
            self->Cancel();
    });
    // The instance owns the timer, so a strong capture here would keep it alive even after
    // Dispose.
    const std::weak_ptr<SelectionAutoScroll> weak = self;
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [weak] {
        if (auto scroll = weak.lock())
            scroll->Scroll();
    });
}

void SelectionAutoScroll::Dispose()
{
    Cancel();
    m_subscriptions.Clear();
}

void SelectionAutoScroll::OnPress(TextEdit::PointerEventArgs& args)
{
    if (m_replaying || !IsMousePointer(args))
        return;
    if (args.Button != Qt::LeftButton)
        return;
    Cancel();
    ++m_generation;
    m_last = Tracked{args.Pointer, args.Position, args.Buttons, args.Modifiers, args.Event ? args.Event->timestamp() : 0};
}

void SelectionAutoScroll::OnOther(TextEdit::PointerEventArgs& args, bool moved)
{
    if (m_replaying || !IsMousePointer(args) || !m_last || !(args.Pointer == m_last->Pointer))
        return;
    // Releasing another button while the left one is held keeps the drag; a move without the left
    // button ends it as a release would.
    if (!(args.Buttons & Qt::LeftButton)) {
        Cancel();
        return;
    }
    if (!moved)
        return;
    m_last = Tracked{args.Pointer, args.Position, args.Buttons, args.Modifiers, args.Event ? args.Event->timestamp() : 0};
    m_pointerChanged.Raise();
    UpdateTimer();
}

bool SelectionAutoScroll::IsDragging() const
{
    // A press alone sets m_last but is no drag until the area holds the pointer capture.
    return m_area && m_last && m_area->IsPointerCaptured() && m_area->isVisible() && m_area->isEnabled();
}

void SelectionAutoScroll::Cancel()
{
    m_timer->stop();
    m_last.reset();
    m_pointerChanged.Raise();
}

int SelectionAutoScroll::ScrollDirection() const
{
    if (!IsDragging())
        return 0;
    const int height = m_area->height();
    if (height <= 0)
        return 0;
    const double y = m_area->TextView()->mapTo(m_area.data(), m_last->Position).y();
    if (y < 0)
        return -1;
    // With a height of 200, y = 199.5 gives 0, y = 200 gives 1 and y = -0.5 gives -1.
    return y >= height ? 1 : 0;
}

void SelectionAutoScroll::UpdateTimer()
{
    if (ScrollDirection() == 0)
        m_timer->stop();
    else if (!m_timer->isActive())
        m_timer->start();
}

void SelectionAutoScroll::Scroll()
{
    TextEdit::ScrollViewer* viewer = m_viewer ? m_viewer() : nullptr;
    const int direction = ScrollDirection();
    if (!viewer || direction == 0) {
        m_timer->stop();
        return;
    }
    const QPointF offset = viewer->Offset();
    const double step = std::max(1.0, viewer->SmallChange().height());
    // From offset 95 with step 20 and maximum 100 this stops at 100; the next step finds no change
    // and takes the edge path below. The inner max keeps the bounds in order, as std::clamp
    // requires.
    const double y = std::clamp(offset.y() + direction * step, 0.0, std::max(0.0, viewer->ScrollBarMaximum().y()));
    if (y != offset.y()) {
        viewer->SetOffset(QPointF(offset.x(), y));
        QueueSelectionUpdate();
        return;
    }
    // Returning with the timer running makes the next interval try again, by when the range may
    // have grown.
    if (m_atEdge && m_atEdge())
        return;
    // A later move that is still outside starts the timer again, so the edge can be reported more
    // than once in a drag.
    m_timer->stop();
    if (m_edgeReached) {
        const std::weak_ptr<SelectionAutoScroll> weak = weak_from_this();
        const int generation = m_generation;
        m_edgeReached(direction > 0, [weak, generation, direction] {
            const auto scroll = weak.lock();
            return scroll && scroll->m_generation == generation && scroll->ScrollDirection() == direction;
        });
    }
}

void SelectionAutoScroll::TrackWheel(const TextEdit::WheelEventArgs& wheel, bool paged)
{
    if (!IsDragging() || !(wheel.Pointer == m_last->Pointer))
        return;
    m_last->Position = wheel.Position;
    m_last->Modifiers = wheel.Modifiers;
    m_pointerChanged.Raise();
    if (!paged)
        QueueSelectionUpdate();
}

void SelectionAutoScroll::QueueSelectionUpdate()
{
    if (!IsDragging())
        return;
    const std::weak_ptr<SelectionAutoScroll> weak = weak_from_this();
    const int generation = m_generation;
    // Queued, so the replay runs after the scroll has been laid out.
    QMetaObject::invokeMethod(
        m_area.data(),
        [weak, generation] {
            if (auto scroll = weak.lock())
                scroll->Replay(generation);
        },
        Qt::QueuedConnection);
}

void SelectionAutoScroll::Replay(int generation)
{
    if (generation != m_generation || !IsDragging() || !m_area->window())
        return;
    TextEdit::TextView* view = m_area->TextView();
    QPointF inArea = view->mapTo(m_area.data(), m_last->Position);
    // In an area 200 high, a pointer at y = 260 is replayed at 199 and one at -30 at 0.
    inArea.setY(std::clamp(inArea.y(), 0.0, std::max(0.0, m_area->height() - 1.0)));
    const QPointF local = view->mapFrom(m_area.data(), inArea);
    const QPointF global = view->mapToGlobal(local);
    const auto* device = m_last->Pointer.Device ? m_last->Pointer.Device : QPointingDevice::primaryPointingDevice();
    QMouseEvent move(QEvent::MouseMove, local, local, global, Qt::NoButton, m_last->Buttons, m_last->Modifiers, device);
    move.setTimestamp(m_last->Timestamp);
    // The replay may pass through OnOther, which would otherwise store the clamped position in
    // m_last and so end the scrolling.
    m_replaying = true;
    try {
        QApplication::sendEvent(view, &move);
    } catch (...) {
        // Left set, the flag would make every later press and move be ignored.
        m_replaying = false;
        throw;
    }
    m_replaying = false;
    UpdateTimer();
}

} // namespace Velkaris::Demo::Editor
