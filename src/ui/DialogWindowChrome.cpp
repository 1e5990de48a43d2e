/*
 * Replaces a dialog's system frame with widgets painted from the live theme. Apply hands the
 * window's existing layout to a content widget, puts a title bar above it and ties both to a
 * controller that is a child of the window. The controller filters the window's events: showing
 * subscribes to theme changes, hiding unsubscribes, and a state change swaps the maximise and
 * restore glyphs. Gestures on the title reach the drag region, which asks the controller to toggle
 * the window size or to start a move through one replaceable function shared by the whole process.
 */
#include "ui/DialogWindowChrome.h"

#include "platform/Errors.h"
#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSizeGrip>
#include <QVBoxLayout>
#include <QWindow>

namespace Velkaris::Demo {

namespace {

// Holds the process-wide move function in a local static, so it exists from the first use on,
// whether that is a move or a replacement. The default tolerates a null window, because a widget
// without a native window has no handle to give.
DialogWindowChrome::MoveStarter& MoveStarterSlot()
{
    static DialogWindowChrome::MoveStarter starter = [](QWindow* window) {
        if (window)
            window->startSystemMove();
    };
    return starter;
}

// A 12 x 12 line glyph stroked with the live text colour.
class CaptionGlyph : public QWidget
{
public:
    CaptionGlyph(QPainterPath path, double thickness, bool roundCaps, QWidget* parent = nullptr)
        : QWidget(parent), m_path(std::move(path)), m_thickness(thickness), m_roundCaps(roundCaps)
    {
        setFixedSize(12, 12);
        // The pointer hits the button beneath instead of the glyph, so hover and presses belong to
        // the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The colour is read at each paint and not stored, so after a theme switch a repaint is
        // enough.
        painter.setPen(QPen(FocusTheme::State().Text.Color(), m_thickness, Qt::SolidLine,
            m_roundCaps ? Qt::RoundCap : Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(m_path);
    }

private:
    QPainterPath m_path;
    double m_thickness;
    bool m_roundCaps;
};

QPainterPath MaximizePath()
{
    QPainterPath path;
    path.addPolygon(QPolygonF({{1, 1}, {11, 1}, {11, 11}, {1, 11}}));
    path.closeSubpath();
    return path;
}

QPainterPath RestorePath()
{
    QPainterPath path;
    // The rear square shows only its top and right edges, as an open stroke; the front one follows
    // as a closed square from (1, 4) to (8, 11).
    path.moveTo(4, 1);
    path.lineTo(11, 1);
    path.lineTo(11, 8);
    path.moveTo(1, 4);
    path.lineTo(8, 4);
    path.lineTo(8, 11);
    path.lineTo(1, 11);
    path.closeSubpath();
    return path;
}

QPainterPath ClosePath()
{
    QPainterPath path;
    path.moveTo(1, 1);
    path.lineTo(11, 11);
    path.moveTo(11, 1);
    path.lineTo(1, 11);
    return path;
}

// The root of the dialog: the panel background and the 1-pixel frame in the chrome colour.
class ChromeRoot : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        auto& state = FocusTheme::State();
        painter.fillRect(rect(), state.Panel.Color());
        painter.setPen(QPen(state.Chrome.Color(), 1));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel beyond the rectangle's width and height, hence the
        // 1 taken off: in a 400 x 300 root the frame lies on columns 0 and 399 and rows 0 and 299.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

class ChromeTitleBar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        auto& state = FocusTheme::State();
        painter.fillRect(rect(), state.TitleGradient.ToGradient(QRectF(rect())));
        // The separator takes the bar's last pixel row; the bottom margin of 1 in the bar's layout
        // keeps the buttons from covering it.
        painter.fillRect(QRect(0, height() - 1, width(), 1), state.Border.Color());
    }
};

// The title, fixed at Apply time, elided at the end when the bar is narrow.
class ChromeTitle : public QWidget
{
public:
    ChromeTitle(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text))
    {
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        setFont(bold);
        setAccessibleName(m_text);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Ignored keeps a long title from widening the dialog's preferred size: the title gets
        // whatever width the bar has left and is elided to that.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QString Text() const { return m_text; }

    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(FocusTheme::State().Text.Color());
        const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }

private:
    QString m_text;
};

class ChromeController;

// Receives presses anywhere on the title: a left double click maximises or restores, a left
// drag moves the window; other buttons are left to the window.
class ChromeDragRegion : public QWidget
{
public:
    ChromeDragRegion(ChromeController* controller, QWidget* parent) : QWidget(parent), m_controller(controller) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    ChromeController* m_controller;
    // True from a left press until the first move with the button held, or the release. One press
    // therefore starts at most one move.
    bool m_pressed = false;
};

// Turns window events into updates of the chrome and title gestures into window operations. It is
// a child of the window it serves, so the raw window pointer stays valid for as long as the
// controller handles events.
class ChromeController : public QObject
{
public:
    ChromeController(QWidget* window, bool canMaximize) : QObject(window), m_window(window), m_canMaximize(canMaximize)
    {
        // Events arrive from here on, but the handlers use the glyphs, button and root without
        // null checks, so SetParts has to run before the window is shown or changes state.
        window->installEventFilter(this);
    }

    QWidget* Window() const { return m_window; }
    bool CanMaximize() const { return m_canMaximize; }

    void SetParts(QWidget* maximizeGlyph, QWidget* restoreGlyph, QPushButton* maximizeButton, QWidget* root)
    {
        m_maximizeGlyph = maximizeGlyph;
        m_restoreGlyph = restoreGlyph;
        m_maximizeButton = maximizeButton;
        m_root = root;
    }

    void ToggleMaximized()
    {
        if (!m_canMaximize)
            return;
        if (m_window->isMaximized())
            m_window->showNormal();
        else
            m_window->showMaximized();
    }

    void StartMove()
    {
        // The starter is looked up at each move, so one installed after the chrome was applied
        // still takes effect.
        MoveStarterSlot()(m_window->windowHandle());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window) {
            switch (event->type()) {
            case QEvent::WindowStateChange:
                OnWindowStateChanged();
                break;
            case QEvent::Show:
                OnOpened();
                break;
            case QEvent::Hide:
                OnClosed();
                break;
            default:
                break;
            }
        }
        // The base filter answers false, so the window goes on to handle the events observed here.
        return QObject::eventFilter(watched, event);
    }

private:
    void OnWindowStateChanged()
    {
        // The event is sent after the state has changed, so the window already reports the new
        // state.
        const bool maximized = m_window->windowState() & Qt::WindowMaximized;
        m_maximizeGlyph->setVisible(!maximized);
        m_restoreGlyph->setVisible(maximized);
        // Name and tool tip tell what the next click will do: restore while maximised, maximise
        // otherwise.
        const QString text = maximized ? DialogWindowChrome::RestoreText : DialogWindowChrome::MaximizeText;
        m_maximizeButton->setAccessibleName(text);
        m_maximizeButton->setToolTip(text);
    }

    void OnOpened()
    {
        // A second show without a hide between must not connect again, or each theme change would
        // refresh the frame twice.
        if (!m_listening) {
            m_listening = QObject::connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this,
                [this] { UpdateFrameColor(); });
        }
        // The theme may have changed while the dialog was hidden and not listening, so each show
        // refreshes the colour.
        UpdateFrameColor();
    }

    void OnClosed()
    {
        if (m_listening) {
            QObject::disconnect(m_listening);
            m_listening = {};
        }
    }

    // There is no system frame colour to set here: the frame is our own, drawn by the root
    // from the live chrome colour; record the value it now shows and repaint it.
    void UpdateFrameColor()
    {
        m_window->setProperty("frameColorRef", uint(WindowFrameColor::ToColorRef(FocusTheme::State().Chrome.Color())));
        // The counter grows by one per refresh, on a show or on a theme change while listening; an
        // unset property reads as 0, so the first refresh gives 1.
        m_window->setProperty("frameColorUpdates", m_window->property("frameColorUpdates").toInt() + 1);
        m_root->update();
    }

    QWidget* m_window;
    bool m_canMaximize;
    QWidget* m_maximizeGlyph = nullptr;
    QWidget* m_restoreGlyph = nullptr;
    QPushButton* m_maximizeButton = nullptr;
    QWidget* m_root = nullptr;
    QMetaObject::Connection m_listening;
};

void ChromeDragRegion::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // An ignored mouse event passes on to the parent widget, which is how the other buttons
        // reach the window.
        event->ignore();
        return;
    }
    event->accept();
    m_pressed = true;
}

// The move starts once the pointer moves with the button held, so that the second click
// of a double click still reaches the title.
void ChromeDragRegion::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    event->accept();
    // Cleared before the move starts, because the window system may then hold the pointer and the
    // release may not arrive here.
    m_pressed = false;
    m_controller->StartMove();
}

void ChromeDragRegion::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = false;
    event->accept();
}

void ChromeDragRegion::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click arrives as press, release, double click, release: the second press comes only
    // as this event. A drag begun on it would go unnoticed if the flag were not set here for a
    // fixed dialog.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_controller->CanMaximize())
        m_controller->ToggleMaximized();
    else
        m_pressed = true; // a double press on a fixed dialog drags like a single one
}

// Two ways of fixing a size count: equal minimum and maximum, and a layout constraint. The
// constraint is tested separately because the layout turns it into size limits only when it is
// activated, which may not have happened before the first show.
bool IsFixedSize(QWidget* window)
{
    if (window->minimumSize() == window->maximumSize())
        return true;
    const QLayout* layout = window->layout();
    return layout && layout->sizeConstraint() == QLayout::SetFixedSize;
}

} // namespace

QPushButton* DialogWindowChrome::CaptionButton(const QString& automationId, const QString& automationName,
    const QString& toolTip, std::function<void()> action, QWidget* content)
{
    auto* button = new QPushButton();
    button->setObjectName(automationId);
    button->setAccessibleName(automationName);
    button->setToolTip(toolTip);
    // Keeps the caption buttons out of the tab order and leaves the focus with the dialog's
    // content when one is clicked.
    button->setFocusPolicy(Qt::NoFocus);
    StyleClasses::Add(button, StyleClass::FocusCaption);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content, 0, Qt::AlignCenter);
    // The button is the connection's context, so the action is released along with the button. An
    // empty function is accepted, and a click then does nothing.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

void DialogWindowChrome::SetMoveStarter(MoveStarter starter)
{
    MoveStarterSlot() = std::move(starter);
}

void DialogWindowChrome::Apply(QWidget* window)
{
    // The content must be there before anything changes.
    if (!window || !window->layout())
        throw Platform::Error(Platform::ErrorKind::InvalidOperation, NoContentMessage);
    // Both flags are read now, since the layout that carries the constraint leaves the window a
    // few steps below.
    const bool fixedSize = IsFixedSize(window);
    const bool layoutFixesSize = window->layout()->sizeConstraint() == QLayout::SetFixedSize;

    // Our title bar replaces the system's; the content moves below it.
    Qt::WindowFlags flags = window->windowFlags() | Qt::FramelessWindowHint;
    // No minimising; no maximising for a window that cannot be resized.
    flags &= ~Qt::WindowMinimizeButtonHint;
    if (fixedSize)
        flags &= ~Qt::WindowMaximizeButtonHint;
    // Changing the flags hides a window that is already visible, one reason to apply the chrome
    // before the first show.
    window->setWindowFlags(flags);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("DialogChromeContent"));
    content->setLayout(window->layout()); // takes the layout and its widgets over
    const bool canMaximize = !fixedSize;
    auto* controller = new ChromeController(window, canMaximize);

    // The caption buttons: maximise (or restore) and close.
    auto* glyphs = new QWidget();
    // The two glyphs lie on top of each other at the holder's origin, without a layout. The
    // restore glyph starts hidden, and a window state change swaps them.
    glyphs->setFixedSize(12, 12);
    glyphs->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* maximizeGlyph = new CaptionGlyph(MaximizePath(), 1.25, false, glyphs);
    maximizeGlyph->setObjectName(QStringLiteral("DialogChromeMaximizeGlyph"));
    auto* restoreGlyph = new CaptionGlyph(RestorePath(), 1.25, false, glyphs);
    restoreGlyph->setObjectName(QStringLiteral("DialogChromeRestoreGlyph"));
    restoreGlyph->hide();
    auto* maximize = CaptionButton(QStringLiteral("DialogChromeMaximize"), MaximizeText, MaximizeText,
        [controller] { controller->ToggleMaximized(); }, glyphs);
    maximize->setVisible(canMaximize);
    auto* closeGlyph = new CaptionGlyph(ClosePath(), 1.5, true);
    // The button takes the window's ordinary close path, so a close event handler there can still
    // refuse.
    auto* close = CaptionButton(QStringLiteral("DialogChromeClose"), CloseName, CloseToolTip,
        [window] { window->close(); }, closeGlyph);
    StyleClasses::Add(close, StyleClass::FocusCaptionClose);

    // The title bar over the content, inside a one-pixel frame.
    auto* root = new ChromeRoot();
    root->setObjectName(QStringLiteral("DialogChromeRoot"));
    auto* titleBar = new ChromeTitleBar(root);
    titleBar->setObjectName(QStringLiteral("DialogChromeTitleBar"));
    titleBar->setMinimumHeight(36);
    auto* dragRegion = new ChromeDragRegion(controller, titleBar);
    dragRegion->setObjectName(QStringLiteral("DialogChromeDragRegion"));
    auto* title = new ChromeTitle(window->windowTitle(), dragRegion);
    title->setObjectName(QStringLiteral("DialogChromeTitle"));
    auto* dragLayout = new QHBoxLayout(dragRegion);
    dragLayout->setContentsMargins(0, 0, 0, 0);
    dragLayout->addWidget(title);
    auto* barLayout = new QHBoxLayout(titleBar);
    // The title starts 14 pixels in, while the buttons run up to the frame at the right. The
    // bottom pixel is left for the separator.
    barLayout->setContentsMargins(14, 0, 0, 1);
    barLayout->setSpacing(0);
    barLayout->addWidget(dragRegion, 1);
    barLayout->addWidget(maximize);
    barLayout->addWidget(close);

    auto* rootLayout = new QGridLayout(root);
    rootLayout->setContentsMargins(1, 1, 1, 1); // the frame
    rootLayout->setSpacing(0);
    rootLayout->addWidget(titleBar, 0, 0);
    rootLayout->addWidget(content, 1, 0);
    // Spare height goes to the content row, so the title bar does not grow with the window.
    rootLayout->setRowStretch(1, 1);
    if (canMaximize) {
        // Without a system frame, the corner grip is how a resizable dialog is resized.
        auto* grip = new QSizeGrip(root);
        // The grip shares the content's grid cell. It is created after the content has joined the
        // root, which stacks it above the content.
        grip->setObjectName(QStringLiteral("DialogChromeSizeGrip"));
        rootLayout->addWidget(grip, 1, 0, Qt::AlignRight | Qt::AlignBottom);
    }
    // A widget accepts only one layout at a time; this one can be installed because the first was
    // handed to the content widget above.
    auto* windowLayout = new QVBoxLayout(window);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
    windowLayout->addWidget(root);
    // The old layout now fixes only the content widget's size, so the constraint is repeated here
    // for the window itself.
    if (layoutFixesSize)
        windowLayout->setSizeConstraint(QLayout::SetFixedSize);
    // A fixed dialog has all the parts too, with its maximise button hidden, so the controller
    // needs no special case for it. This call must come before the first show.
    controller->SetParts(maximizeGlyph, restoreGlyph, maximize, root);

    // The dialog's own look: fields outlined in the control colour, 13-pixel text.
    StyleClasses::Add(window, StyleClass::FocusDialog);
    // Child widgets that set no font size of their own inherit this one.
    QFont font = window->font();
    font.setPixelSize(13);
    window->setFont(font);
}

std::uint32_t WindowFrameColor::ToColorRef(const QColor& color)
{
    // Red 0x12, green 0x34 and blue 0x56 give 0x00563412.
    return std::uint32_t(color.red()) | (std::uint32_t(color.green()) << 8) | (std::uint32_t(color.blue()) << 16);
}

} // namespace Velkaris::Demo
