#pragma once

// A vertical scroll bar that mirrors a scroll viewer (range, page, steps, position) from
// outside it: dragging it scrolls the viewer, scrolling the viewer moves it (without
// feeding back), and a wheel turned over it scrolls the text as if turned over the text.

#include "textedit/document/Event.h"

#include <QPointer>
#include <QScrollBar>

namespace Velkaris::TextEdit {
class ScrollViewer;
}

namespace Velkaris::Demo::Editor {

class ViewportScrollBar : public QScrollBar
{
public:
    // What the user did with the bar, in the numbering its owners keep.
    enum class ScrollKind {
        SmallDecrement = 0,
        SmallIncrement = 1,
        LargeDecrement = 2,
        LargeIncrement = 3,
        ThumbTrack = 4,
        EndScroll = 5,
    };

    explicit ViewportScrollBar(QWidget* parent = nullptr);
    ~ViewportScrollBar() override;

    TextEdit::ScrollViewer* Owner() const noexcept { return m_owner.data(); }
    // Follows `owner` from now on; null unbinds.
    void SetOwner(TextEdit::ScrollViewer* owner);
    // Takes the owner's range, steps and position now.
    void Synchronize();
    // Raised for every step, page, thumb move and the end of a thumb drag the user makes
    // (never for a synchronisation); a step or page is raised before the owner moves.
    TextEdit::Event<ScrollKind>& Scrolled() { return m_scrolled; }

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void OnValueChanged(int value);

    QPointer<TextEdit::ScrollViewer> m_owner;
    TextEdit::EventConnection m_ownerChanged;
    bool m_synchronizing = false;
    bool m_relayingOut = false;
    TextEdit::Event<ScrollKind> m_scrolled;
};

} // namespace Velkaris::Demo::Editor
