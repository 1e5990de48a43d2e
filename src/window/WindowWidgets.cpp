#include "window/WindowWidgets.h"

#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "window/PathGeometry.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Velkaris::Demo {

PathGlyph::PathGlyph(const QString& pathData, QSize size, ColorSource stroke, double thickness, bool roundCaps,
                     QWidget* parent)
    : QWidget(parent), m_path(PathGeometry::Parse(pathData)), m_stroke(std::move(stroke)), m_thickness(thickness),
      m_roundCaps(roundCaps)
{
    setFixedSize(size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PathGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(m_stroke(), m_thickness, Qt::SolidLine, m_roundCaps ? Qt::RoundCap : Qt::FlatCap,
                        m_roundCaps ? Qt::RoundJoin : Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(m_path);
}

ThemedBox::ThemedBox(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void ThemedBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_gradient)
        painter.fillRect(rect(), m_gradient->ToGradient(QRectF(rect())));
    else if (m_background)
        painter.fillRect(rect(), m_background());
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
    updateGeometry();
    update();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(std::min(metrics.horizontalAdvance(m_text) + 2, m_maxWidth), metrics.height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(std::min(metrics.horizontalAdvance(QStringLiteral("…")) + 2, m_maxWidth), metrics.height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_color ? m_color() : palette().color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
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
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

bool TabItem::IsSelected() const
{
    return m_strip && m_strip->SelectedItem() == this;
}

void TabItem::SetContent(QWidget* content)
{
    if (m_content == content)
        return;
    QWidget* old = m_content;
    m_content = content;
    if (m_strip)
        m_strip->ShowSelectedContent();
    if (old && old != content)
        old->setParent(nullptr), old->deleteLater();
}

void TabItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DocumentTabLook look;
    look.Selected = IsSelected();
    look.Hovered = m_hovered;
    look.Enabled = isEnabled();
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
    event->accept();
}

void TabItem::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_strip) {
        m_strip->SetSelectedItem(this);
        return;
    }
    if (event->key() == Qt::Key_Menu && ContextMenuRequested) {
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

WorkspaceTabs::WorkspaceTabs(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new ThemedBox(this);
    bar->SetBackground([] { return FocusTheme::State().Deep.Color(); });
    bar->SetBorder([] { return FocusTheme::State().Border.Color(); }, QMargins(0, 0, 0, 1));
    bar->setObjectName(QStringLiteral("TabBar"));
    m_bar = bar;
    m_barLayout = new QHBoxLayout(m_bar);
    m_barLayout->setContentsMargins(4, 3, 4, 0);
    m_barLayout->setSpacing(4);

    m_scroll = new QScrollArea(m_bar);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_row = new QWidget();
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(0);
    m_rowLayout->addStretch(1);
    m_scroll->setWidget(m_row);
    m_scroll->setFixedHeight(31);
    m_barLayout->addWidget(m_scroll, 1);
    layout->addWidget(m_bar);

    m_pages = new QStackedWidget(this);
    m_emptyPage = new QWidget(m_pages);
    m_pages->addWidget(m_emptyPage);
    layout->addWidget(m_pages, 1);
}

void WorkspaceTabs::Insert(int index, TabItem* item)
{
    index = std::clamp(index, 0, Count());
    if (item->m_strip && item->m_strip != this)
        item->m_strip->Remove(item);
    item->m_strip = this;
    m_items.insert(index, item);
    m_rowLayout->insertWidget(index, item);
    // Showing a child lays out its visible parents at once; the row's layout waits for the
    // event loop instead, so adding many tabs lays the row out once, not once per tab.
    m_rowLayout->setEnabled(false);
    item->show();
    m_rowLayout->setEnabled(true);
    if (item->m_content && m_pages->indexOf(item->m_content) < 0)
        m_pages->addWidget(item->m_content);
}

void WorkspaceTabs::Remove(TabItem* item)
{
    const int index = IndexOf(item);
    if (index < 0)
        return;
    m_items.removeAt(index);
    m_rowLayout->removeWidget(item);
    item->hide();
    item->setParent(nullptr);
    item->m_strip = nullptr;
    if (item->m_content && m_pages->indexOf(item->m_content) >= 0) {
        m_pages->removeWidget(item->m_content);
        item->m_content->setParent(item); // the item keeps owning its content
        item->m_content->hide();
    }
    if (m_selected == item) {
        m_selected = nullptr;
        TabItem* next = m_items.value(index, m_items.value(index - 1));
        SetSelectedItem(next);
        if (!next)
            Q_EMIT SelectionChanged(nullptr);
    }
}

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
    if (item) {
        item->update();
        m_scroll->ensureWidgetVisible(item, 0, 0);
    }
    ShowSelectedContent();
    Q_EMIT SelectionChanged(item);
}

void WorkspaceTabs::ShowSelectedContent()
{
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
    if (m_actions)
        m_barLayout->removeWidget(m_actions);
    m_actions = actions;
    if (actions)
        m_barLayout->addWidget(actions, 0, Qt::AlignVCenter);
}

ContentHost::ContentHost(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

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
        content->show();
    }
}

} // namespace Velkaris::Demo
