#pragma once

// A layout that places its items left to right and starts a new line when the next item
// would pass the right edge, so a row of controls stays reachable in a narrow view instead
// of being clipped. A line always takes its first item, however narrow.

#include <QLayout>

#include <vector>

namespace Velkaris::Demo {

class FlowLayout final : public QLayout
{
public:
    FlowLayout(int itemSpacing, int lineSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the visible items out in `rect` (only measured unless `apply`); returns the
    // height used.
    int Arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> m_items;
    int m_itemSpacing;
    int m_lineSpacing;
};

} // namespace Velkaris::Demo
