#pragma once

#include <QFont>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVariantAnimation;

namespace Velkaris::Demo {

class LiveGradient;
class TabHeaderLayout;

// Where a painted part takes its colour: read at paint time, so theme switches show at once.
using ColorSource = std::function<QColor()>;

// A line glyph or icon: a path in a fixed box, stroked (and optionally filled) with live colours.
class PathGlyph : public QWidget
{
public:
    PathGlyph(const QString& pathData, QSize size, ColorSource stroke, double thickness, bool roundCaps = false,
              QWidget* parent = nullptr);
    const QPainterPath& Path() const { return m_path; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_pathData;
    QPainterPath m_path;
    ColorSource m_stroke;
    double m_thickness;
    bool m_roundCaps;
};

// A box with a live background (colour or gradient) and optional one-pixel border lines.
class ThemedBox : public QWidget
{
public:
    explicit ThemedBox(QWidget* parent = nullptr);
    void SetBackground(ColorSource color) { m_background = std::move(color); }
    void SetGradient(const LiveGradient* gradient) { m_gradient = gradient; }
    // Border lines in the order left, top, right, bottom (0 or 1 pixel each).
    void SetBorder(ColorSource color, QMargins lines) { m_border = std::move(color), m_lines = lines; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorSource m_background;
    const LiveGradient* m_gradient = nullptr;
    ColorSource m_border;
    QMargins m_lines;
};

// One line of text cut with an ellipsis when it does not fit; its colour is live.
class ElidedLabel : public QWidget
{
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    QString Text() const { return m_text; }
    void SetText(const QString& text);
    void SetColor(ColorSource color) { m_color = std::move(color); update(); }
    void SetMaximumTextWidth(int width) { m_maxWidth = width; updateGeometry(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    ColorSource m_color;
    int m_maxWidth = QWIDGETSIZE_MAX;
    // The text as last elided, and for what width, font and resolution: a tab strip paints
    // its titles again far more often than they change.
    QString m_elided;
    int m_elidedWidth = -1;
    int m_elidedDpi = 0;
    QFont m_elidedFont;
};

// A small filled circle (the unsaved-changes dot); its opacity is 0 or 1.
class DotWidget : public QWidget
{
public:
    DotWidget(ColorSource color, QWidget* parent = nullptr);
    double Opacity() const { return m_opacity; }
    void SetOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorSource m_color;
    double m_opacity = 0;
};

class WorkspaceTabs;

// One tab of a strip: its header (laid out by the owner) and the content it shows when selected.
class TabItem : public QWidget
{
public:
    // Opacity of a tint painted behind the header.
    static constexpr double TintOpacity = 0.22;

    explicit TabItem(QWidget* parent = nullptr);
    ~TabItem() override;
    WorkspaceTabs* Strip() const { return m_strip; }
    bool IsSelected() const;
    // Placed by its strip's layout since it was inserted; until then it paints nothing (its
    // geometry means nothing yet). An item outside a strip counts as placed.
    bool IsArranged() const { return !m_strip || m_arranged; }
    QWidget* Content() const { return m_content; }
    // The strip shows the content while the item is selected; the item owns it.
    void SetContent(QWidget* content);
    // Content made only when the strip first shows it (the item shows none until then); a
    // later SetContent drops the maker.
    void SetContentMaker(std::function<QWidget*()> make);
    bool HasContentMaker() const { return bool(m_contentMaker); }
    // The header's colour (invalid: none); a tinted header carries the property "tinted".
    void SetTint(const QColor& color);
    QColor Tint() const { return m_tint; }
    // The header's own opacity while it is being dragged (1 otherwise).
    void SetDragOpacity(double opacity);
    double DragOpacity() const { return m_dragOpacity; }
    // Slides the header sideways by an offset (over `durationMs`, eased; 0: at once) without
    // changing its place in the rows; the header rows keep it while they lay out.
    void SlideTo(double offset, int durationMs);
    double SlideTarget() const { return m_slideTarget; }
    double SlideOffset() const { return m_slide; }
    std::function<void(QPoint)> ContextMenuRequested;
    // The strip calls this when the header enters the visible part of the header rows (or
    // comes close to it), so a header may put off building what only shows on screen.
    virtual void ComeIntoView() {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class WorkspaceTabs;
    WorkspaceTabs* m_strip = nullptr;
    QPointer<QWidget> m_content;
    std::function<QWidget*()> m_contentMaker;
    void ApplySlide(double value);
    QColor m_tint;
    double m_dragOpacity = 1;
    double m_slide = 0;
    double m_slideTarget = 0;
    QPointer<QVariantAnimation> m_slideAnimation;
    bool m_hovered = false;
    // Placed by the strip's layout since it was inserted (before that its geometry means nothing).
    bool m_arranged = false;
    // Hidden by its strip while the strip was hidden, far from the visible part of the rows.
    bool m_parked = false;
};

// The tab strip of one leaf group: a header bar named "TabBar" holding the header panel
// (TabHeaderLayout: the rows of tab headers in a scrolling viewport, the drop marker and the
// group's action buttons), and the selected item's content below. The header keeps one
// scrolling row or wraps into rows, scrolls with an eased animation on the wheel and keeps
// the selected header in view after selection and layout changes.
class WorkspaceTabs : public QWidget
{
    Q_OBJECT

public:
    static constexpr double SingleRowWheelStep = 96;
    static constexpr double MultiRowWheelStep = 35;
    static constexpr int ScrollAnimationMs = 140;

    explicit WorkspaceTabs(QWidget* parent = nullptr);
    ~WorkspaceTabs() override;

    int Count() const { return int(m_items.size()); }
    int IndexOf(const TabItem* item) const { return int(m_items.indexOf(const_cast<TabItem*>(item))); }
    TabItem* ItemAt(int index) const { return m_items.value(index); }
    const QList<TabItem*>& Items() const { return m_items; }
    // Inserts (the index clamped to 0..Count) without changing the selection.
    void Insert(int index, TabItem* item);
    // Takes the item out (it keeps existing); a removed selected item passes the selection
    // to the item now at its index, else the one before it.
    void Remove(TabItem* item);
    TabItem* SelectedItem() const { return m_selected; }
    void SetSelectedItem(TabItem* item);
    QWidget* TabBar() const { return m_bar; }
    TabHeaderLayout* HeaderLayout() const { return m_header; }
    QScrollArea* HeaderViewport() const;
    QWidget* HeaderActions() const { return m_actions; }
    void SetHeaderActions(QWidget* actions);
    // The row limit (0: as many as fit).
    int MaxRows() const { return m_maxRows; }
    void SetMaxRows(int rows);
    // Lays the header out now (it otherwise follows size, item and header changes by itself).
    void UpdateHeaderLayout();

    // Shows the drop marker with its top-left corner at a point of the header viewport, or hides it.
    void ShowTabDropMarker(std::optional<QPoint> at);
    // Scrolls the header by a wheel delta in notches (positive: toward the start); true when
    // the event is consumed.
    bool ScrollHeaderByWheel(QPointF delta, bool animate);
    // Ends a running animation at its target; true when one was running.
    bool FinishHeaderScroll();
    bool IsHeaderScrollAnimating() const { return m_animation.Active; }
    QPoint HeaderOffset() const;
    QPoint ClampHeaderOffset(QPointF offset) const;
    void QueueSelectedHeaderReveal();
    bool IsRevealQueued() const { return m_revealQueued; }
    // One animation frame at a time stamp in milliseconds.
    void AdvanceHeaderScroll(qint64 now);
    // The clock of the animation (milliseconds) and the system's animation switch; both
    // replaceable for tests.
    void SetClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    void SetAnimationsEnabled(std::function<bool()> enabled) { m_animationsEnabled = std::move(enabled); }

Q_SIGNALS:
    void SelectionChanged(TabItem* item);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class TabItem;
    // A strip that is hidden (its workspace left, the home page shown) hides the headers
    // outside the visible part of its rows as well, and shows them again after the paints
    // pending once the strip shows: showing a strip then shows the few headers on screen
    // before its first frame, not each of a hundred (every widget shown costs its events).
    void ParkFarHeaders();
    void ShowParkedHeaders();
    // Whether a placed header lies within (or near) the visible part of the rows.
    QRect NearViewRect() const;
    // An item deleted while still in the strip leaves it without a trace.
    void Forget(TabItem* item);
    void ShowSelectedContent();
    void SyncHeaders();
    void SetHeaderOffset(QPoint offset);
    void ClearHeaderAnimation();
    void RequestFrame();
    void OnHeaderLayoutUpdated();
    void OnFocusChanged(QWidget* now);
    // Tells the headers within (or near) the visible part of the rows that they show.
    void NoteHeadersInView();
    void ClearRevealTracking();
    qint64 Now() const;

    struct HeaderAnimation
    {
        bool Active = false;
        QPointF From;
        QPointF To;
        std::optional<qint64> Start;
        std::optional<qint64> LastFrame;
    };
    struct RevealTracking
    {
        bool WasFullyVisible = false;
        QRect Bounds;
        QSize ViewportSize;
    };

    QList<TabItem*> m_items;
    TabItem* m_selected = nullptr;
    QWidget* m_bar = nullptr;
    TabHeaderLayout* m_header = nullptr;
    QWidget* m_actions = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_emptyPage = nullptr;
    QTimer* m_frameTimer = nullptr;
    std::function<qint64()> m_clock;
    std::function<bool()> m_animationsEnabled;
    HeaderAnimation m_animation;
    RevealTracking m_tracking;
    int m_maxRows = 1;
    bool m_revealQueued = false;
    bool m_unparkQueued = false;
    bool m_applyingOffset = false;
    bool m_wasSingle = true;
    bool m_layingOut = false;
};

// The workspace host: shows one content widget at a time. Replacing the content hides and
// detaches the previous one without deleting it (group hosts are reused across rebuilds).
class ContentHost : public QWidget
{
public:
    explicit ContentHost(QWidget* parent = nullptr);
    QWidget* Content() const { return m_content; }
    void SetContent(QWidget* content);
    // Keeps `widget` as a hidden child outside the layout (the current content is taken out of
    // view first when it is that widget). Shown again as content later, it is not re-parented:
    // a move to another parent resolves the font and palette of every widget below it again.
    void KeepHidden(QWidget* widget);

private:
    QPointer<QWidget> m_content;
};

} // namespace Velkaris::Demo
