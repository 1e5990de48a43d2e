#pragma once

// Scrolls a scroll viewer while the user drags a selection with the left mouse button above
// or below the visible area: every 50 ms by at least one unit, and after each step a
// pointer move at the clamped position is replayed (after layout) so that the selection
// follows to the row at the edge. At the end of the range an owner may keep it going
// (`atEdge`) or be told (`edgeReached`: the log viewer loads the next page). Only mouse
// drags count: touch and pen drags never scroll.
//
// UI thread only.

#include "textedit/InputTypes.h"
#include "textedit/document/Event.h"

#include <QPointF>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWidget;

namespace Velkaris::TextEdit {
class ScrollViewer;
class TextArea;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

class SelectionAutoScroll : public std::enable_shared_from_this<SelectionAutoScroll>
{
public:
    static constexpr int IntervalMs = 50;

    using ViewerSource = std::function<TextEdit::ScrollViewer*()>;
    // Told the direction (true: down) and a test that holds while the same drag still
    // points the same way.
    using EdgeReached = std::function<void(bool down, std::function<bool()> stillSame)>;
    using AtEdge = std::function<bool()>;

    // Follows the drags of `area`; the instance lives as long as the area (and its handlers).
    static std::shared_ptr<SelectionAutoScroll> Attach(TextEdit::TextArea& area);
    static std::shared_ptr<SelectionAutoScroll> Create(TextEdit::TextArea& area, ViewerSource viewer,
                                                       EdgeReached edgeReached = {}, AtEdge atEdge = {});
    ~SelectionAutoScroll();
    SelectionAutoScroll(const SelectionAutoScroll&) = delete;
    SelectionAutoScroll& operator=(const SelectionAutoScroll&) = delete;

    bool IsDragging() const;
    void Cancel();
    // During a drag, a wheel turn of the tracked pointer becomes its last position (the
    // log viewer's wheel handler); unless paged, the selection follows.
    void TrackWheel(const TextEdit::WheelEventArgs& wheel, bool paged);
    // Posts the replayed pointer move that extends the selection to the pointer's row.
    void QueueSelectionUpdate();
    TextEdit::Event<>& PointerChanged() { return m_pointerChanged; }

    // One timer step (the timer calls it every IntervalMs).
    void Scroll();
    // Removes the handlers; harmless when repeated.
    void Dispose();

private:
    SelectionAutoScroll(TextEdit::TextArea& area, ViewerSource viewer, EdgeReached edgeReached, AtEdge atEdge);
    // The scroll direction now: -1 above the area, 1 below it, else 0.
    int ScrollDirection() const;
    void Subscribe();
    void OnPress(TextEdit::PointerEventArgs& args);
    void OnOther(TextEdit::PointerEventArgs& args, bool moved);
    void UpdateTimer();
    void Replay(int generation);

    QPointer<TextEdit::TextArea> m_area;
    ViewerSource m_viewer;
    EdgeReached m_edgeReached;
    AtEdge m_atEdge;
    std::unique_ptr<QTimer> m_timer;
    // The tracked pointer's last event: where, which pointer, and what it held.
    struct Tracked
    {
        TextEdit::PointerIdentity Pointer;
        QPointF Position; // text view coordinates
        Qt::MouseButtons Buttons;
        Qt::KeyboardModifiers Modifiers;
        quint64 Timestamp = 0;
    };
    std::optional<Tracked> m_last;
    int m_generation = 0;
    bool m_replaying = false;
    TextEdit::Event<> m_pointerChanged;
    TextEdit::EventConnections m_subscriptions;
};

} // namespace Velkaris::Demo::Editor
