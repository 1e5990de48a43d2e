#pragma once

// The program's caret layer, in place of the editor control's own. The caret glides
// (100 ms, ease-out, with a fading trail) after a few typed characters, fades down to
// 12 % and back instead of switching off, and holds still when the desktop turns
// animations off, after the desktop's caret time-out, with several carets or a rectangle
// selection. The window property SmoothCaret (default true) turns glide and fade off for
// every caret of a window: the caret then blinks hard.
//
// Only the caret's own rectangle is repainted for a blink frame; no text is laid out.

#include "textedit/TextView.h"
#include "textedit/document/Event.h"

#include <QColor>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <limits>
#include <memory>
#include <utility>

class QObject;
class QTimer;
class QWidget;

namespace Velkaris::TextEdit {
class TextArea;
struct TextInputEventArgs;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

class EditorCaret final : public TextEdit::Layer
{
public:
    // Milliseconds of a monotonic clock.
    using TimeSource = std::function<double()>;
    // What the desktop says about motion; each member may be left empty for the default
    // (the desktop settings portal and the toolkit's cursor flash time).
    struct MotionSource
    {
        std::function<bool()> AnimationsEnabled;
        std::function<double()> CaretTimeout; // ms, +infinity: never
        std::function<int()> FlashTime;       // a whole blink cycle in ms; 0: no blinking
    };

    static constexpr double GlideMilliseconds = 100;
    static constexpr double GlideDistance = 64;
    static constexpr double MinimumOpacity = 0.12;

    // Gives the area the theme's caret colour and puts a caret layer in place of the
    // area's caret layer; returns it (the view keeps it).
    static std::shared_ptr<EditorCaret> Attach(TextEdit::TextArea& area, TimeSource clock = {},
                                               MotionSource motion = {});

    EditorCaret(TextEdit::TextArea& area, TimeSource clock, MotionSource motion);
    ~EditorCaret() override;

    void Render(QPainter& painter) override;
    void Invalidate() override;

    // A caret bar from `rectangle` snapped to the device pixels of `scaling`: its left,
    // top and bottom rounded (half to even) to whole device pixels, its width two
    // device-independent units widened to whole device pixels (the given width is not
    // used), its height never negative.
    static QRectF SnapLine(const QRectF& rectangle, double scaling);
    // A glide goes from one caret rectangle to another on the same row, of the same
    // height, that moved by more than nothing and at most GlideDistance.
    static bool CanGlide(const QRectF& from, const QRectF& to);
    // Opacity at `elapsed` ms into blinking with half period `period`, and the delay in ms
    // until the next frame that changes it.
    static std::pair<double, double> BlinkFrame(double elapsed, double period, bool smooth);

    // The window property that turns glide and fade off for a window's carets.
    static void SetSmoothCaret(QWidget* window, bool smooth);
    static bool SmoothCaret(const QWidget* window);

    // Typed text that may glide the caret: motion on, an editable area without overstrike,
    // one caret and no selection, the caret where it was last drawn, keyboard input of 1 to
    // 8 characters without line breaks or tabs.
    bool IsDirectTyping(const TextEdit::TextInputEventArgs& input) const;
    // One caret and no rectangle selection.
    bool SingleCaret() const;

    // ---- State, for the program's diagnostics and tests ----
    // The caret's opacity in the blink now.
    double Opacity() const noexcept { return m_opacity; }
    // The frame timer's pending delay in ms, +infinity when it is stopped.
    double ScheduledDelay() const;
    // What the frame timer does when it fires.
    void Tick();

private:
    struct Watcher;

    void RefreshMotion();
    void Restart();
    void ResetVisual();
    void HideCaret();
    // Opacity and next frame from the blink state; with `repaint`, a changed opacity
    // repaints the caret's rectangle.
    void UpdateBlink(bool repaint);
    void Schedule(double delay);
    void StopTimer();
    void InvalidateDrawing();
    void FollowWindow();
    bool WindowActive() const;
    double Now() const { return m_clock(); }

    TextEdit::TextArea& m_area;
    TimeSource m_clock;
    MotionSource m_motion;
    std::unique_ptr<Watcher> m_watcher; // owns the timer and the window filter
    QPointer<QWidget> m_window; // the window can be destroyed before the layer

    double m_blinkPeriod = 0;
    double m_caretTimeout = std::numeric_limits<double>::infinity();
    double m_restart = 0;
    double m_drawnX = 0;
    double m_glideStartX = 0;
    double m_trailStartX = 0;
    int m_typingOffset = -1;
    int m_lastDrawnOffset = -1;
    bool m_glidePending = false;
    bool m_gliding = false;
    bool m_motionEnabled = true;
    QRectF m_lastCaret;

    bool m_visible = false;
    QRectF m_visual;
    QColor m_color;
    double m_opacity = 1;
    QRectF m_trail;
    double m_trailOpacity = 0;
    QRectF m_drawn; // everything the last render painted

    TextEdit::EventConnections m_connections;
};

} // namespace Velkaris::Demo::Editor
