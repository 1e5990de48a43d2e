#pragma once

// Margins left of the text: widgets that draw per visual line of a text view.

#include "textedit/document/Event.h"

#include <QBrush>
#include <QFont>
#include <QMargins>
#include <QSizeF>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Velkaris::TextEdit {

class TextDocument;
class TextView;

// A widget that follows a text view (its visual lines, scrolling and document).
class AbstractMargin : public QWidget
{
public:
    explicit AbstractMargin(QWidget* parent = nullptr);
    ~AbstractMargin() override;

    TextEdit::TextView* TextView() const noexcept;
    void SetTextView(TextEdit::TextView* view);
    TextDocument* Document() const noexcept { return m_document; }

protected:
    virtual void OnTextViewChanged(TextEdit::TextView* oldView, TextEdit::TextView* newView);
    virtual void OnDocumentChanged(TextDocument* oldDocument, TextDocument* newDocument);
    // The document's text changed (after the outermost update).
    virtual void OnTextChanged() {}
    // The margin was added to (attached) or removed from (detached) a text area.
    virtual void OnAttachedToVisualTree() {}
    virtual void OnDetachedFromVisualTree() {}

private:
    friend class TextArea;
    void Unsubscribe();
    void FollowDocument();

    QPointer<TextEdit::TextView> m_view;
    TextDocument* m_document = nullptr;
    EventConnections m_subscriptions;
};

// Line numbers, right-aligned, one per visual line. Subclasses may replace the drawing
// and the measuring entirely (Render, MeasureOverride) and react to property changes.
class LineNumberMargin : public AbstractMargin
{
public:
    enum class Property {
        Foreground,
        MinWidth,
        MinWidthInDigits,
        Margin,
    };

    explicit LineNumberMargin(QWidget* parent = nullptr);
    ~LineNumberMargin() override;

    // The width is at least this many digits wide (default 2).
    int MinWidthInDigits() const noexcept { return m_minWidthInDigits; }
    void SetMinWidthInDigits(int digits);
    // The width is at least this (default 0).
    double MinWidth() const noexcept { return m_minWidth; }
    void SetMinWidth(double width);
    // Space around the numbers, inside the margin's width.
    QMargins Margin() const noexcept { return m_margin; }
    void SetMargin(const QMargins& margin);
    QBrush Foreground() const { return m_foreground; }
    void SetForeground(const QBrush& brush);
    // The labels' font: the text view's.
    QFont LabelFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Invalidates the measured width (the next layout pass asks MeasureOverride again).
    void InvalidateMeasure();

protected:
    // The width the numbers need (the margin's Margin is added by the caller).
    virtual QSizeF MeasureOverride(QSizeF available);
    virtual void Render(QPainter& painter);
    virtual void OnPropertyChanged(Property property);

    void OnTextViewChanged(TextEdit::TextView* oldView, TextEdit::TextView* newView) override;
    void OnDocumentChanged(TextDocument* oldDocument, TextDocument* newDocument) override;
    void OnTextChanged() override;
    void paintEvent(QPaintEvent* event) override;

    // The number of digits of the largest line number (at least MinWidthInDigits).
    int DigitCount() const;

private:
    void OnLineCountMaybeChanged();

    int m_minWidthInDigits = 2;
    double m_minWidth = 0;
    QMargins m_margin{4, 0, 6, 0};
    QBrush m_foreground{Qt::gray};
    int m_lastDigits = 0;
};

} // namespace Velkaris::TextEdit
