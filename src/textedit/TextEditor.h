#pragma once

// The editor control: a text area inside a scroll viewer, in a grid the application may
// add its own children to (a minimap strip, its own scroll bar, a filter strip).
//
// Colours are properties the application sets (text foreground and background, line
// number foreground); the control has no theme of its own.

#include "textedit/IHighlightingDefinition.h"
#include "textedit/document/Event.h"

#include <QAbstractScrollArea>
#include <QBrush>
#include <QFont>
#include <QWidget>

#include <memory>

class QGridLayout;

namespace Velkaris::TextEdit {

class LineNumberMargin;
class TextArea;
class TextDocument;
class TextEditorOptions;
class TextView;

enum class ScrollBarVisibility {
    Disabled, // never shown; the content is not scrolled that way
    Auto,     // shown when the extent exceeds the viewport
    Hidden,   // never shown, but the content may still be scrolled
    Visible,  // always shown
};

struct ScrollChangedEventArgs
{
    QPointF OffsetDelta;
    QSizeF ExtentDelta;
    QSizeF ViewportDelta;
};

// The scroll model of an editor: offset, extent and viewport in pixels of the text view.
class ScrollViewer : public QAbstractScrollArea
{
public:
    ScrollViewer(TextArea* content, QWidget* parent = nullptr);
    ~ScrollViewer() override;

    QPointF Offset() const;
    // Clamped to 0 .. ScrollBarMaximum.
    void SetOffset(QPointF offset);
    QSizeF Extent() const;
    QSizeF Viewport() const;
    QPointF ScrollBarMaximum() const;
    QSizeF SmallChange() const;
    // The widget that shows the content (its bounds are the visible area with margins).
    QWidget* ContentPresenter() const;
    Event<const ScrollChangedEventArgs&>& ScrollChanged() { return m_scrollChanged; }
    ScrollBarVisibility HorizontalScrollBarVisibility() const noexcept { return m_horizontalVisibility; }
    void SetHorizontalScrollBarVisibility(ScrollBarVisibility visibility);
    ScrollBarVisibility VerticalScrollBarVisibility() const noexcept { return m_verticalVisibility; }
    void SetVerticalScrollBarVisibility(ScrollBarVisibility visibility);

    // The scroll viewer holding `widget` (or the widget itself), or null.
    static ScrollViewer* FindAncestor(QWidget* widget);

protected:
    void scrollContentsBy(int dx, int dy) override;
    // The text area's wheel hook runs before the wheel scrolls.
    bool viewportEvent(QEvent* event) override;

private:
    void Synchronize();
    void LayOutScrollBarsNow();

    TextArea* m_content;
    TextView* m_view;
    QPointF m_lastOffset;
    QSizeF m_lastExtent;
    QSizeF m_lastViewport;
    bool m_synchronizing = false;
    bool m_layingOut = false;
    ScrollBarVisibility m_horizontalVisibility = ScrollBarVisibility::Auto;
    ScrollBarVisibility m_verticalVisibility = ScrollBarVisibility::Auto;
    Event<const ScrollChangedEventArgs&> m_scrollChanged;
    EventConnections m_viewConnections;
};

class TextEditor : public QWidget
{
public:
    // `font`: the text font from the start, as FontFor makes it; an editor whose font is set
    // only after it is made loads the default font first.
    explicit TextEditor(QWidget* parent = nullptr, std::optional<QFont> font = std::nullopt);
    ~TextEditor() override;
    // The text font that SetFontFamily(family) and SetFontSize(size) give a new editor.
    static QFont FontFor(const QString& family, double size);

    // ---- Document ----
    TextDocument* Document() const;
    void SetDocument(TextDocument* document);
    Event<>& DocumentChanged();
    // The document's text changed (after its outermost update).
    Event<>& TextChanged();

    // ---- Parts ----
    TextEdit::TextArea* TextArea() const noexcept { return m_area; }
    TextEdit::TextView* TextView() const;
    TextEdit::ScrollViewer* ScrollViewer() const noexcept { return m_scrollViewer; }
    TextEditorOptions& Options();
    // The grid the scroll viewer sits in (row 0, column 0); the application may place
    // its own widgets in other cells.
    QGridLayout* Grid() const noexcept { return m_grid; }

    // ---- State ----
    bool IsReadOnly() const noexcept { return m_readOnly; }
    void SetIsReadOnly(bool readOnly);
    Event<>& IsReadOnlyChanged() { return m_readOnlyChanged; }
    Event<>& IsEnabledChanged() { return m_enabledChanged; }
    Event<>& IsVisibleChanged() { return m_visibleChanged; }

    // ---- Appearance ----
    bool WordWrap() const;
    // Wrapping disables the horizontal scroll bar; without it the bar is automatic.
    void SetWordWrap(bool wrap);
    ScrollBarVisibility HorizontalScrollBarVisibility() const;
    QString FontFamily() const;
    void SetFontFamily(const QString& family);
    // In device-independent pixels (96 per inch), like the stored settings.
    double FontSize() const;
    void SetFontSize(double size);
    Event<>& FontChanged() { return m_fontChanged; }
    QBrush Foreground() const;
    void SetForeground(const QBrush& brush);
    QBrush Background() const;
    void SetBackground(const QBrush& brush);
    QBrush LineNumbersForeground() const { return m_lineNumbersForeground; }
    void SetLineNumbersForeground(const QBrush& brush);
    bool ShowLineNumbers() const;
    void SetShowLineNumbers(bool show);

    const std::shared_ptr<IHighlightingDefinition>& SyntaxHighlighting() const noexcept { return m_syntax; }
    void SetSyntaxHighlighting(std::shared_ptr<IHighlightingDefinition> definition);

    // ---- Commands (return whether anything happened) ----
    bool Undo();
    bool Redo();
    // Clipboard commands run through the text area's command bindings.
    bool Cut();
    bool Copy();
    bool Paste();
    // Selects the range (clamped to the document), the caret at its end, and brings the
    // caret into view.
    void Select(int start, int length);

    // Runs the pending layout now: widget geometry, then the view's visual lines.
    void UpdateLayout();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ApplyFont(QFont font);

    QGridLayout* m_grid;
    TextEdit::TextArea* m_area;
    TextEdit::ScrollViewer* m_scrollViewer;
    bool m_readOnly = false;
    QBrush m_lineNumbersForeground{Qt::gray};
    std::shared_ptr<IHighlightingDefinition> m_syntax;
    Event<> m_readOnlyChanged;
    Event<> m_enabledChanged;
    Event<> m_visibleChanged;
    Event<> m_fontChanged;
};

} // namespace Velkaris::TextEdit
