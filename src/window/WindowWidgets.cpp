/*
 * Paints the small themed widgets of the window and runs its tab strip. A strip holds headers in
 * order and a stack of pages. Selecting a header makes its content if need be, turns the stack to
 * it, queues a scroll that brings the header into view and then emits SelectionChanged. Changes to
 * the set of headers post a layout request to the row widget, which the strip's event filter turns
 * into one layout pass. The scroll bars hold the strip's offset, and wheel animation, clamping and
 * the parking of far headers read it from there. An item and its strip point at each other, so
 * whichever is destroyed first has to clear the other's pointer.
 */
#include "window/WindowWidgets.h"

#include "ui/AfterPendingPaints.h"
#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "ui/KeptPictures.h"
#include "window/PathGeometry.h"
#include "window/TabHeaderLayout.h"
#include "window/TabHeaderRows.h"
#include "ui/WindowsMotionSettings.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Velkaris::Demo {

PathGlyph::PathGlyph(const QString& pathData, QSize size, ColorSource stroke, double thickness, bool roundCaps,
                     QWidget* parent)
    : QWidget(parent), m_pathData(pathData), m_path(PathGeometry::Parse(pathData)), m_stroke(std::move(stroke)),
      m_thickness(thickness), m_roundCaps(roundCaps)
{
    // The path is parsed once in the constructor, so painting needs only the finished path. The
    // data string is kept as well because it is part of the picture's key.
    setFixedSize(size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace {

// Stroked glyphs kept as pictures, shared by every glyph of the same path, box, stroke,
// colour and pixel ratio (a strip's close buttons all draw one): stroking a path costs far
// more than blending its picture.
struct GlyphKey
{
    QString PathData;
    QSize Size;
    double Thickness = 0;
    bool RoundCaps = false;
    // The colour is part of the key, so a glyph whose colour source answers differently after a
    // theme change asks for another picture instead of showing the old one.
    QRgb Colour = 0;
    double Ratio = 1;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

} // namespace

void PathGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    static KeptPictures<GlyphKey> pictures(24);
    const double ratio = devicePixelRatioF();
    // The colour source is asked at each paint, so a plain repaint is enough to take up a new
    // colour.
    const QColor colour = m_stroke();
    const GlyphKey key{m_pathData, size(), m_thickness, m_roundCaps, colour.rgba(), ratio};
    // The picture is sized in device pixels: a 10 by 10 glyph at a ratio of 1.5 asks for one of 15
    // by 15, which keeps the stroke sharp.
    painter.drawImage(QPoint(0, 0), pictures.Get(key, (QSizeF(size()) * ratio).toSize(), ratio, [&](QPainter& picture) {
        picture.setPen(QPen(colour, m_thickness, Qt::SolidLine, m_roundCaps ? Qt::RoundCap : Qt::FlatCap,
                            m_roundCaps ? Qt::RoundJoin : Qt::MiterJoin));
        picture.setBrush(Qt::NoBrush);
        picture.drawPath(m_path);
    }));
}

ThemedBox::ThemedBox(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void ThemedBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A gradient takes precedence over a flat background. With neither set, nothing is filled.
    if (m_gradient)
        painter.fillRect(rect(), m_gradient->ToGradient(QRectF(rect())));
    else if (m_background)
        painter.fillRect(rect(), m_background());
    // The lines are drawn after the fill, inside the box. A non-zero margin only switches its side
    // on: the line is one pixel wide whatever the margin's value.
    if (m_border) {
        const QColor color = m_border();
        if (m_lines.left())
            painter.fillRect(QRect(0, 0, 1, height()), color);
        if (m_lines.top())
            painter.fillRect(QRect(0, 0, width(), 1), color);
        if (m_lines.right())
            painter.fillRect(QRect(width() - 1, 0, 1, height()), color);
        if (m_lines.bottom())
            painter.fillRect(QRect(0, height() - 1, width(), 1), color);
    }
}

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::SetText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // No widget is -1 wide, so this makes the next paint shorten the new text even though width,
    // resolution and font are unchanged.
    m_elidedWidth = -1;
    updateGeometry();
    update();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Two pixels of slack are added before the cap applies. With a maximum width of 100, a text 50
    // wide asks for 52 and one 120 wide asks for 100.
    return QSize(std::min(metrics.horizontalAdvance(m_text) + 2, m_maxWidth), metrics.height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // A layout may squeeze the label down to the ellipsis alone; without this smaller hint a long
    // text would hold its full width.
    return QSize(std::min(metrics.horizontalAdvance(QStringLiteral("…")) + 2, m_maxWidth), metrics.height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_color ? m_color() : palette().color(QPalette::WindowText));
    // The shortened text is kept between paints and worked out again only when the width,
    // resolution or font differs from the one it was made for. SetText forces the same by
    // resetting the width.
    if (m_elidedWidth != width() || m_elidedDpi != logicalDpiX() || m_elidedFont != font()) {
        m_elided = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
        m_elidedWidth = width();
        m_elidedDpi = logicalDpiX();
        m_elidedFont = font();
    }
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, m_elided);
}

DotWidget::DotWidget(ColorSource color, QWidget* parent) : QWidget(parent), m_color(std::move(color))
{
    setFixedSize(5, 5);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DotWidget::SetOpacity(double opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

void DotWidget::paintEvent(QPaintEvent*)
{
    if (m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color());
    painter.drawEllipse(QRectF(rect()));
}

TabItem::TabItem(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(30);
    // Horizontally the size hint is an upper limit, so a header can shrink but does not stretch to
    // fill spare room.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

TabItem::~TabItem()
{
    // The strip holds plain references to its items in its list and selection, so they have to go
    // before this object does. A strip that was destroyed first has already cleared m_strip.
    if (m_strip)
        m_strip->Forget(this);
}

bool TabItem::IsSelected() const
{
    return m_strip && m_strip->SelectedItem() == this;
}

// Gives the tab content that is built on first need. For a tab that is not selected, the function
// waits until ShowSelectedContent runs with the tab selected; for the selected one it runs at
// once.
void TabItem::SetContentMaker(std::function<QWidget*()> make)
{
    // This has to come before the new function is stored: SetContent drops any pending maker as
    // well as the old content.
    SetContent(nullptr);
    m_contentMaker = std::move(make);
    if (m_strip && IsSelected())
        m_strip->ShowSelectedContent();
}

// Replaces the tab's page and discards a pending maker, even if the content is the same. The item
// disposes of the content it gives up, so callers must not keep using the old widget.
void TabItem::SetContent(QWidget* content)
{
    m_contentMaker = nullptr;
    if (m_content == content)
        return;
    QWidget* old = m_content;
    m_content = content;
    // The strip turns to the new page before the old one is detached. It shows the selected item's
    // content, so for an unselected tab the visible page stays as it is.
    if (m_strip)
        m_strip->ShowSelectedContent();
    if (old && old != content)
        old->setParent(nullptr), old->deleteLater();
}

void TabItem::SetTint(const QColor& color)
{
    // Alpha is dropped, so two colours that differ only in alpha count as the same tint;
    // paintEvent applies its own opacity. An invalid colour removes the tint.
    const QColor tint = color.isValid() ? QColor(color.red(), color.green(), color.blue()) : QColor();
    if (tint == m_tint)
        return;
    m_tint = tint;
    setProperty("tinted", m_tint.isValid());
    update();
}

void TabItem::SetDragOpacity(double opacity)
{
    if (opacity == m_dragOpacity)
        return;
    m_dragOpacity = opacity;
    update();
}

// Moves the header sideways, relative to the place the layout gave it, until it stands at the
// given offset. A call for the target already being approached or already reached changes nothing,
// so repeated calls during a drag do not restart the motion.
void TabItem::SlideTo(double offset, int durationMs)
{
    if (offset == m_slideTarget && (m_slideAnimation || m_slide == offset))
        return;
    m_slideTarget = offset;
    if (m_slideAnimation)
        m_slideAnimation->stop(), m_slideAnimation->deleteLater();
    // A header that is not visible has nothing to animate, so it takes the final offset directly,
    // as it does for a duration of zero.
    if (durationMs <= 0 || !isVisible()) {
        ApplySlide(offset);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    // Starting from the present offset lets a new target take over halfway without a jump.
    animation->setStartValue(m_slide);
    animation->setEndValue(offset);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { ApplySlide(value.toDouble()); });
    m_slideAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TabItem::ApplySlide(double value)
{
    // The header moves by the difference between the rounded offsets, which leaves its layout
    // position out of the sum. Going from 2.4 to 2.6 moves it by one pixel (2 to 3); going from
    // 2.6 to 3.2 does not move it. The exact value is stored, so rounding errors do not add up.
    const int before = int(std::lround(m_slide));
    m_slide = value;
    setProperty("slideOffset", value);
    const int after = int(std::lround(value));
    if (after != before)
        move(x() + after - before, y());
}

void TabItem::paintEvent(QPaintEvent*)
{
    // A window painted right after many tabs were added would otherwise show them all piled
    // at the strip's start for a frame.
    if (!IsArranged())
        return;
    QPainter painter(this);
    painter.setOpacity(m_dragOpacity);
    DocumentTabLook look;
    look.Selected = IsSelected();
    look.Hovered = m_hovered;
    look.Enabled = isEnabled();
    if (m_tint.isValid()) {
        look.Tint = m_tint;
        look.Tint.setAlphaF(float(TintOpacity));
    }
    ApplicationStyleSheet::PaintDocumentTab(painter, rect(), look);
    if (hasFocus()) {
        // Keyboard focus stays visible on a tab reached with Tab.
        painter.setPen(QPen(FocusTheme::State().Accent.Color(), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(1, 1, -5, -2));
    }
}

void TabItem::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_strip)
        m_strip->SetSelectedItem(this);
    // Presses of the other buttons are accepted too, so they do not travel on to the parent
    // widgets.
    event->accept();
}

void TabItem::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_strip) {
        m_strip->SetSelectedItem(this);
        return;
    }
    if (event->key() == Qt::Key_Menu && ContextMenuRequested) {
        // The key has no pointer position, so the menu opens near the header's lower left corner.
        ContextMenuRequested(mapToGlobal(QPoint(8, height())));
        return;
    }
    QWidget::keyPressEvent(event);
}

void TabItem::contextMenuEvent(QContextMenuEvent* event)
{
    if (ContextMenuRequested) {
        ContextMenuRequested(event->globalPos());
        event->accept();
    }
}

void TabItem::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void TabItem::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

namespace {

constexpr int StripBarPadLeft = 8;
constexpr int StripBarPadTop = 2;
constexpr int StripBarPadRight = 8;
constexpr int StripFrameMs = 16;

// Cubic ease-out for t from 0 to 1: fast at first, then slowing. At t = 0.5 the rest is 0.5, its
// cube is 0.125, and 0.875 of the way is done.
double StripEaseOut(double t)
{
    const double rest = 1 - t;
    return 1 - rest * rest * rest;
}

} // namespace

WorkspaceTabs::WorkspaceTabs(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new ThemedBox(this);
    bar->SetBackground([] { return FocusTheme::State().Deep.Color(); });
    bar->SetBorder([] { return FocusTheme::State().Border.Color(); }, QMargins(0, 0, 0, 1));
    bar->setObjectName(QStringLiteral("TabBar"));
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The extra pixel is for the border line along the bottom of the bar.
    bar->setFixedHeight(int(TabHeaderRows::RowHeight) + StripBarPadTop + 1);
    m_bar = bar;
    m_header = new TabHeaderLayout(m_bar);
    m_header->move(StripBarPadLeft, StripBarPadTop);
    layout->addWidget(m_bar);

    QScrollArea* viewport = m_header->Viewport();
    // These filters feed eventFilter: wheel and resize events come from the scroll area and its
    // viewport, layout requests from the rows and the header.
    viewport->viewport()->installEventFilter(this);
    viewport->installEventFilter(this);
    m_header->Rows()->installEventFilter(this);
    m_header->installEventFilter(this);
    // Both scroll bars report every change of value here, whether it comes from the user, a reveal
    // or the animation itself. Only AdvanceHeaderScroll raises m_applyingOffset, so its own steps
    // do not cancel the animation.
    const auto offsetChanged = [this] {
        // An offset the animation did not write stops it.
        if (!m_applyingOffset)
            ClearHeaderAnimation();
    };
    connect(viewport->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this, offsetChanged] {
        offsetChanged();
        NoteHeadersInView();
    });
    connect(viewport->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, offsetChanged] {
        offsetChanged();
        NoteHeadersInView();
        // The overlaid action area follows the first row.
        if (!m_header->ActionsOutside())
            m_header->Arrange();
    });
    connect(viewport->horizontalScrollBar(), &QScrollBar::sliderPressed, this, [this] { ClearHeaderAnimation(); });
    connect(viewport->verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] { ClearHeaderAnimation(); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { OnFocusChanged(now); });

    m_frameTimer = new QTimer(this);
    // Each animation step asks for the next one, so the timer falls silent by itself once the
    // scroll ends.
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setInterval(StripFrameMs);
    connect(m_frameTimer, &QTimer::timeout, this, [this] { AdvanceHeaderScroll(Now()); });

    m_pages = new QStackedWidget(this);
    // Stands in when no tab is selected or the selected one has no content.
    m_emptyPage = new QWidget(m_pages);
    m_pages->addWidget(m_emptyPage);
    layout->addWidget(m_pages, 1);
    QueueSelectedHeaderReveal();
}

// The items are cut loose before the child widgets are destroyed. Otherwise an item deleted along
// with the row widget would call Forget on a strip whose members are already gone.
WorkspaceTabs::~WorkspaceTabs()
{
    // Items outlive the strip only as orphans.
    for (TabItem* item : m_items)
        item->m_strip = nullptr;
    m_items.clear();
    m_header->Rows()->SetHeaders({});
}

QScrollArea* WorkspaceTabs::HeaderViewport() const
{
    return m_header->Viewport();
}

qint64 WorkspaceTabs::Now() const
{
    // A clock set from outside replaces the built-in one. The built-in clock is shared by all
    // strips and counts milliseconds from its first use.
    if (m_clock)
        return m_clock();
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// Hands the complete header order to the row widget. It must follow each change to m_items, or the
// rows would lay out a stale list.
void WorkspaceTabs::SyncHeaders()
{
    std::vector<QWidget*> headers(m_items.begin(), m_items.end());
    m_header->Rows()->SetHeaders(std::move(headers));
}

void WorkspaceTabs::Insert(int index, TabItem* item)
{
    // An index out of range is brought to the nearest end: 9 in a strip of three items becomes 3,
    // which appends.
    index = std::clamp(index, 0, Count());
    if (item->m_strip && item->m_strip != this)
        item->m_strip->Remove(item);
    item->m_strip = this;
    // Until UpdateHeaderLayout has placed the item, its geometry means nothing. The visibility
    // passes skip it for that time.
    item->m_arranged = false;
    item->m_parked = false;
    m_items.insert(index, item);
    item->setParent(m_header->Rows());
    SyncHeaders();
    // The header lays out once the event loop turns, so adding many tabs lays it out once.
    QCoreApplication::postEvent(m_header->Rows(), new QEvent(QEvent::LayoutRequest));
    // Setting a new parent hides a widget, so the header has to be shown again.
    item->show();
    if (item->m_content && m_pages->indexOf(item->m_content) < 0)
        m_pages->addWidget(item->m_content);
}

// Takes the item out without deleting it. The caller gets back a header without strip, parent,
// slide or drag opacity, still holding its content, ready for Insert into another strip. An item
// that is not in this strip is ignored.
void WorkspaceTabs::Remove(TabItem* item)
{
    const int index = IndexOf(item);
    if (index < 0)
        return;
    m_items.removeAt(index);
    SyncHeaders();
    item->hide();
    item->setParent(nullptr);
    item->m_strip = nullptr;
    item->m_arranged = false;
    item->m_parked = false;
    item->SetDragOpacity(1);
    item->SlideTo(0, 0);
    if (item->m_content && m_pages->indexOf(item->m_content) >= 0) {
        m_pages->removeWidget(item->m_content);
        item->m_content->setParent(item); // the item keeps owning its content
        item->m_content->hide();
    }
    QCoreApplication::postEvent(m_header->Rows(), new QEvent(QEvent::LayoutRequest));
    if (m_selected == item) {
        m_selected = nullptr;
        // The right neighbour has moved into the freed index and is preferred; failing that, the
        // left one is taken. Removing B from A, B, C selects C, while removing C (index 2) finds
        // nothing there and selects B.
        TabItem* next = m_items.value(index, m_items.value(index - 1));
        SetSelectedItem(next);
        // With no item left, SetSelectedItem(nullptr) returns early because m_selected is already
        // null, so the signal has to be sent here.
        if (!next)
            Q_EMIT SelectionChanged(nullptr);
    }
}

// Called from the item's destructor, so it uses the pointer only for comparison. Unlike Remove, it
// selects no neighbour and emits no SelectionChanged.
void WorkspaceTabs::Forget(TabItem* item)
{
    m_items.removeAll(item);
    SyncHeaders();
    if (m_selected == item)
        m_selected = nullptr;
    QCoreApplication::postEvent(m_header->Rows(), new QEvent(QEvent::LayoutRequest));
}

// Null clears the selection. An item of another strip is refused, and selecting the current item
// again emits nothing, so callers that need a reaction in that case must trigger it themselves.
void WorkspaceTabs::SetSelectedItem(TabItem* item)
{
    if (item && item->m_strip != this)
        return;
    if (item == m_selected)
        return;
    TabItem* old = m_selected;
    m_selected = item;
    if (old)
        old->update();
    if (item)
        item->update();
    // The tracked position belongs to the item selected before; kept, it could cause a reveal on
    // the new item's behalf.
    ClearRevealTracking();
    QueueSelectedHeaderReveal();
    ShowSelectedContent();
    // The signal comes last, so its handlers find the new selection and page in place.
    Q_EMIT SelectionChanged(item);
}

void WorkspaceTabs::ShowSelectedContent()
{
    if (m_selected && !m_selected->m_content && m_selected->m_contentMaker) {
        // The function is taken out of the item before it runs, so a nested call cannot build the
        // content a second time.
        const std::function<QWidget*()> make = std::move(m_selected->m_contentMaker);
        m_selected->m_contentMaker = nullptr;
        m_selected->m_content = make();
    }
    QWidget* content = m_selected ? m_selected->Content() : nullptr;
    if (!content) {
        m_pages->setCurrentWidget(m_emptyPage);
        return;
    }
    if (m_pages->indexOf(content) < 0)
        m_pages->addWidget(content);
    m_pages->setCurrentWidget(content);
}

void WorkspaceTabs::SetHeaderActions(QWidget* actions)
{
    if (m_actions == actions)
        return;
    m_actions = actions;
    m_header->SetActions(actions);
    // The actions widget is filtered so that a change in its size, announced by a layout request,
    // leads to a new header layout.
    if (actions)
        actions->installEventFilter(this);
    UpdateHeaderLayout();
}

void WorkspaceTabs::SetMaxRows(int rows)
{
    if (rows == m_maxRows)
        return;
    m_maxRows = rows;
    UpdateHeaderLayout();
}

// Measures the headers for the width available, fits the bar's height to them and places them. It
// runs on resize, on a layout request, and when the actions or the row limit change.
void WorkspaceTabs::UpdateHeaderLayout()
{
    // Setting heights and geometry below can move the scroll bars or resize the viewport, which
    // leads back into this class. The flag stops a nested layout and holds back NoteHeadersInView
    // while positions are in flux.
    if (m_layingOut)
        return;
    m_layingOut = true;
    // The padding on both sides is taken off: a strip 300 wide leaves 284 for the headers. A very
    // narrow strip gives 0, not a negative width.
    const int width = std::max(0, this->width() - StripBarPadLeft - StripBarPadRight);
    // A strip that has no height yet puts no limit on the rows.
    m_header->SetRowConstraints(height() > 0 ? double(height()) : std::numeric_limits<double>::infinity(), m_maxRows);
    const QSize desired = m_header->Measure(width, height());
    // An empty strip still keeps the height of one row.
    const int headerHeight = std::max(desired.height(), int(TabHeaderRows::RowHeight));
    m_bar->setFixedHeight(headerHeight + StripBarPadTop + 1);
    const QRect geometry(StripBarPadLeft, StripBarPadTop, width, headerHeight);
    if (m_header->geometry() != geometry)
        m_header->setGeometry(geometry);
    m_header->Arrange();
    for (TabItem* item : m_items)
        item->m_arranged = true;
    const bool single = m_header->IsSingleRow();
    if (single != m_wasSingle) {
        // A switch between one row and several starts again from the start of the strip.
        m_wasSingle = single;
        ClearRevealTracking();
        SetHeaderOffset(ClampHeaderOffset(QPointF(0, 0)));
        QueueSelectedHeaderReveal();
    }
    // Lowered before the two calls below, since NoteHeadersInView does nothing while it is set.
    m_layingOut = false;
    OnHeaderLayoutUpdated();
    NoteHeadersInView();
}

// The rectangle is in the row widget's coordinates, the same as the headers' geometry, so the two
// can be compared directly. It is empty as long as the viewport has no size.
QRect WorkspaceTabs::NearViewRect() const
{
    const QSize size = m_header->Viewport()->viewport()->size();
    if (size.isEmpty())
        return {};
    // Two headers' width either side and a row above and below: a short scroll finds its
    // headers ready.
    const int aside = int(2 * TabHeaderRows::MinimumTabWidth);
    const int above = int(TabHeaderRows::RowHeight);
    return QRect(HeaderOffset(), size).adjusted(-aside, -above, aside, above);
}

// Wakes the headers in or near the visible part. It runs after each layout, scroll and viewport
// resize, so ComeIntoView is called on the same header many times.
void WorkspaceTabs::NoteHeadersInView()
{
    if (m_layingOut)
        return;
    const QRect near = NearViewRect();
    if (near.isEmpty())
        return;
    for (TabItem* item : m_items)
        if (item->m_arranged && item->parentWidget() == m_header->Rows() && item->geometry().intersects(near)) {
            // While the strip is hidden, parked headers stay parked; ShowParkedHeaders brings them
            // back after the next show.
            if (item->m_parked && isVisible()) {
                item->m_parked = false;
                item->show();
            }
            item->ComeIntoView();
        }
}

// Hides the headers outside the visible part while the strip is hidden, so that showing it again
// involves fewer widgets at first. The selected header and one with the focus are spared.
void WorkspaceTabs::ParkFarHeaders()
{
    const QSize size = m_header->Viewport()->viewport()->size();
    if (size.isEmpty())
        return;
    const QRect shown(HeaderOffset(), size);
    // The test is isHidden and not isVisible, because with the strip hidden no header is visible.
    // A header hidden for another reason is not marked as parked, so it will not be shown by
    // mistake later.
    for (TabItem* item : m_items)
        if (!item->m_parked && item->m_arranged && item->parentWidget() == m_header->Rows() && !item->isHidden()
            && !item->geometry().intersects(shown) && item != m_selected && !item->hasFocus()) {
            item->m_parked = true;
            item->hide();
        }
}

void WorkspaceTabs::ShowParkedHeaders()
{
    // Cleared before the visibility check, so that a later show can queue the work again even if
    // this run does nothing.
    m_unparkQueued = false;
    // Hidden again meanwhile: they wait for the next show.
    if (!isVisible())
        return;
    for (TabItem* item : m_items)
        if (item->m_parked) {
            item->m_parked = false;
            item->show();
        }
}

void WorkspaceTabs::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateHeaderLayout();
}

void WorkspaceTabs::hideEvent(QHideEvent* event)
{
    // The timer should not drive a strip nobody sees, so a running scroll jumps to its target.
    FinishHeaderScroll();
    QWidget::hideEvent(event);
    // A window minimised keeps its headers as they are.
    if (!event->spontaneous())
        ParkFarHeaders();
}

void WorkspaceTabs::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only one run is queued at a time, and none if nothing is parked.
    if (m_unparkQueued || std::none_of(m_items.begin(), m_items.end(), [](const TabItem* item) { return item->m_parked; }))
        return;
    m_unparkQueued = true;
    // Showing the parked headers is put off, so the strip's first paint does not wait for them.
    AfterPendingPaints::Post(this, [this] { ShowParkedHeaders(); });
}

bool WorkspaceTabs::eventFilter(QObject* watched, QEvent* event)
{
    QScrollArea* viewport = m_header->Viewport();
    if (event->type() == QEvent::LayoutRequest &&
        (watched == m_header->Rows() || watched == m_header || watched == m_actions)) {
        UpdateHeaderLayout();
        // The request is only observed; the watched widget still receives it.
        return false;
    }
    if (event->type() == QEvent::Wheel && (watched == viewport->viewport() || watched == viewport)) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Qt reports 120 units for one notch of a common wheel, so a delta of 240 becomes 2. Finer
        // devices give fractions.
        const QPointF notches = QPointF(wheel->angleDelta()) / 120.0;
        // At the ends of the strip the wheel passes on.
        return ScrollHeaderByWheel(notches, true);
    }
    if (event->type() == QEvent::Resize && watched == viewport) {
        OnHeaderLayoutUpdated();
        NoteHeadersInView();
    }
    return QWidget::eventFilter(watched, event);
}

QPoint WorkspaceTabs::HeaderOffset() const
{
    QScrollArea* viewport = m_header->Viewport();
    return QPoint(viewport->horizontalScrollBar()->value(), viewport->verticalScrollBar()->value());
}

// Limits an offset to the range of the scroll bars and rounds it to whole pixels. With a maximum
// of 250, 300.6 becomes 250 and 99.6 becomes 100.
QPoint WorkspaceTabs::ClampHeaderOffset(QPointF offset) const
{
    QScrollArea* viewport = m_header->Viewport();
    const double x = std::clamp(offset.x(), 0.0, double(std::max(0, viewport->horizontalScrollBar()->maximum())));
    const double y = std::clamp(offset.y(), 0.0, double(std::max(0, viewport->verticalScrollBar()->maximum())));
    return QPoint(int(std::lround(x)), int(std::lround(y)));
}

// Each value that changes runs the scroll bar handlers at once. They end the animation unless
// m_applyingOffset is set.
void WorkspaceTabs::SetHeaderOffset(QPoint offset)
{
    QScrollArea* viewport = m_header->Viewport();
    viewport->horizontalScrollBar()->setValue(offset.x());
    viewport->verticalScrollBar()->setValue(offset.y());
}

void WorkspaceTabs::ClearHeaderAnimation()
{
    m_animation = HeaderAnimation();
}

// Scrolls by wheel notches and returns whether the wheel was used up; false lets the event go on
// to the scroll area. A positive delta moves towards the start, hence the minus signs. A single
// row takes the horizontal delta and falls back on the vertical one, while several rows use only
// the vertical.
bool WorkspaceTabs::ScrollHeaderByWheel(QPointF delta, bool animate)
{
    double dx = 0;
    double dy = 0;
    if (m_header->IsSingleRow())
        dx = -SingleRowWheelStep * (delta.x() != 0 ? delta.x() : delta.y());
    else
        dy = -MultiRowWheelStep * delta.y();
    if (dx == 0 && dy == 0)
        return false;
    const bool wasAnimating = m_animation.Active;
    const HeaderAnimation previous = m_animation;
    if (!wasAnimating)
        FinishHeaderScroll();
    // While a scroll is running, a new notch counts from its target and not from the present
    // offset, so quick notches add up to their full distance.
    const QPointF base = wasAnimating ? previous.To : QPointF(HeaderOffset());
    const QPoint current = ClampHeaderOffset(base);
    const QPoint target = ClampHeaderOffset(QPointF(current) + QPointF(dx, dy));
    // At an end of the strip the wheel is still used up while the scroll towards that end is
    // running.
    if (target == current)
        return wasAnimating; // the wheel passes on at the ends of the strip
    const bool animations = m_animationsEnabled ? m_animationsEnabled() : WindowsMotionSettings::AnimationsEnabled();
    if (!animate || target == HeaderOffset() || !window() || !window()->isVisible() || !animations) {
        ClearHeaderAnimation();
        SetHeaderOffset(ClampHeaderOffset(QPointF(target)));
        return true;
    }
    m_animation.Active = true;
    m_animation.From = QPointF(HeaderOffset());
    m_animation.To = QPointF(target);
    // A retarget continues from the current frame time.
    m_animation.Start = wasAnimating ? previous.LastFrame : std::nullopt;
    m_animation.LastFrame = wasAnimating ? previous.LastFrame : std::nullopt;
    RequestFrame();
    return true;
}

void WorkspaceTabs::RequestFrame()
{
    // A pending frame is not restarted; a fast run of wheel events would otherwise keep putting it
    // off.
    if (!m_frameTimer->isActive())
        m_frameTimer->start();
}

// Ends a running scroll at its target and returns whether there was one. The target is copied
// first because clearing the animation wipes it.
bool WorkspaceTabs::FinishHeaderScroll()
{
    if (!m_animation.Active)
        return false;
    const QPointF to = m_animation.To;
    ClearHeaderAnimation();
    m_frameTimer->stop();
    SetHeaderOffset(ClampHeaderOffset(to));
    return true;
}

// Draws one frame of the scroll. The first frame has no elapsed time and stays at the start. Half
// of the duration later, a scroll from 0 to 80 stands at 70, as StripEaseOut(0.5) is 0.875.
void WorkspaceTabs::AdvanceHeaderScroll(qint64 now)
{
    if (!m_animation.Active) {
        m_frameTimer->stop();
        return;
    }
    const qint64 start = m_animation.Start.value_or(now);
    const double t = double(now - start) / ScrollAnimationMs;
    if (t >= 1) {
        m_frameTimer->stop();
        FinishHeaderScroll();
        return;
    }
    m_animation.Start = start;
    m_animation.LastFrame = now;
    const QPointF at = m_animation.From + (m_animation.To - m_animation.From) * StripEaseOut(std::max(0.0, t));
    // Without the flag, the scroll bar handler would take this step for a foreign change and end
    // the animation. It is lowered on an exception too, or later user scrolling would no longer
    // stop an animation.
    m_applyingOffset = true;
    try {
        SetHeaderOffset(ClampHeaderOffset(at));
    } catch (...) {
        m_applyingOffset = false;
        throw;
    }
    m_applyingOffset = false;
    RequestFrame();
}

void WorkspaceTabs::QueueSelectedHeaderReveal()
{
    // A running wheel scroll would pull the strip away from the revealed header, so it ends even
    // if a reveal is already queued.
    ClearHeaderAnimation();
    if (m_revealQueued)
        return;
    m_revealQueued = true;
    // Several requests share one run, which reads the selection when it executes: after quick
    // changes from A to B to C, only C is revealed.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_revealQueued = false;
            if (m_selected && m_selected->m_strip == this)
                m_header->Viewport()->ensureWidgetVisible(m_selected, 0, 0);
        },
        Qt::QueuedConnection);
}

void WorkspaceTabs::ClearRevealTracking()
{
    m_tracking = RevealTracking();
}

// Keeps a selected header in view when layout would push it out. The header is remembered while
// fully visible; if it is later found cut off, a reveal is queued only if its bounds or the
// viewport's size have changed since. If neither has changed, the scroll offset moved it away, and
// that is respected.
void WorkspaceTabs::OnHeaderLayoutUpdated()
{
    if (!m_selected || m_selected->height() == 0 || m_selected->parentWidget() != m_header->Rows())
        return;
    QScrollArea* viewport = m_header->Viewport();
    const QSize size = viewport->viewport()->size();
    // Half a pixel of tolerance on each side keeps a header that ends exactly at the edge counted
    // as fully visible.
    const QRectF visible = QRectF(QPointF(HeaderOffset()), QSizeF(size)).adjusted(-0.5, -0.5, 0.5, 0.5);
    const QRect bounds = m_selected->geometry();
    const QRectF b(bounds);
    if (visible.contains(b.topLeft()) && visible.contains(b.bottomRight() + QPointF(0, 0))) {
        m_tracking = RevealTracking{true, bounds, size};
        return;
    }
    if (m_tracking.WasFullyVisible && (m_tracking.Bounds != bounds || m_tracking.ViewportSize != size))
        QueueSelectedHeaderReveal();
    ClearRevealTracking();
}

void WorkspaceTabs::OnFocusChanged(QWidget* now)
{
    // Actions outside the scrolled rows need no help. When overlaid, they go with the first row
    // and can be scrolled out of view, so moving the focus into them returns the strip to the top.
    if (!now || !m_actions || m_header->ActionsOutside())
        return;
    if (now != m_actions && !m_actions->isAncestorOf(now))
        return;
    QScrollBar* vertical = m_header->Viewport()->verticalScrollBar();
    if (vertical->value() > 0)
        vertical->setValue(0);
}

void WorkspaceTabs::ShowTabDropMarker(std::optional<QPoint> at)
{
    QWidget* marker = m_header->Marker();
    if (!at) {
        marker->hide();
        return;
    }
    marker->move(*at);
    marker->show();
    // Headers inserted later would otherwise lie above the marker.
    marker->raise();
}

ContentHost::ContentHost(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// Shows one widget in place of the one before. The old widget is hidden and detached but not
// deleted, so its owner has to keep hold of it. Null leaves the host empty.
void ContentHost::SetContent(QWidget* content)
{
    if (m_content == content)
        return;
    if (m_content) {
        layout()->removeWidget(m_content);
        // Content that has already moved into the new content stays where it is.
        if (m_content->parentWidget() == this) {
            m_content->hide();
            m_content->setParent(nullptr);
        }
    }
    m_content = content;
    if (content) {
        layout()->addWidget(content);
        // The widget may have been hidden by an earlier replacement or by KeepHidden.
        content->show();
    }
}

// Keeps a widget as a hidden child outside the layout, so it is destroyed with the host unless it
// is moved elsewhere first.
void ContentHost::KeepHidden(QWidget* widget)
{
    if (!widget)
        return;
    if (widget == m_content) {
        layout()->removeWidget(widget);
        // Cleared so that a later SetContent with the same widget is not taken for no change and
        // shows it again.
        m_content = nullptr;
    }
    widget->hide();
    if (widget->parentWidget() != this)
        widget->setParent(this);
}

} // namespace Velkaris::Demo
