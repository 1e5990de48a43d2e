#pragma once

// The margin beside the text that shows where sections can be folded: a box with a minus
// sign on the first line of every open section that spans lines, a plus sign where a
// section is folded. Clicking a box folds or unfolds its sections.

#include "textedit/Margins.h"

#include <memory>

namespace Velkaris::TextEdit {

class FoldingManager;
class FoldingSection;
class VisualLine;

class FoldingMargin final : public AbstractMargin
{
public:
    explicit FoldingMargin(const std::shared_ptr<FoldingManager>& manager, QWidget* parent = nullptr);
    ~FoldingMargin() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The marker box drawn for a visual line (margin coordinates), or an empty rectangle.
    QRectF MarkerRect(const VisualLine& line) const;
    // The sections whose marker the visual line shows: those starting on its first
    // document line that span lines or are folded.
    std::vector<std::shared_ptr<FoldingSection>> MarkedSections(const VisualLine& line) const;

    // Expired once the manager is gone (the margin then draws nothing).
    std::weak_ptr<FoldingManager> m_manager;
    EventConnection m_changed;
    QBrush m_foreground{QColor(128, 128, 128)};
};

} // namespace Velkaris::TextEdit
