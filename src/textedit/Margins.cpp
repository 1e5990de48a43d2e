/*
 * Keeps a widget beside a text view in step with that view and paints line numbers in it. Events
 * of the view drive it: new visual lines and scrolling only repaint, while a new document or
 * changed text reaches the virtual hooks, where the line number margin compares its digit count. A
 * different count invalidates the layout, which then asks sizeHint, and through it
 * MeasureOverride, for the width.
 */
#include "textedit/Margins.h"

#include "textedit/FormattedText.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace Velkaris::TextEdit {

// ---- AbstractMargin ----

AbstractMargin::AbstractMargin(QWidget* parent) : QWidget(parent)
{
}

AbstractMargin::~AbstractMargin()
{
    // The subscribed handlers capture this, so they are dropped before the members go away.
    Unsubscribe();
}

TextEdit::TextView* AbstractMargin::TextView() const noexcept
{
    // Null before a view is set and again once the view has been destroyed, since m_view is a
    // QPointer.
    return m_view.data();
}

void AbstractMargin::Unsubscribe()
{
    m_subscriptions.Clear();
}

void AbstractMargin::SetTextView(TextEdit::TextView* view)
{
    if (view == m_view)
        return;
    TextEdit::TextView* old = m_view.data();
    Unsubscribe();
    m_view = view;
    if (view) {
        auto repaint = [this] { update(); };
        m_subscriptions += view->VisualLinesChanged().Add(repaint);
        m_subscriptions += view->ScrollOffsetChanged().Add(repaint);
        m_subscriptions += view->DocumentChanged().Add([this] { FollowDocument(); });
        m_subscriptions += view->DocumentTextChanged().Add([this] { OnTextChanged(); });
    }
    // During this hook TextView() already gives the new view but Document() still the former one;
    // FollowDocument then calls OnDocumentChanged only if the document differs.
    OnTextViewChanged(old, view);
    FollowDocument();
}

void AbstractMargin::FollowDocument()
{
    TextDocument* document = m_view ? m_view->Document() : nullptr;
    if (document == m_document)
        return;
    TextDocument* old = m_document;
    // Stored before the hook runs, because overrides count the lines through Document() and need
    // the new one.
    m_document = document;
    OnDocumentChanged(old, document);
}

void AbstractMargin::OnTextViewChanged(TextEdit::TextView*, TextEdit::TextView*)
{
    update();
}

void AbstractMargin::OnDocumentChanged(TextDocument*, TextDocument*)
{
    update();
}

// ---- LineNumberMargin ----

LineNumberMargin::LineNumberMargin(QWidget* parent) : AbstractMargin(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // Qt does not clear the background of an opaque widget, so paintEvent has to fill the whole
    // rectangle, with or without a view.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LineNumberMargin::~LineNumberMargin() = default;

void LineNumberMargin::SetMinWidthInDigits(int digits)
{
    digits = std::max(1, digits);
    if (digits == m_minWidthInDigits)
        return;
    m_minWidthInDigits = digits;
    OnPropertyChanged(Property::MinWidthInDigits);
}

void LineNumberMargin::SetMinWidth(double width)
{
    if (width == m_minWidth)
        return;
    m_minWidth = width;
    OnPropertyChanged(Property::MinWidth);
}

void LineNumberMargin::SetMargin(const QMargins& margin)
{
    if (margin == m_margin)
        return;
    m_margin = margin;
    OnPropertyChanged(Property::Margin);
}

void LineNumberMargin::SetForeground(const QBrush& brush)
{
    m_foreground = brush;
    OnPropertyChanged(Property::Foreground);
}

QFont LineNumberMargin::LabelFont() const
{
    return TextView() ? TextView()->TextFont() : font();
}

void LineNumberMargin::OnPropertyChanged(Property)
{
    InvalidateMeasure();
}

void LineNumberMargin::InvalidateMeasure()
{
    updateGeometry();
    update();
}

void LineNumberMargin::OnTextViewChanged(TextEdit::TextView* oldView, TextEdit::TextView* newView)
{
    AbstractMargin::OnTextViewChanged(oldView, newView);
    InvalidateMeasure();
}

void LineNumberMargin::OnDocumentChanged(TextDocument* oldDocument, TextDocument* newDocument)
{
    AbstractMargin::OnDocumentChanged(oldDocument, newDocument);
    OnLineCountMaybeChanged();
}

void LineNumberMargin::OnTextChanged()
{
    OnLineCountMaybeChanged();
}

void LineNumberMargin::OnLineCountMaybeChanged()
{
    const int digits = DigitCount();
    // Typing inside a line costs no layout pass: with the default minimum of 2, going from 9 to 10
    // lines changes nothing, while 99 to 100 gives 3 digits and a new width. The initial 0 makes
    // the first call invalidate in any case.
    if (digits != m_lastDigits) {
        m_lastDigits = digits;
        InvalidateMeasure();
    }
}

int LineNumberMargin::DigitCount() const
{
    const int lines = Document() ? Document()->LineCount() : 1;
    int digits = 1;
    for (int n = lines; n >= 10; n /= 10)
        ++digits;
    return std::max(digits, m_minWidthInDigits);
}

QSizeF LineNumberMargin::MeasureOverride(QSizeF)
{
    const QFontMetricsF metrics(LabelFont());
    // The widest digit counts, as digits can differ in width in a proportional font. The height of
    // 0 leaves the vertical size to the expanding policy.
    double digitWidth = 0;
    for (char c = '0'; c <= '9'; ++c)
        digitWidth = std::max(digitWidth, metrics.horizontalAdvance(QChar(c)));
    return {DigitCount() * digitWidth, 0.0};
}

QSize LineNumberMargin::sizeHint() const
{
    const QSizeF measured = const_cast<LineNumberMargin*>(this)->MeasureOverride(QSizeF(width(), height()));
    // MinWidth bounds the number area alone and the margins come on top: two digits of 7.2 need
    // 14.4, the default 4 and 6 make it 24.4, and rounding up gives 25.
    const double width = std::max(m_minWidth, measured.width()) + m_margin.left() + m_margin.right();
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(measured.height()))};
}

void LineNumberMargin::Render(QPainter& painter)
{
    TextEdit::TextView* view = TextView();
    if (!view || !view->VisualLinesValid())
        return;
    const QFont labelFont = LabelFont();
    const double right = width() - m_margin.right();
    for (const auto& line : view->VisualLines()) {
        const FormattedText label(QString::number(line->FirstDocumentLine().LineNumber()), labelFont, m_foreground);
        const TextLine firstRow = line->TextLineAt(0);
        // Only the first row of a wrapped line gets a number. Subtracting the scroll offset turns
        // the document position into one in the widget.
        const double y = line->GetTextLineVisualYPosition(firstRow, VisualYPosition::TextTop) - view->VerticalOffset();
        label.Draw(painter, QPointF(right - label.Width(), y + (view->DefaultBaseline() - label.Baseline())));
    }
}

void LineNumberMargin::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (TextEdit::TextView* view = TextView()) {
        // Render draws nothing while the visual lines are invalid, so they are brought up to date
        // first.
        view->EnsureVisualLines();
        painter.fillRect(rect(), view->Background());
    } else {
        painter.fillRect(rect(), palette().base());
    }
    Render(painter);
}

} // namespace Velkaris::TextEdit
