#include "editor/ViewportScrollBar.h"

#include "textedit/TextEditor.h"
#include "ui/ApplicationStyleSheet.h"

#include <QApplication>
#include <QLayout>
#include <QWheelEvent>

#include <cmath>

namespace Velkaris::Demo::Editor {

namespace {

int Pixels(double value)
{
    return static_cast<int>(std::lround(value));
}

} // namespace

ViewportScrollBar::ViewportScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent)
{
    setAccessibleName(QStringLiteral("Вертикальная прокрутка"));
    // Its look is the flat viewport bar of the application style (the editor's colour, a
    // rail and a pill thumb, no arrows); without that style the base style draws it.
    ApplicationStyleSheet::SetControlTheme(this, ApplicationStyleSheet::ViewportScrollBarKey);
    setRange(0, 0);
    setPageStep(0);
    connect(this, &QScrollBar::valueChanged, this, [this](int value) { OnValueChanged(value); });
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        switch (QAbstractSlider::SliderAction(action)) {
        case QAbstractSlider::SliderSingleStepSub:
            m_scrolled.Raise(ScrollKind::SmallDecrement);
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            m_scrolled.Raise(ScrollKind::SmallIncrement);
            break;
        case QAbstractSlider::SliderPageStepSub:
        case QAbstractSlider::SliderToMinimum:
            m_scrolled.Raise(ScrollKind::LargeDecrement);
            break;
        case QAbstractSlider::SliderPageStepAdd:
        case QAbstractSlider::SliderToMaximum:
            m_scrolled.Raise(ScrollKind::LargeIncrement);
            break;
        case QAbstractSlider::SliderMove:
            m_scrolled.Raise(ScrollKind::ThumbTrack);
            break;
        case QAbstractSlider::SliderNoAction:
            break;
        }
    });
    connect(this, &QAbstractSlider::sliderReleased, this, [this] { m_scrolled.Raise(ScrollKind::EndScroll); });
}

ViewportScrollBar::~ViewportScrollBar() = default;

void ViewportScrollBar::SetOwner(TextEdit::ScrollViewer* owner)
{
    if (owner == m_owner)
        return;
    m_ownerChanged.Disconnect();
    m_owner = owner;
    if (owner)
        m_ownerChanged = owner->ScrollChanged().Add([this](const TextEdit::ScrollChangedEventArgs&) { Synchronize(); });
    Synchronize();
}

void ViewportScrollBar::Synchronize()
{
    struct Flag
    {
        bool& Value;
        explicit Flag(bool& value) : Value(value) { Value = true; }
        ~Flag() { Value = false; }
    } flag(m_synchronizing);
    TextEdit::ScrollViewer* owner = m_owner.data();
    setRange(0, owner ? Pixels(owner->ScrollBarMaximum().y()) : 0);
    setPageStep(owner ? Pixels(owner->Viewport().height()) : 0);
    setSingleStep(owner ? std::max(1, Pixels(owner->SmallChange().height())) : 1);
    setValue(owner ? Pixels(owner->Offset().y()) : 0);
    // Shown only while there is something to scroll. A bar without a parent is left alone:
    // showing it would make it a window of its own.
    QWidget* parent = parentWidget();
    const bool needed = maximum() > 0;
    if (!parent || isHidden() != needed)
        return;
    setVisible(needed);
    // The text beside takes its new width at once, not on the next turn of the event loop:
    // the owner lays its lines out only once, at the width they keep. (While the parent
    // itself is being shown, the toolkit would leave this to a posted request, and the first
    // frame would wrap the text at a width the next one changes.) A bar shown or hidden by
    // the resize this causes leaves its own request to the event loop.
    if (parent->layout() && !m_relayingOut) {
        m_relayingOut = true;
        parent->layout()->activate();
        m_relayingOut = false;
    }
}

void ViewportScrollBar::OnValueChanged(int value)
{
    if (m_synchronizing || !m_owner)
        return;
    m_owner->SetOffset(QPointF(m_owner->Offset().x(), value));
}

void ViewportScrollBar::wheelEvent(QWheelEvent* event)
{
    QWidget* presenter = m_owner ? m_owner->ContentPresenter() : nullptr;
    if (!presenter || !window()) {
        QScrollBar::wheelEvent(event);
        return;
    }
    // The text scrolls exactly as it would under the wheel: the viewer gets the same turn.
    const QPointF position = presenter->mapFromGlobal(event->globalPosition());
    QWheelEvent forwarded(position, event->globalPosition(), event->pixelDelta(), event->angleDelta(), event->buttons(),
                          event->modifiers(), event->phase(), event->inverted(), event->source(), event->pointingDevice());
    forwarded.setTimestamp(event->timestamp());
    QApplication::sendEvent(presenter, &forwarded);
    event->accept();
}

} // namespace Velkaris::Demo::Editor
