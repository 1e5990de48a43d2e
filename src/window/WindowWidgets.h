#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;

namespace Velkaris::Demo {

class LiveGradient;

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
    explicit TabItem(QWidget* parent = nullptr);
    WorkspaceTabs* Strip() const { return m_strip; }
    bool IsSelected() const;
    QWidget* Content() const { return m_content; }
    // The strip shows the content while the item is selected; the item owns it.
    void SetContent(QWidget* content);
    std::function<void(QPoint)> ContextMenuRequested;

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
    bool m_hovered = false;
};

// The tab strip of one leaf group: one plain row of items in a header bar named "TabBar"
// with the group's action buttons at its end, and the selected item's content below.
class WorkspaceTabs : public QWidget
{
    Q_OBJECT

public:
    explicit WorkspaceTabs(QWidget* parent = nullptr);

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
    QWidget* HeaderActions() const { return m_actions; }
    void SetHeaderActions(QWidget* actions);
    int MaxRows() const { return m_maxRows; }
    void SetMaxRows(int rows) { m_maxRows = rows; }

Q_SIGNALS:
    void SelectionChanged(TabItem* item);

private:
    friend class TabItem;
    void ShowSelectedContent();

    QList<TabItem*> m_items;
    TabItem* m_selected = nullptr;
    QWidget* m_bar = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    QHBoxLayout* m_barLayout = nullptr;
    QWidget* m_actions = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_emptyPage = nullptr;
    int m_maxRows = 1;
};

// The workspace host: shows one content widget at a time. Replacing the content hides and
// detaches the previous one without deleting it (group hosts are reused across rebuilds).
class ContentHost : public QWidget
{
public:
    explicit ContentHost(QWidget* parent = nullptr);
    QWidget* Content() const { return m_content; }
    void SetContent(QWidget* content);

private:
    QPointer<QWidget> m_content;
};

} // namespace Velkaris::Demo
