// The caret layer's behaviour: blink, glide, restraint. SnapLine is in EditorCaret.cpp.
#include "editor/EditorCaret.h"

#include "editor/MultiCaretEditing.h"
#include "textedit/Caret.h"
#include "textedit/InputTypes.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "ui/FocusTheme.h"
#include "ui/WindowsMotionSettings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cmath>

namespace Velkaris::Demo::Editor {

namespace {

const char* const kSmoothCaret = "SmoothCaret";

// Only differences of this clock are used, and a steady clock keeps changes of the system time out
// of the blink phase.
double SteadyMilliseconds()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

} // namespace

// The frame timer and the watch on the top-level window (activation, SmoothCaret).
struct EditorCaret::Watcher final : QObject
{
    explicit Watcher(EditorCaret& owner) : Owner(owner)
    {
        Timer.setSingleShot(true);
        Timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&Timer, &QTimer::timeout, this, [this] { Owner.Tick(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == Owner.m_window) {
            switch (event->type()) {
            case QEvent::WindowActivate:
            case QEvent::WindowDeactivate:
                if (Owner.WindowActive() && Owner.m_area.IsKeyboardFocusWithin())
                    Owner.RefreshMotion();
                else
                    Owner.ResetVisual();
                break;
            case QEvent::DynamicPropertyChange:
                if (static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == kSmoothCaret
                    && Owner.m_area.IsKeyboardFocusWithin())
                    Owner.RefreshMotion();
                break;
            default:
                break;
            }
        }
        return false;
    }

    EditorCaret& Owner;
    QTimer Timer;
};

// Replacing the view's caret layer means Render also has to draw that layer's background
// renderers.
std::shared_ptr<EditorCaret> EditorCaret::Attach(TextEdit::TextArea& area, TimeSource clock, MotionSource motion)
{
    area.SetCaretBrush(FocusTheme::State().EditorCaret.Color());
    auto layer = std::make_shared<EditorCaret>(area, std::move(clock), std::move(motion));
    area.TextView()->InsertLayer(layer, TextEdit::KnownLayer::Caret, TextEdit::LayerInsertionPosition::Replace);
    return layer;
}

EditorCaret::EditorCaret(TextEdit::TextArea& area, TimeSource clock, MotionSource motion)
    : Layer(*area.TextView()), m_area(area), m_clock(clock ? std::move(clock) : TimeSource(SteadyMilliseconds)),
      m_motion(std::move(motion)), m_watcher(std::make_unique<Watcher>(*this))
{
    if (!m_motion.AnimationsEnabled)
        m_motion.AnimationsEnabled = [] { return WindowsMotionSettings::AnimationsEnabled(); };
    if (!m_motion.CaretTimeout)
        m_motion.CaretTimeout = [] { return WindowsMotionSettings::CaretTimeout(); };
    if (!m_motion.FlashTime)
        m_motion.FlashTime = [] { return QGuiApplication::styleHints()->cursorFlashTime(); };
    m_restart = Now();
    TextEdit::TextView& view = *area.TextView();
    m_connections += area.GotFocus().Add([this] { RefreshMotion(); });
    m_connections += area.LostFocus().Add([this] { ResetVisual(); });
    m_connections += area.Caret().PositionChanged().Add([this] { Restart(); });
    m_connections += area.SelectionChanged().Add([this] { Restart(); });
    m_connections += area.DocumentChanged().Add([this] { ResetVisual(); });
    m_connections += area.OverstrikeModeChanged().Add([this] { Restart(); });
    m_connections += view.ScrollOffsetChanged().Add([this] { ResetVisual(); });
    m_connections += view.VisualLinesChanged().Add([this] { InvalidateDrawing(); });
    // Typing is recognised in two steps: the offset is noted before the text goes in, or -1 when
    // no glide is wanted, and TextEntered then checks that the caret moved forward.
    m_connections += area.TextEntering().Add([this](TextEdit::TextInputEventArgs& input) {
        m_typingOffset = IsDirectTyping(input) ? m_area.Caret().Offset() : -1;
    });
    m_connections += area.TextEntered().Add([this](TextEdit::TextInputEventArgs&) {
        if (m_typingOffset >= 0 && m_area.Caret().Offset() > m_typingOffset) {
            // Restart clears m_glidePending, so the flag has to be set after it.
            Restart();
            m_glidePending = true;
        }
        m_typingOffset = -1;
    });
    FollowWindow();
    // An area that already has the focus has no GotFocus to wait for, so the settings are read
    // here.
    if (area.IsKeyboardFocusWithin())
        RefreshMotion();
}

EditorCaret::~EditorCaret()
{
    if (m_window)
        m_window->removeEventFilter(m_watcher.get());
}

void EditorCaret::SetSmoothCaret(QWidget* window, bool smooth)
{
    if (window)
        window->setProperty(kSmoothCaret, smooth);
}

// Smooth unless the window's property is set to false; no window counts as smooth too.
bool EditorCaret::SmoothCaret(const QWidget* window)
{
    if (!window)
        return true;
    const QVariant value = window->property(kSmoothCaret);
    return !value.isValid() || value.toBool();
}

// Glides only along one line: y and height must match exactly. The empty rectangle HideCaret
// leaves has no height, so a caret that was hidden appears at once in its new place.
bool EditorCaret::CanGlide(const QRectF& from, const QRectF& to)
{
    const double distance = std::abs(from.x() - to.x());
    return from.height() > 0 && from.y() == to.y() && from.height() == to.height() && distance > 0
        && distance <= GlideDistance;
}

// Returns the opacity and the milliseconds until the next look; period must be above zero. A cycle
// is two periods, shown then hidden. With period 530 and no smoothing, elapsed 600 gives q = 70 in
// the second half: opacity 0 and 460 ms to wait.
std::pair<double, double> EditorCaret::BlinkFrame(double elapsed, double period, bool smooth)
{
    const double p = std::fmod(std::max(0.0, elapsed), 2 * period);
    const double q = std::fmod(p, period);
    const bool firstHalf = p < period;
    if (!smooth)
        return {firstHalf ? 1.0 : 0.0, period - q};
    // The fade sits at the end of each half. With period 530 it starts at 370, so at q = 450 h is
    // 0.5 and the opacity lies midway between 1 and MinimumOpacity. The second half climbs back
    // from MinimumOpacity to 1.
    const double fade = std::min(160.0, period / 2);
    const double start = period - fade;
    const double h = std::max(0.0, (q - start) / fade);
    const double s = h * h * (3 - 2 * h) * (1 - MinimumOpacity);
    const double opacity = firstHalf ? 1 - s : s + MinimumOpacity;
    // Before the fade nothing changes, so one sleep reaches a quarter into it: with period 530, q
    // = 100 waits 270 + 40 = 310 ms. Inside it the steps are 40 ms, cut short at the end of the
    // half.
    const double delay = q < start ? (start - q) + fade / 4 : std::min(fade / 4, period - q);
    return {opacity, delay};
}

bool EditorCaret::SingleCaret() const
{
    if (dynamic_cast<const TextEdit::RectangleSelection*>(m_area.Selection().get()))
        return false;
    return MultiCaretEditing::Count(m_area) == 1;
}

// A glide needs a caret that was on screen where the typing starts: the offset must be the one
// last painted, which HideCaret sets to -1 so that it can't match. Longer text, line breaks and
// tabs make the caret jump instead.
bool EditorCaret::IsDirectTyping(const TextEdit::TextInputEventArgs& input) const
{
    if (!m_motionEnabled || m_area.IsReadOnly() || m_area.OverstrikeMode() || !SingleCaret()
        || !m_area.Selection()->IsEmpty() || m_area.Caret().Offset() != m_lastDrawnOffset || !input.Source)
        return false;
    const QString& text = input.Text;
    if (text.isEmpty() || text.size() > 8)
        return false;
    for (const QChar c : text)
        if (c == u'\r' || c == u'\n' || c == u'\t')
            return false;
    return true;
}

// The view can end up in another window, so the event filter moves with it; Render and
// RefreshMotion call this before they ask about the window.
void EditorCaret::FollowWindow()
{
    QWidget* window = View().window();
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(m_watcher.get());
    m_window = window;
    if (m_window)
        m_window->installEventFilter(m_watcher.get());
}

bool EditorCaret::WindowActive() const
{
    return !m_window || m_window->isActiveWindow();
}

void EditorCaret::RefreshMotion()
{
    FollowWindow();
    const bool animations = m_motion.AnimationsEnabled();
    m_motionEnabled = animations && SmoothCaret(m_window);
    const int flash = m_motion.FlashTime();
    // The flash time is a whole cycle: 1060 ms gives halves of 530. Zero means a steady caret.
    // Turning off SmoothCaret alone leaves the blink on, without the fade.
    m_blinkPeriod = !animations || flash <= 0 ? 0.0 : flash / 2.0;
    const double timeout = m_motion.CaretTimeout();
    m_caretTimeout = timeout > 0 ? timeout : kInfinity;
    Restart();
}

// Puts the caret back at the start of its visible half and ends a glide. m_restart also serves as
// the start time of the next glide.
void EditorCaret::Restart()
{
    m_restart = Now();
    m_glidePending = false;
    m_gliding = false;
    InvalidateDrawing();
}

// m_drawn is left alone, so that InvalidateDrawing can still repaint where the caret was.
void EditorCaret::HideCaret()
{
    m_lastCaret = {};
    m_lastDrawnOffset = -1;
    m_visible = false;
}

void EditorCaret::ResetVisual()
{
    StopTimer();
    HideCaret();
    Restart();
}

void EditorCaret::StopTimer()
{
    m_watcher->Timer.stop();
}

double EditorCaret::ScheduledDelay() const
{
    return m_watcher->Timer.isActive() ? double(m_watcher->Timer.interval()) : kInfinity;
}

void EditorCaret::Schedule(double delay)
{
    // Rounded up so the wake-up is not asked for before its step is due, and at least 1 ms so the
    // timer can't spin.
    m_watcher->Timer.setInterval(int(std::max(1.0, std::ceil(delay))));
    m_watcher->Timer.start();
}

void EditorCaret::Tick()
{
    StopTimer();
    // A glide moves the caret, which only Render works out; a blink changes just the opacity.
    // Either path schedules the next wake-up through UpdateBlink.
    if (m_gliding)
        InvalidateDrawing();
    else
        UpdateBlink(true);
}

void EditorCaret::Invalidate()
{
    InvalidateDrawing();
}

void EditorCaret::InvalidateDrawing()
{
    TextEdit::TextView& view = View();
    if (!IsAttached())
        return;
    if (!view.VisualLinesValid()) {
        InvalidateVisual();
        return;
    }
    // Covers both the old drawing and the new place, so a moved caret leaves no remains.
    QRectF area = m_drawn;
    if (view.Document() && view.GetVisualLine(m_area.Caret().Line())) {
        QRectF now = m_area.Caret().CalculateCaretRectangle().translated(-view.ScrollOffset());
        now.setWidth(std::max(now.width(), 3.0));
        area = area.united(now);
        if (m_area.Composition().IsActive())
            area = area.united(m_area.Composition().Rectangle.translated(-view.ScrollOffset()));
    }
    if (!area.isEmpty())
        InvalidateRect(area.adjusted(-2, -2, 2, 2));
}

void EditorCaret::UpdateBlink(bool repaint)
{
    if (!m_visible)
        return;
    const double elapsed = Now() - m_restart;
    double opacity = 1;
    double delay = kInfinity;
    // Several carets, a rectangular selection or an expired timeout leave the defaults: full
    // opacity and no blink timer.
    if (m_blinkPeriod > 0 && SingleCaret() && m_caretTimeout > elapsed)
        std::tie(opacity, delay) = BlinkFrame(elapsed, m_blinkPeriod, m_motionEnabled);
    const bool changed = opacity != m_opacity;
    m_opacity = opacity;
    // Wakes at the timeout at the latest, so the caret turns solid on time: 4900 ms into a 5000 ms
    // timeout, a delay of 300 becomes 100.
    if (std::isfinite(delay))
        delay = std::min(delay, m_caretTimeout - elapsed);
    if (m_gliding)
        delay = std::min(1000.0 / 60.0, delay);
    if (std::isfinite(delay))
        Schedule(delay);
    if (repaint && changed)
        InvalidateRect(m_visual.adjusted(-1, -1, 1, 1));
}

void EditorCaret::Render(QPainter& painter)
{
    TextEdit::TextView& view = View();
    view.DrawBackgroundRenderers(painter, TextEdit::KnownLayer::Caret);
    // Stopped up front, so the early returns below leave no timer running for a hidden caret.
    StopTimer();
    m_trail = {};
    m_trailOpacity = 0;
    m_drawn = {};
    FollowWindow();
    const bool focused = m_area.IsKeyboardFocusWithin();
    if (focused && m_area.Composition().IsActive()) {
        // The input method's text replaces the caret while it is composed.
        HideCaret();
        m_area.DrawComposition(painter);
        m_drawn = m_area.Composition().Rectangle.translated(-view.ScrollOffset());
        return;
    }
    if (!focused || !WindowActive() || !view.VisualLinesValid() || !view.Document()
        || !view.GetVisualLine(m_area.Caret().Line())) {
        HideCaret();
        return;
    }
    const QRectF caret = m_area.Caret().CalculateCaretRectangle().translated(-view.ScrollOffset());
    const double x = caret.x(), y = caret.y(), w = caret.width(), h = caret.height();
    if (!QRectF(x, y, std::max(2.0, w), h).intersects(QRectF(0, 0, view.width(), view.height()))) {
        HideCaret();
        return;
    }
    if (!m_glidePending) {
        if (caret != m_lastCaret)
            m_gliding = false; // a move that did not come from typing, or a scroll
    } else {
        // Uses m_lastCaret before it is overwritten below. The caret starts from where it was last
        // drawn, so fast typing continues an unfinished glide, while the trail starts at the last
        // true position.
        m_gliding = CanGlide(m_lastCaret, caret);
        m_glideStartX = m_drawnX;
        m_trailStartX = m_lastCaret.x();
        m_glidePending = false;
    }
    m_lastCaret = caret;
    m_lastDrawnOffset = m_area.Caret().Offset();
    const double scaling = view.RenderScaling();
    const QColor brush = m_area.CaretBrush().color();
    const double elapsed = Now() - m_restart;
    m_drawnX = x;
    painter.save();
    if (m_gliding && elapsed < GlideMilliseconds) {
        const double t = std::max(0.0, elapsed) / GlideMilliseconds;
        // Cubic ease-out: going from 100 to 108, half the time gives u = 0.5 and 108 - 8 × 0.125 =
        // 107.
        const double u = 1 - t;
        m_drawnX = x + (m_glideStartX - x) * u * u * u;
        m_trail = QRectF(std::min(m_trailStartX, x), y + h - 2, std::abs(x - m_trailStartX), 1.5);
        m_trailOpacity = 0.28 * u;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_trailOpacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(brush);
        painter.drawRoundedRect(m_trail, 0.75, 0.75);
        painter.setOpacity(1);
    } else {
        // With m_gliding cleared, Tick goes back to blink-only updates.
        m_gliding = false;
    }
    const bool overstrike = m_area.OverstrikeMode();
    m_visual = overstrike ? caret : SnapLine(QRectF(m_drawnX, y, w, h), scaling);
    m_color = brush;
    if (overstrike)
        m_color.setAlpha(100);
    // Must be set before UpdateBlink, which ignores a hidden caret; UpdateBlink in turn must set
    // m_opacity before the fill.
    m_visible = true;
    UpdateBlink(false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setOpacity(m_opacity);
    painter.fillRect(m_visual, m_color);
    painter.restore();
    // Includes the trail, so the next InvalidateDrawing clears that too.
    m_drawn = m_visual.united(m_trail);
}

} // namespace Velkaris::Demo::Editor
