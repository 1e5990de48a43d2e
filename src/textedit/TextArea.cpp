/*
 * Ties a text view to its margins, caret, selection, options and input handling, and runs editing
 * commands through a list of bindings. The document belongs to the view's side: the area stores
 * none and forwards to the view. The current selection and the read-only provider are kept
 * non-null by their setters, so editing code uses them without checks. Setters that affect drawing
 * invalidate only the layer concerned, and the selection and overstrike events are raised after
 * the new state is in place.
 */
#include "textedit/TextArea.h"

#include "platform/StyleClassList.h"
#include "textedit/Margins.h"
#include "textedit/Selection.h"
#include "textedit/TextAreaInput.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/TextSegment.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QStyle>

namespace Velkaris::TextEdit {

// ---- TextEditorOptions ----

void TextEditorOptions::SetConvertTabsToSpaces(bool value)
{
    if (value == m_convertTabsToSpaces)
        return;
    m_convertTabsToSpaces = value;
    m_changed.Raise();
}

void TextEditorOptions::SetIndentationSize(int value)
{
    // Limited before the comparison, so setting 0 when the size is already 1 raises no event.
    value = std::max(1, value);
    if (value == m_indentationSize)
        return;
    m_indentationSize = value;
    m_changed.Raise();
}

QString TextEditorOptions::IndentationString() const
{
    // The size counts only for blanks: size 4 gives four of them, while a tab is always a single
    // character.
    return m_convertTabsToSpaces ? QString(m_indentationSize, QChar(u' ')) : QStringLiteral("\t");
}

// ---- Read-only providers ----

std::shared_ptr<NoReadOnlySections> NoReadOnlySections::Instance()
{
    static const auto instance = std::make_shared<NoReadOnlySections>();
    return instance;
}

std::vector<TextSegment> NoReadOnlySections::GetDeletableSegments(const TextSegment& segment) const
{
    // Returns the requested range in one piece, which lets Selection::ReplaceRange take its
    // single-change path.
    return {TextSegment(segment.StartOffset(), segment.Length())};
}

std::shared_ptr<ReadOnlySectionDocument> ReadOnlySectionDocument::Instance()
{
    // One shared object, because TextArea::IsReadOnly recognises it by its address.
    static const auto instance = std::make_shared<ReadOnlySectionDocument>();
    return instance;
}

// ---- TextArea ----

TextArea::TextArea(QWidget* parent, std::optional<QFont> font)
    : QWidget(parent), m_view(new TextEdit::TextView(this, std::move(font))), m_layout(new QHBoxLayout(this)),
      m_readOnly(NoReadOnlySections::Instance()), m_caret(*this), m_selection(std::make_shared<EmptySelection>(*this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The stretch of 1 gives spare width to the view rather than to the margins.
    m_layout->addWidget(m_view, 1);
    setFocusProxy(m_view);
    m_connections += m_options.Changed().Add([this] { m_view->SetIndentationSize(m_options.IndentationSize()); });
    m_input = std::make_unique<TextAreaInput>(*this);
    // Runs last, so the hook receives an area whose view, options and input are already set up.
    if (const auto& hook = CreatedHook())
        hook(*this);
}

std::function<void(TextArea&)>& TextArea::CreatedHook()
{
    // A static inside the function is built on first use, so a hook can be set during static
    // initialisation too. Areas created before it is set are not reported to it.
    static std::function<void(TextArea&)> hook;
    return hook;
}

void TextArea::SetCreatedHook(std::function<void(TextArea&)> hook)
{
    CreatedHook() = std::move(hook);
}

TextArea::~TextArea()
{
    // Input handling refers to this area, so it goes while the view, caret and selection still
    // exist.
    m_input.reset();
    // Margins follow the view: let them go before it.
    for (QWidget* margin : m_leftMargins) {
        if (auto* abstract = dynamic_cast<AbstractMargin*>(margin))
            abstract->SetTextView(nullptr);
    }
}

TextDocument* TextArea::Document() const
{
    return m_view->Document();
}

void TextArea::SetDocument(TextDocument* document)
{
    m_view->SetDocument(document);
}

Event<>& TextArea::DocumentChanged()
{
    return m_view->DocumentChanged();
}

void TextArea::SetReadOnlySectionProvider(std::shared_ptr<IReadOnlySectionProvider> provider)
{
    // Null means that everything may be edited.
    if (!provider)
        provider = NoReadOnlySections::Instance();
    if (provider == m_readOnly)
        return;
    m_readOnly = std::move(provider);
}

void TextArea::AddLeftMargin(QWidget* margin)
{
    InsertLeftMargin(static_cast<int>(m_leftMargins.size()), margin);
}

void TextArea::InsertLeftMargin(int index, QWidget* margin)
{
    // A margin can be present only once; inserting it again does not move it.
    if (!margin || LeftMarginIndexOf(margin) >= 0)
        return;
    // With two margins, index 5 becomes 2, the place right before the view. The margins lie in the
    // layout in list order ahead of the view, so the same index serves both.
    index = std::clamp(index, 0, static_cast<int>(m_leftMargins.size()));
    m_leftMargins.insert(m_leftMargins.begin() + index, margin);
    m_layout->insertWidget(index, margin);
    margin->show();
    if (auto* abstract = dynamic_cast<AbstractMargin*>(margin)) {
        // The view is set before the attach call, so the margin can already use it there.
        // RemoveLeftMargin goes the opposite way and detaches while the view is still set.
        abstract->SetTextView(m_view);
        abstract->OnAttachedToVisualTree();
    }
}

bool TextArea::RemoveLeftMargin(QWidget* margin)
{
    const int index = LeftMarginIndexOf(margin);
    if (index < 0)
        return false;
    m_leftMargins.erase(m_leftMargins.begin() + index);
    m_layout->removeWidget(margin);
    if (auto* abstract = dynamic_cast<AbstractMargin*>(margin)) {
        abstract->OnDetachedFromVisualTree();
        abstract->SetTextView(nullptr);
    }
    margin->hide();
    // Without a parent the margin is no longer deleted along with the area; the caller has to take
    // care of it.
    margin->setParent(nullptr);
    return true;
}

int TextArea::LeftMarginIndexOf(const QWidget* margin) const
{
    for (std::size_t i = 0; i < m_leftMargins.size(); ++i)
        if (m_leftMargins[i] == margin)
            return static_cast<int>(i);
    return -1;
}

ServiceContainer& TextArea::Services()
{
    return m_view->Services();
}

bool TextArea::IsReadOnly() const
{
    // Compares addresses, so only the shared whole-document provider counts. Another provider that
    // happens to refuse every edit still gives false.
    return m_readOnly == std::static_pointer_cast<IReadOnlySectionProvider>(ReadOnlySectionDocument::Instance());
}

// ---- Caret and selection ----

void TextArea::SetCaretBrush(const QBrush& brush)
{
    m_caretBrush = brush;
    m_view->InvalidateLayer(KnownLayer::Caret);
}

void TextArea::SetSelection(std::shared_ptr<TextEdit::Selection> value)
{
    if (!value)
        value = std::make_shared<EmptySelection>(*this);
    // A selection computes its offsets from its own area's document, so one from another area
    // would point into the wrong text.
    if (&value->Area() != this)
        throw std::invalid_argument("TextArea::SetSelection: the selection belongs to another text area");
    // An equal selection is swapped in without repainting or raising the event, so listeners hear
    // only of real changes.
    if (value == m_selection || value->Equals(*m_selection)) {
        m_selection = std::move(value); // keep the newest object: subclasses may carry more
        return;
    }
    m_view->InvalidateLayer(KnownLayer::Selection); // where the old selection was drawn
    m_selection = std::move(value);
    m_view->InvalidateLayer(KnownLayer::Selection);
    m_selectionChanged.Raise();
}

void TextArea::SelectAll()
{
    TextDocument* document = Document();
    if (!document)
        return;
    // The end of the selection is the caret's end, so the caret goes to the end of the text as
    // well. An empty document yields the empty selection.
    SetSelection(TextEdit::Selection::Create(*this, 0, document->TextLength()));
    m_caret.SetOffset(document->TextLength());
}

void TextArea::SetOverstrikeMode(bool overstrike)
{
    if (overstrike == m_overstrike)
        return;
    m_overstrike = overstrike;
    m_view->InvalidateLayer(KnownLayer::Caret);
    m_overstrikeChanged.Raise();
}

void TextArea::PerformTextInput(const QString& text)
{
    m_input->InputText(text, nullptr);
}

// ---- Selection drawing ----

void TextArea::SetSelectionBrush(const QBrush& brush)
{
    m_selectionBrush = brush;
    m_view->InvalidateLayer(KnownLayer::Selection);
}

void TextArea::SetInactiveSelectionBrush(const QBrush& brush)
{
    m_inactiveSelectionBrush = brush;
    m_view->InvalidateLayer(KnownLayer::Selection);
}

void TextArea::SetSelectionBorder(const QPen& pen)
{
    m_selectionBorder = pen;
    m_view->InvalidateLayer(KnownLayer::Selection);
}

void TextArea::SetInactiveSelectionBorder(const QPen& pen)
{
    m_inactiveSelectionBorder = pen;
    m_view->InvalidateLayer(KnownLayer::Selection);
}

void TextArea::SetSelectionCornerRadius(double radius)
{
    m_selectionCornerRadius = std::max(0.0, radius);
    m_view->InvalidateLayer(KnownLayer::Selection);
}

QBrush TextArea::CurrentSelectionBrush() const
{
    return IsKeyboardFocusWithin() ? m_selectionBrush : m_inactiveSelectionBrush;
}

QPen TextArea::CurrentSelectionBorder() const
{
    return IsKeyboardFocusWithin() ? m_selectionBorder : m_inactiveSelectionBorder;
}

// ---- Focus and pointer ----

bool TextArea::IsKeyboardFocusWithin() const
{
    // Focus normally sits on the view, a child of the area, hence the ancestor test. When no
    // widget of the application has focus the result is false, and the inactive selection brush
    // and border are used.
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == this || isAncestorOf(focus));
}

void TextArea::Focus()
{
    m_view->setFocus(Qt::OtherFocusReason);
}

bool TextArea::IsPointerCaptured() const
{
    return m_input->drag != TextAreaInput::Drag::None;
}

// ---- Commands ----

bool TextArea::CanExecute(EditingCommand command)
{
    // Works on a copy, so a handler may add or remove bindings without upsetting the loop.
    const std::vector<CommandBinding> bindings = m_bindings.Items();
    for (const CommandBinding& binding : bindings) {
        if (binding.Command != command)
            continue;
        CanExecuteEventArgs args{command};
        if (binding.CanExecute)
            binding.CanExecute(args);
        if (args.CanExecute)
            return true;
        // A refusal is final only if the binding marks it handled; otherwise the next binding for
        // the same command is asked.
        if (args.Handled)
            return false;
    }
    return false;
}

bool TextArea::Execute(EditingCommand command)
{
    const std::vector<CommandBinding> bindings = m_bindings.Items();
    for (const CommandBinding& binding : bindings) {
        if (binding.Command != command)
            continue;
        // Permission is asked again for each binding just before it runs, by the same rules as in
        // CanExecute.
        CanExecuteEventArgs can{command};
        if (binding.CanExecute)
            binding.CanExecute(can);
        if (!can.CanExecute) {
            if (can.Handled)
                return false;
            continue;
        }
        ExecutedEventArgs args{command};
        if (binding.Executed)
            binding.Executed(args);
        // A handler that leaves Handled unset passes the command on, so several bindings may run
        // for one call. The result is true only once a binding ends with Handled set.
        if (args.Handled)
            return true;
    }
    return false;
}

// ---- Style classes ----

void TextArea::SetStyleClass(const QString& name, bool on)
{
    if (!Demo::Platform::StyleClassList::Set(this, name, on))
        return;
    // Qt applies style rules when a widget is polished, so a changed class shows only after
    // removing the old polish and polishing again.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

bool TextArea::HasStyleClass(const QString& name) const
{
    return Demo::Platform::StyleClassList::Has(this, name);
}

} // namespace Velkaris::TextEdit
