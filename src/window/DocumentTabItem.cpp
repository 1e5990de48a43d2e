/*
 * Keeps a tab header's title, pin, line count and mark as plain values and turns them into child
 * widgets in one step, Build, which runs at most once. Each setter compares with the stored
 * values, stores the new ones, passes them to the widgets if these exist and drops the cached size
 * hint when the width may change. Painting, hovering, focusing or asking for a part leads to
 * Build, which replays the stored values through the Apply methods. MeasureSizeHint repeats
 * Build's layout arithmetic from the same constants, so a change to the margins, the spacing or
 * the set of parts belongs in both.
 */
#include "window/DocumentTabItem.h"

#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace Velkaris::Demo {

// Only values are stored here. The layout and the children wait for Build, so setters may run
// before any widget exists.
DocumentTabItem::DocumentTabItem(const QString& closeText, std::function<void()> close, QWidget* parent)
    : TabItem(parent), m_closeText(closeText), m_close(std::move(close))
{
    setObjectName(QStringLiteral("TabItem"));
    StyleClasses::Add(this, StyleClass::FocusTab);
}

void DocumentTabItem::SetTitle(const QString& title, const QString& toolTip)
{
    if (title == m_title && toolTip == m_titleTip)
        return;
    // Compared before the assignment overwrites the old title. A new tooltip alone changes no
    // width, so it causes no new measurement.
    const bool resized = title != m_title;
    m_title = title;
    m_titleTip = toolTip;
    if (m_parts)
        ApplyTitle();
    if (resized)
        Remeasure();
}

void DocumentTabItem::SetPinned(bool pinned)
{
    if (pinned == m_pinned)
        return;
    m_pinned = pinned;
    if (m_parts)
        m_parts->Pin->setVisible(pinned);
    // Needed even when nothing is built: the hint comes from m_pinned, and a pin widens the header
    // by 12 plus one gap of 5.
    Remeasure();
}

void DocumentTabItem::SetLineCount(const QString& text, bool visible)
{
    if (text == m_lineCount && visible == m_lineCountVisible)
        return;
    m_lineCount = text;
    m_lineCountVisible = visible;
    if (m_parts)
        ApplyLineCount();
    Remeasure();
}

// No Remeasure here: the mark cell has the same fixed width whether it shows a dot, a glyph or
// nothing.
void DocumentTabItem::SetMark(MarkState mark, bool dirty)
{
    if (mark == m_mark && dirty == m_dirty)
        return;
    m_mark = mark;
    m_dirty = dirty;
    if (m_parts)
        ApplyMark();
}

QString DocumentTabItem::MarkHint(MarkState mark)
{
    switch (mark) {
    case MarkState::Loading:
        return QStringLiteral("Загрузка вкладки");
    case MarkState::Deferred:
        return QStringLiteral("Загрузится при выборе");
    case MarkState::None:
        break;
    }
    return QString();
}

QPushButton* DocumentTabItem::BuiltCloseButton() const
{
    // Reads m_parts directly instead of calling Parts(), so asking never builds the children.
    return m_parts ? m_parts->Close : nullptr;
}

QFont DocumentTabItem::LineCountFont() const
{
    // Both Build and MeasureSizeHint take the small font from here; measuring with another font
    // would make the hint differ from the built label.
    QFont small = font();
    small.setPixelSize(LineCountPixelSize);
    return small;
}

QSize DocumentTabItem::sizeHint() const
{
    // A strip's layout pass asks every header several times: the text is measured once per change.
    if (!m_sizeHint)
        m_sizeHint = MeasureSizeHint();
    return *m_sizeHint;
}

void DocumentTabItem::Remeasure()
{
    // The reset comes before updateGeometry, so a layout that asks for sizeHint in response
    // measures the new values.
    m_sizeHint.reset();
    updateGeometry();
}

// The box layout the built parts sit in, worked out from the values: the margins, every shown
// part's width and the spacing between them.
QSize DocumentTabItem::MeasureSizeHint() const
{
    // Example: an unpinned tab without a line count and with a title 100 wide has three parts.
    // That gives 9 + 6 for the margins, 102 for the title, 13 + 26 for the mark cell and the
    // button, and two gaps of 5, so 166 in all.
    const QFontMetrics title(font());
    int width = MarginLeft + MarginRight;
    int height = std::max(CloseHeight, title.height());
    int parts = 0;
    const auto add = [&](int partWidth) {
        width += partWidth;
        ++parts;
    };
    if (m_pinned)
        add(PinWidth);
    // The title's label never asks for less than an ellipsis.
    const int titleWidth = std::max(title.horizontalAdvance(m_title), title.horizontalAdvance(QStringLiteral("…")));
    // Two pixels of slack, then the cap: text 250 wide counts as 200, the same limit Build sets on
    // the label.
    add(std::min(titleWidth + 2, TitleMaxWidth));
    if (m_lineCountVisible) {
        const QFontMetrics small(LineCountFont());
        add(small.horizontalAdvance(m_lineCount) + 2);
        height = std::max(height, small.height());
    }
    add(MarkCellWidth);
    add(CloseWidth);
    // The title, mark cell and close button are added unconditionally, so parts is at least 3 and
    // the number of gaps cannot go negative.
    width += Spacing * (parts - 1);
    return QSize(width, height + 2 * MarginVertical);
}

QSize DocumentTabItem::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the header freely, while the height still follows the
    // fonts.
    return QSize(0, sizeHint().height());
}

DocumentTabItem::Widgets& DocumentTabItem::Parts()
{
    if (!m_parts)
        Build();
    return *m_parts;
}

void DocumentTabItem::ComeIntoView()
{
    if (!m_parts)
        Build();
}

void DocumentTabItem::Build()
{
    // Filled locally and moved into m_parts when every pointer is set, so IsBuilt never reports a
    // half-filled struct. The struct holds plain pointers; the widgets belong to their Qt parents.
    auto parts = std::make_unique<Widgets>();
    auto* header = new QHBoxLayout(this);
    header->setContentsMargins(MarginLeft, MarginVertical, MarginRight, MarginVertical);
    header->setSpacing(Spacing);
    parts->Pin = new PathGlyph(QStringLiteral("M 3,2 L 9,2 M 4,2 L 4,6 L 2,8 L 10,8 L 8,6 L 8,2 M 6,8 L 6,11"),
                               QSize(PinWidth, PinWidth), [] { return FocusTheme::State().Accent.Color(); }, 1.25, true,
                               this);
    parts->Pin->setContentsMargins(0, 0, 5, 0);
    header->addWidget(parts->Pin, 0, Qt::AlignVCenter);
    parts->Title = new ElidedLabel(this);
    parts->Title->setObjectName(QStringLiteral("TabTitle"));
    parts->Title->SetMaximumTextWidth(TitleMaxWidth);
    parts->Title->setMaximumWidth(TitleMaxWidth);
    // Presses on the text pass through to the header beneath.
    parts->Title->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The only part with a stretch factor, so the title takes any width beyond the hint.
    header->addWidget(parts->Title, 1, Qt::AlignVCenter);
    parts->LineCount = new ElidedLabel(this);
    parts->LineCount->setObjectName(QStringLiteral("TabLineCount"));
    parts->LineCount->setFont(LineCountFont());
    parts->LineCount->SetColor([] { return FocusTheme::State().Muted.Color(); });
    parts->LineCount->setAttribute(Qt::WA_TransparentForMouseEvents);
    header->addWidget(parts->LineCount, 0, Qt::AlignVCenter);
    parts->MarkCell = new QWidget(this);
    parts->MarkCell->setObjectName(QStringLiteral("TabMarkCell"));
    parts->MarkCell->setFixedWidth(MarkCellWidth);
    auto* cell = new QHBoxLayout(parts->MarkCell);
    cell->setContentsMargins(0, 0, 0, 0);
    parts->Dot = new DotWidget([] { return FocusTheme::State().Success.Color(); }, parts->MarkCell);
    parts->Dot->setObjectName(QStringLiteral("TabDirtyDot"));
    cell->addWidget(parts->Dot, 0, Qt::AlignCenter);
    parts->Mark = new QLabel(parts->MarkCell);
    parts->Mark->setObjectName(QStringLiteral("TabMark"));
    QFont markFont = parts->Mark->font();
    markFont.setPixelSize(12);
    parts->Mark->setFont(markFont);
    QPalette markPalette = parts->Mark->palette();
    markPalette.setColor(QPalette::WindowText, FocusTheme::State().Accent.Color());
    parts->Mark->setPalette(markPalette);
    parts->Mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    cell->addWidget(parts->Mark, 0, Qt::AlignCenter);
    header->addWidget(parts->MarkCell, 0, Qt::AlignVCenter);
    parts->Close = new QPushButton(this);
    parts->Close->setAutoDefault(false);
    parts->Close->setObjectName(QStringLiteral("TabCloseButton"));
    StyleClasses::Add(parts->Close, StyleClass::FocusIcon);
    parts->Close->setAccessibleName(m_closeText);
    parts->Close->setToolTip(m_closeText);
    parts->Close->setFixedSize(CloseWidth, CloseHeight);
    auto* closeLayout = new QHBoxLayout(parts->Close);
    closeLayout->setContentsMargins(0, 0, 0, 0);
    // The glyph is made without a parent; adding it to the button's layout makes the button its
    // parent.
    closeLayout->addWidget(new PathGlyph(QStringLiteral("M 2,2 L 10,10 M 10,2 L 2,10"), QSize(12, 12),
                                         [] { return FocusTheme::State().Muted.Color(); }, 1.65, true),
                           0, Qt::AlignCenter);
    // An empty std::function throws when called, hence the test. The button is a child of this
    // header, so the captured pointer stays valid while clicks can arrive.
    QObject::connect(parts->Close, &QPushButton::clicked, parts->Close, [this] {
        if (m_close)
            m_close();
    });
    header->addWidget(parts->Close, 0, Qt::AlignVCenter);
    // Must precede the Apply calls below, which dereference m_parts.
    m_parts = std::move(parts);
    // The close button follows its header when Tab walks the window.
    QWidget::setTabOrder(this, m_parts->Close);
    ApplyTitle();
    ApplyLineCount();
    ApplyMark();
    // Children added to a parent already on screen are not visible at once, so each part is shown
    // or hidden explicitly; the line count's turn came in ApplyLineCount.
    m_parts->Pin->setVisible(m_pinned);
    m_parts->Title->show();
    m_parts->MarkCell->show();
    m_parts->Close->show();
    // The parts take their places now: a caller may point at one straight away.
    header->activate();
}

void DocumentTabItem::ApplyTitle()
{
    m_parts->Title->SetText(m_title);
    m_parts->Title->setToolTip(m_titleTip);
}

void DocumentTabItem::ApplyLineCount()
{
    m_parts->LineCount->SetText(m_lineCount);
    m_parts->LineCount->setVisible(m_lineCountVisible);
}

void DocumentTabItem::ApplyMark()
{
    // Loading with unsaved changes shows only the mark. None with unsaved changes shows the dot at
    // opacity 1; None without them keeps the dot in place at opacity 0.
    const bool marked = m_mark != MarkState::None;
    m_parts->Mark->setVisible(marked);
    m_parts->Mark->setText(m_mark == MarkState::Loading ? QStringLiteral("↻") : QStringLiteral("◷"));
    m_parts->Dot->SetOpacity(!marked && m_dirty ? 1.0 : 0.0);
    // The cell is one glyph wide: the mark takes it whole while it shows.
    m_parts->Dot->setVisible(!marked);
    const QString hint = MarkHint(m_mark);
    m_parts->Mark->setAccessibleName(hint);
    m_parts->MarkCell->setToolTip(hint);
}

void DocumentTabItem::paintEvent(QPaintEvent* event)
{
    TabItem::paintEvent(event);
    // A header painted before the strip saw it come into view builds its parts once this
    // paint is over; they show from the next frame.
    if (!m_parts && !m_buildQueued && Strip() && IsArranged()) {
        // Paints that come before the timer fires queue no second build. With this as the timer's
        // context, the call is dropped if the header is destroyed first.
        m_buildQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_buildQueued = false;
            ComeIntoView();
        });
    }
}

void DocumentTabItem::enterEvent(QEnterEvent* event)
{
    // Headers just added lie at the strip's start until it places them, and the pointer
    // resting there sends each of them an enter.
    if (IsArranged())
        ComeIntoView();
    TabItem::enterEvent(event);
}

void DocumentTabItem::focusInEvent(QFocusEvent* event)
{
    // Read before ComeIntoView, after which IsBuilt is true in any case.
    const bool built = IsBuilt();
    ComeIntoView();
    TabItem::focusInEvent(event);
    // Walking back with Shift+Tab reaches the close button before its header, as it would
    // have had the button been there already.
    if (!built && event->reason() == Qt::BacktabFocusReason)
        m_parts->Close->setFocus(Qt::BacktabFocusReason);
}

void DocumentTabItem::changeEvent(QEvent* event)
{
    // Both events can change the font metrics the cached hint was measured with.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        Remeasure();
    TabItem::changeEvent(event);
}

} // namespace Velkaris::Demo
