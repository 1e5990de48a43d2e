/*
 * Puts a text area into a scrollable viewport and wraps both in an editor widget whose methods
 * mostly forward to the area or its text view. The view owns the true scroll offset; the scroll
 * bars mirror it in whole pixels. Changes in the view reach the bars through Synchronize, and
 * changes of the bars reach the view through scrollContentsBy, with a flag that stops the first
 * from setting off the second. Wheel events pass the area's hook before they scroll. The editor
 * keeps little state of its own, such as the read-only flag, the syntax definition and the line
 * number brush.
 */
#include "textedit/TextEditor.h"

#include "textedit/HighlightingColorizer.h"
#include "textedit/Margins.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace Velkaris::TextEdit {

namespace {

// Scroll bars count in int: a longer extent (an unwrapped line of some hundred million
// characters) scrolls to the bar's end only.
int ToBarValue(double value)
{
    // Rounding up lets the bar reach the last fraction of a pixel: a maximum of 350.4 becomes 351.
    // The clamp is done in double because casting a value outside the range of int is undefined.
    return static_cast<int>(std::clamp(std::ceil(value), 0.0, 2147483647.0));
}

// Disabled and Hidden look the same to Qt. The difference for the horizontal direction is made in
// SetOffset, which holds x at 0 when it is Disabled.
Qt::ScrollBarPolicy ToPolicy(ScrollBarVisibility visibility)
{
    switch (visibility) {
    case ScrollBarVisibility::Disabled:
    case ScrollBarVisibility::Hidden:
        return Qt::ScrollBarAlwaysOff;
    case ScrollBarVisibility::Visible:
        return Qt::ScrollBarAlwaysOn;
    case ScrollBarVisibility::Auto:
        break;
    }
    return Qt::ScrollBarAsNeeded;
}

// An inch has 72 points and 96 device-independent pixels, so a size of 16 pixels is 12 points.
constexpr double kPointsPerPixel = 72.0 / 96.0;

} // namespace

// ---- ScrollViewer ----

ScrollViewer::ScrollViewer(TextArea* content, QWidget* parent)
    : QAbstractScrollArea(parent), m_content(content), m_view(content->TextView())
{
    setFrameShape(QFrame::NoFrame);
    // The area itself becomes the viewport, so the scroll area takes ownership of it and its
    // events pass through viewportEvent first.
    setViewport(content);
    // The keyboard goes to the text view, whichever of the viewer, the area or the view
    // is focused.
    content->setFocusProxy(m_view);
    setFocusProxy(content);
    m_viewConnections += m_view->ScrollInfoChanged().Add([this] { Synchronize(); });
    m_viewConnections += m_view->ScrollOffsetChanged().Add([this] { Synchronize(); });
}

ScrollViewer::~ScrollViewer() = default;

QPointF ScrollViewer::Offset() const
{
    return m_view->ScrollOffset();
}

// With an extent 1000 high and a viewport 400 high the maximum is 600, so a request for 900 ends
// at 600. The bars are not touched here; they follow through the view's offset event.
void ScrollViewer::SetOffset(QPointF offset)
{
    const QPointF maximum = ScrollBarMaximum();
    const double x = m_horizontalVisibility == ScrollBarVisibility::Disabled ? 0.0 : std::clamp(offset.x(), 0.0, maximum.x());
    m_view->SetScrollOffset(QPointF(x, std::clamp(offset.y(), 0.0, maximum.y())));
}

QSizeF ScrollViewer::Extent() const
{
    return m_view->CurrentScrollInfo().Extent;
}

QSizeF ScrollViewer::Viewport() const
{
    return m_view->CurrentScrollInfo().Viewport;
}

// Text smaller than the viewport gives 0 rather than a negative maximum, which also keeps the
// bounds valid for the clamp in SetOffset.
QPointF ScrollViewer::ScrollBarMaximum() const
{
    const ScrollInfo info = m_view->CurrentScrollInfo();
    return {std::max(0.0, info.Extent.width() - info.Viewport.width()), std::max(0.0, info.Extent.height() - info.Viewport.height())};
}

// Synchronize gives the bars these same steps, cut to whole pixels and at least 1.
QSizeF ScrollViewer::SmallChange() const
{
    return {m_view->WideSpaceWidth(), m_view->DefaultLineHeight()};
}

QWidget* ScrollViewer::ContentPresenter() const
{
    return m_content;
}

void ScrollViewer::SetHorizontalScrollBarVisibility(ScrollBarVisibility visibility)
{
    // Stored before SetOffset is called below, because SetOffset reads it. Text already scrolled
    // sideways returns to x = 0 when the direction is disabled.
    m_horizontalVisibility = visibility;
    setHorizontalScrollBarPolicy(ToPolicy(visibility));
    if (visibility == ScrollBarVisibility::Disabled && Offset().x() != 0)
        SetOffset(QPointF(0, Offset().y()));
}

void ScrollViewer::SetVerticalScrollBarVisibility(ScrollBarVisibility visibility)
{
    m_verticalVisibility = visibility;
    setVerticalScrollBarPolicy(ToPolicy(visibility));
}

ScrollViewer* ScrollViewer::FindAncestor(QWidget* widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (auto* viewer = dynamic_cast<ScrollViewer*>(widget))
            return viewer;
    }
    return nullptr;
}

// Runs whenever the view reports new scroll info or a new offset. It first corrects an offset that
// is out of range, then copies the view's state to the bars, tells listeners what changed, and
// last settles which bars are shown.
void ScrollViewer::Synchronize()
{
    const ScrollInfo info = m_view->CurrentScrollInfo();
    const QPointF maximum = ScrollBarMaximum();
    // A shrinking extent (text removed, lines measured shorter than estimated) pulls the
    // offset back into range, so that the view never shows only the space below the text.
    if (!m_synchronizing && m_view->IsMeasureValid() && (Offset().y() > maximum.y() || Offset().x() > maximum.x())) {
        // With a viewport 500 high and text shrunk to 900, an offset of 800 is pulled back to 400.
        // The flag is not yet set here, so the call that this change sets off does the full work.
        m_view->SetScrollOffset(QPointF(std::min(Offset().x(), maximum.x()), std::min(Offset().y(), maximum.y())));
        return; // the view's offset change synchronises again
    }
    const QPointF offset = Offset();
    // Setting a bar's value calls scrollContentsBy, which would write the rounded number back and
    // turn an offset of 120.4 into 120. The flag blocks that. Its guard lives until the function
    // ends, so the flag also covers the listeners and the bar layout below, and is cleared even if
    // one of them throws.
    m_synchronizing = true;
    struct Clear
    {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_synchronizing};
    QScrollBar* vertical = verticalScrollBar();
    // The range goes before the value, because a bar clamps its value to the range it has at that
    // moment.
    vertical->setRange(0, ToBarValue(maximum.y()));
    vertical->setPageStep(std::max(1, static_cast<int>(info.Viewport.height())));
    vertical->setSingleStep(std::max(1, static_cast<int>(m_view->DefaultLineHeight())));
    vertical->setValue(ToBarValue(std::round(offset.y())));
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, ToBarValue(maximum.x()));
    horizontal->setPageStep(std::max(1, static_cast<int>(info.Viewport.width())));
    horizontal->setSingleStep(std::max(1, static_cast<int>(m_view->WideSpaceWidth())));
    horizontal->setValue(ToBarValue(std::round(offset.x())));

    ScrollChangedEventArgs args;
    args.OffsetDelta = offset - m_lastOffset;
    args.ExtentDelta = info.Extent - m_lastExtent;
    args.ViewportDelta = info.Viewport - m_lastViewport;
    // The new state is stored before the event is raised, so a listener that scrolls gets its own
    // deltas measured from here and not from the older state.
    m_lastOffset = offset;
    m_lastExtent = info.Extent;
    m_lastViewport = info.Viewport;
    if (!args.OffsetDelta.isNull() || !args.ExtentDelta.isNull() || !args.ViewportDelta.isNull())
        m_scrollChanged.Raise(args);
    LayOutScrollBarsNow();
}

// Qt shows or hides a scroll bar whose range changed only from the event loop; until then
// the viewport keeps its old size and whatever scrolls to the caret in between (a long
// line laid out by Ctrl+End) measures the wrong viewport. Setting the margins lays the
// bars and the viewport out at once.
void ScrollViewer::LayOutScrollBarsNow()
{
    // Laying out the bars can resize the viewport and lead back here through Synchronize; the flag
    // stops that second round.
    if (m_layingOut || !isVisible())
        return;
    // Repeats Qt's own rule for showing a bar, so that a layout is forced just when a bar is about
    // to appear or disappear.
    const auto wanted = [](const QScrollBar* bar, Qt::ScrollBarPolicy policy) {
        return policy == Qt::ScrollBarAlwaysOn || (policy == Qt::ScrollBarAsNeeded && bar->minimum() < bar->maximum());
    };
    const bool horizontal = wanted(horizontalScrollBar(), horizontalScrollBarPolicy());
    const bool vertical = wanted(verticalScrollBar(), verticalScrollBarPolicy());
    // isVisibleTo compares the bars' own state relative to the viewer, whether or not a window
    // above it is hidden.
    if (horizontal == horizontalScrollBar()->isVisibleTo(this) && vertical == verticalScrollBar()->isVisibleTo(this))
        return;
    m_layingOut = true;
    struct Clear
    {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_layingOut};
    // Sets the margins to the values they already have; the call is made for the layout it
    // triggers.
    setViewportMargins(viewportMargins());
}

// The area's hook goes first and can take the wheel altogether. What it leaves is either turned
// sideways or scrolled by Qt in the ordinary way.
bool ScrollViewer::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return QAbstractScrollArea::viewportEvent(event);
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (m_content->PreviewWheel(wheel))
        return true;
    // Shift turns a plain wheel sideways over text wider than the view, as elsewhere on the
    // desktop; the bar then steps by lines, not by the page a modifier would ask of it.
    QScrollBar* horizontal = horizontalScrollBar();
    // A wheel that already moves sideways is left to Qt, and so is one over text with nothing to
    // scroll horizontally.
    if ((wheel->modifiers() & Qt::ShiftModifier) && wheel->angleDelta().x() == 0 && wheel->angleDelta().y() != 0 &&
        horizontal->maximum() > horizontal->minimum()) {
        // The vertical angle is passed on as it is, since a horizontal scroll bar accepts it for
        // its own direction. The pixel delta is left empty, so the angle alone decides the
        // distance.
        QWheelEvent sideways(wheel->position(), wheel->globalPosition(), QPoint(), wheel->angleDelta(), wheel->buttons(),
                             wheel->modifiers() & ~(Qt::ShiftModifier | Qt::ControlModifier), wheel->phase(),
                             wheel->inverted(), wheel->source(), wheel->pointingDevice());
        QCoreApplication::sendEvent(horizontal, &sideways);
        wheel->accept();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Qt calls this when a bar's value changes. The deltas are ignored and the bars' absolute values
// taken, so the view cannot drift from them.
void ScrollViewer::scrollContentsBy(int, int)
{
    if (m_synchronizing)
        return;
    m_view->SetScrollOffset(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()));
}

// ---- TextEditor ----

TextEditor::TextEditor(QWidget* parent, std::optional<QFont> font)
    : QWidget(parent), m_grid(new QGridLayout(this)), m_area(new TextEdit::TextArea(nullptr, std::move(font))),
      m_scrollViewer(new TextEdit::ScrollViewer(m_area, this))
{
    // The single stretch on row 0 and column 0 gives spare room to the scroll viewer, while
    // widgets the application adds in other cells keep their preferred size.
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    m_grid->addWidget(m_scrollViewer, 0, 0);
    m_grid->setRowStretch(0, 1);
    m_grid->setColumnStretch(0, 1);
    // Focusing the editor the ordinary way (setFocus) focuses the text view.
    setFocusProxy(m_area);
}

TextEditor::~TextEditor() = default;

TextDocument* TextEditor::Document() const
{
    return m_area->Document();
}

void TextEditor::SetDocument(TextDocument* document)
{
    m_area->SetDocument(document);
}

Event<>& TextEditor::DocumentChanged()
{
    return m_area->DocumentChanged();
}

Event<>& TextEditor::TextChanged()
{
    return m_area->TextView()->DocumentTextChanged();
}

TextEdit::TextView* TextEditor::TextView() const
{
    return m_area->TextView();
}

TextEditorOptions& TextEditor::Options()
{
    return m_area->Options();
}

// Turning read-only off installs the provider without read-only sections, which replaces whatever
// provider the area had. The event is raised after the swap, so listeners find the new state in
// force.
void TextEditor::SetIsReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    if (readOnly)
        m_area->SetReadOnlySectionProvider(ReadOnlySectionDocument::Instance());
    else
        m_area->SetReadOnlySectionProvider(NoReadOnlySections::Instance());
    m_readOnlyChanged.Raise();
}

bool TextEditor::WordWrap() const
{
    return TextView()->WordWrap();
}

// Disabling the bar also returns x to 0. Unwrapping sets the bar to Auto, whatever visibility it
// had before wrapping.
void TextEditor::SetWordWrap(bool wrap)
{
    TextView()->SetWordWrap(wrap);
    m_scrollViewer->SetHorizontalScrollBarVisibility(wrap ? ScrollBarVisibility::Disabled : ScrollBarVisibility::Auto);
}

ScrollBarVisibility TextEditor::HorizontalScrollBarVisibility() const
{
    return m_scrollViewer->HorizontalScrollBarVisibility();
}

// The line number margin is measured again because its width may depend on the font. Listeners are
// told even when the new font equals the old one.
void TextEditor::ApplyFont(QFont font)
{
    TextView()->SetTextFont(font);
    for (QWidget* margin : m_area->LeftMargins()) {
        if (auto* numbers = dynamic_cast<LineNumberMargin*>(margin))
            numbers->InvalidateMeasure();
    }
    m_fontChanged.Raise();
}

QString TextEditor::FontFamily() const
{
    return TextView()->TextFont().family();
}

void TextEditor::SetFontFamily(const QString& family)
{
    QFont font = TextView()->TextFont();
    font.setFamily(family);
    ApplyFont(font);
}

// Relies on the font being sized in points: Qt reports a point size of -1 for a font set in
// pixels.
double TextEditor::FontSize() const
{
    return TextView()->TextFont().pointSizeF() / kPointsPerPixel;
}

// Sizes below 1 pixel are raised to 1, since Qt accepts only point sizes above 0; a size of 0
// gives 0.75 points.
void TextEditor::SetFontSize(double size)
{
    QFont font = TextView()->TextFont();
    font.setPointSizeF(std::max(1.0, size) * kPointsPerPixel);
    ApplyFont(font);
}

QFont TextEditor::FontFor(const QString& family, double size)
{
    QFont font = TextView::DefaultTextFont();
    font.setFamily(family);
    font.setPointSizeF(std::max(1.0, size) * kPointsPerPixel);
    return font;
}

QBrush TextEditor::Foreground() const
{
    return TextView()->Foreground();
}

void TextEditor::SetForeground(const QBrush& brush)
{
    TextView()->SetForeground(brush);
}

QBrush TextEditor::Background() const
{
    return TextView()->Background();
}

void TextEditor::SetBackground(const QBrush& brush)
{
    TextView()->SetBackground(brush);
}

void TextEditor::SetLineNumbersForeground(const QBrush& brush)
{
    // Kept for a margin that SetShowLineNumbers creates later; margins already there are
    // recoloured below.
    m_lineNumbersForeground = brush;
    for (QWidget* margin : m_area->LeftMargins()) {
        if (auto* numbers = dynamic_cast<LineNumberMargin*>(margin))
            numbers->SetForeground(brush);
    }
}

// The answer comes from the margins themselves, so a line number margin inserted or removed
// directly on the area counts too.
bool TextEditor::ShowLineNumbers() const
{
    for (QWidget* margin : m_area->LeftMargins())
        if (dynamic_cast<LineNumberMargin*>(margin))
            return true;
    return false;
}

void TextEditor::SetShowLineNumbers(bool show)
{
    if (show == ShowLineNumbers())
        return;
    if (show) {
        auto* margin = new LineNumberMargin;
        margin->SetForeground(m_lineNumbersForeground);
        m_area->InsertLeftMargin(0, margin);
        return;
    }
    // Works on a copy, because RemoveLeftMargin changes the area's list during the loop. Each
    // margin is taken out of the area before it is deleted.
    const std::vector<QWidget*> margins = m_area->LeftMargins();
    for (QWidget* margin : margins) {
        if (dynamic_cast<LineNumberMargin*>(margin)) {
            m_area->RemoveLeftMargin(margin);
            delete margin;
        }
    }
}

void TextEditor::SetSyntaxHighlighting(std::shared_ptr<IHighlightingDefinition> definition)
{
    if (definition == m_syntax)
        return;
    m_syntax = std::move(definition);
    HighlightingColorizer::ApplyEditorSyntax(*TextView(), m_syntax); // highlighting: the editor's colorizer
}

bool TextEditor::Undo()
{
    return m_area->Execute(EditingCommand::Undo);
}

bool TextEditor::Redo()
{
    return m_area->Execute(EditingCommand::Redo);
}

// The start is clamped first and the length against what remains, so start + length cannot
// overflow. In a document of 10 characters, Select(8, 5) selects 8 to 10. A negative start moves
// to 0 without shortening the length.
void TextEditor::Select(int start, int length)
{
    TextDocument* document = Document();
    if (!document)
        return;
    start = std::clamp(start, 0, document->TextLength());
    length = std::clamp(length, 0, document->TextLength() - start);
    m_area->SetSelection(Selection::Create(*m_area, start, start + length));
    m_area->Caret().SetOffset(start + length);
    m_area->Caret().BringCaretToView();
}

bool TextEditor::Cut()
{
    return m_area->Execute(EditingCommand::Cut);
}

bool TextEditor::Copy()
{
    return m_area->Execute(EditingCommand::Copy);
}

bool TextEditor::Paste()
{
    return m_area->Execute(EditingCommand::Paste);
}

// Goes from the outside in: the widgets must have their final sizes before the view builds lines
// for its width and height.
void TextEditor::UpdateLayout()
{
    if (layout())
        layout()->activate();
    if (m_area->layout())
        m_area->layout()->activate();
    TextView()->EnsureVisualLines();
}

void TextEditor::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        m_enabledChanged.Raise();
}

// Showing and hiding raise the same event without arguments, so a listener has to ask the widget
// for its state.
void TextEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_visibleChanged.Raise();
}

void TextEditor::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_visibleChanged.Raise();
}

} // namespace Velkaris::TextEdit
