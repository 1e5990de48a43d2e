#pragma once

#include "window/WindowWidgets.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace Velkaris::Demo {

// The header of a document tab: the pin glyph and the title filling, then the line count, the
// mark cell (unsaved dot, or the loading / deferred mark in its place) and the close button.
// The item keeps what it shows as plain values and builds its child widgets only when it comes
// into view, is hovered, gets focus or a caller asks for one of them: a restored session may
// hold hundreds of tabs nobody scrolls to. Its size hint comes from the values alone, so
// building the parts never moves a header.
class DocumentTabItem : public TabItem
{
public:
    enum class MarkState : std::int32_t { None, Loading, Deferred };

    static constexpr int MarginLeft = 9;
    static constexpr int MarginRight = 6;
    static constexpr int MarginVertical = 2;
    static constexpr int Spacing = 5;
    static constexpr int TitleMaxWidth = 200;
    static constexpr int PinWidth = 12;
    static constexpr int MarkCellWidth = 13;
    // The close button's size: the least the "focus-icon" class gives a button.
    static constexpr int CloseWidth = 26;
    static constexpr int CloseHeight = 25;
    static constexpr int LineCountPixelSize = 11;

    // `close` runs when the close button is clicked.
    explicit DocumentTabItem(const QString& closeText, std::function<void()> close, QWidget* parent = nullptr);

    QString Title() const { return m_title; }
    // The title and the tooltip the title shows.
    void SetTitle(const QString& title, const QString& toolTip);
    bool Pinned() const { return m_pinned; }
    void SetPinned(bool pinned);
    // The small line count after the title; hidden while not `visible`.
    void SetLineCount(const QString& text, bool visible);
    // The mark cell: a loading or deferred mark takes the cell whole, else the unsaved dot
    // shows while `dirty`.
    void SetMark(MarkState mark, bool dirty);
    MarkState Mark() const { return m_mark; }
    // The words the mark cell gives screen readers and its tooltip ("" with no mark).
    static QString MarkHint(MarkState mark);

    bool IsBuilt() const { return m_parts != nullptr; }
    // The child widgets, built on first use.
    ElidedLabel* TitleLabel() { return Parts().Title; }
    ElidedLabel* LineCountLabel() { return Parts().LineCount; }
    PathGlyph* PinGlyph() { return Parts().Pin; }
    QWidget* MarkCell() { return Parts().MarkCell; }
    DotWidget* DirtyDot() { return Parts().Dot; }
    QLabel* MarkLabel() { return Parts().Mark; }
    QPushButton* CloseButton() { return Parts().Close; }
    // The close button if it has been built (a pointer event inside it needs one).
    QPushButton* BuiltCloseButton() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The size hint worked out afresh from the values (`sizeHint` keeps it until one changes).
    QSize MeasureSizeHint() const;

    void ComeIntoView() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Widgets
    {
        PathGlyph* Pin = nullptr;
        ElidedLabel* Title = nullptr;
        ElidedLabel* LineCount = nullptr;
        QWidget* MarkCell = nullptr;
        DotWidget* Dot = nullptr;
        QLabel* Mark = nullptr;
        QPushButton* Close = nullptr;
    };
    Widgets& Parts();
    void Build();
    void ApplyTitle();
    void ApplyLineCount();
    void ApplyMark();
    QFont LineCountFont() const;
    // Drops the kept size hint and tells the strip to lay out again.
    void Remeasure();

    QString m_closeText;
    std::function<void()> m_close;
    QString m_title;
    QString m_titleTip;
    QString m_lineCount;
    std::unique_ptr<Widgets> m_parts;
    mutable std::optional<QSize> m_sizeHint;
    MarkState m_mark = MarkState::None;
    bool m_dirty = false;
    bool m_pinned = false;
    bool m_lineCountVisible = false;
    bool m_buildQueued = false;
};

} // namespace Velkaris::Demo
