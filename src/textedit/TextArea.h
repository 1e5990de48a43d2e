#pragma once

// The text area: the text view with the margins left of it, the editing options and the
// read-only rules. It is the content of the editor's scroll viewer.

#include "textedit/InputTypes.h"
#include "textedit/document/Event.h"
#include "textedit/document/TextSegment.h"

#include <QBrush>
#include <QPen>
#include <QWidget>

#include <optional>

#include <memory>
#include <vector>

class QHBoxLayout;

namespace Velkaris::TextEdit {

class Caret;
class Selection;
class TextDocument;
class TextView;
class ServiceContainer;
struct TextAreaInput;

class TextEditorOptions
{
public:
    bool ConvertTabsToSpaces() const noexcept { return m_convertTabsToSpaces; }
    void SetConvertTabsToSpaces(bool value);
    // Columns per indentation level and per tab stop (at least 1).
    int IndentationSize() const noexcept { return m_indentationSize; }
    void SetIndentationSize(int value);
    bool EnableVirtualSpace() const noexcept { return m_enableVirtualSpace; }
    void SetEnableVirtualSpace(bool value);
    // The text one indentation level inserts.
    QString IndentationString() const;
    Event<>& Changed() { return m_changed; }

private:
    bool m_convertTabsToSpaces = false;
    int m_indentationSize = 4;
    bool m_enableVirtualSpace = false;
    Event<> m_changed;
};

// Which parts of the document editing may change.
class IReadOnlySectionProvider
{
public:
    virtual ~IReadOnlySectionProvider() = default;
    virtual bool CanInsert(int offset) const = 0;
    // The parts of `segment` that may be deleted.
    virtual std::vector<TextSegment> GetDeletableSegments(const TextSegment& segment) const = 0;
};

// Everything may be edited.
class NoReadOnlySections final : public IReadOnlySectionProvider
{
public:
    static std::shared_ptr<NoReadOnlySections> Instance();
    bool CanInsert(int) const override { return true; }
    std::vector<TextSegment> GetDeletableSegments(const TextSegment& segment) const override;
};

// Nothing may be edited (the whole document is read-only).
class ReadOnlySectionDocument final : public IReadOnlySectionProvider
{
public:
    static std::shared_ptr<ReadOnlySectionDocument> Instance();
    bool CanInsert(int) const override { return false; }
    std::vector<TextSegment> GetDeletableSegments(const TextSegment&) const override { return {}; }
};

class TextArea : public QWidget
{
public:
    explicit TextArea(QWidget* parent = nullptr);
    ~TextArea() override;

    TextEdit::TextView* TextView() const noexcept { return m_view; }
    TextDocument* Document() const;
    void SetDocument(TextDocument* document);
    Event<>& DocumentChanged();

    TextEditorOptions& Options() noexcept { return m_options; }
    const std::shared_ptr<IReadOnlySectionProvider>& ReadOnlySectionProvider() const noexcept { return m_readOnly; }
    void SetReadOnlySectionProvider(std::shared_ptr<IReadOnlySectionProvider> provider);
    Event<>& ReadOnlySectionProviderChanged() { return m_readOnlyChanged; }

    // Margins left of the text, in order. The area takes ownership (as a widget parent);
    // an AbstractMargin is connected to the text view.
    const std::vector<QWidget*>& LeftMargins() const noexcept { return m_leftMargins; }
    void AddLeftMargin(QWidget* margin);
    void InsertLeftMargin(int index, QWidget* margin);
    // Detaches the margin (it is not deleted; the caller owns it again, unparented).
    bool RemoveLeftMargin(QWidget* margin);
    int LeftMarginIndexOf(const QWidget* margin) const;

    ServiceContainer& Services();

    // ==== Caret, selection, input and commands (TextAreaInput.cpp) ====

    TextEdit::Caret& Caret();
    QBrush CaretBrush() const;
    void SetCaretBrush(const QBrush& brush);

    // Never null: an EmptySelection stands for no selection.
    const std::shared_ptr<TextEdit::Selection>& Selection() const;
    // Null clears the selection. Raises SelectionChanged when the selection differs.
    void SetSelection(std::shared_ptr<TextEdit::Selection> selection);
    void ClearSelection();
    Event<>& SelectionChanged();
    // Selects the whole document, the caret at its end.
    void SelectAll();

    // Typing replaces the character after the caret (not a line break).
    bool OverstrikeMode() const;
    void SetOverstrikeMode(bool overstrike);
    Event<>& OverstrikeModeChanged();

    // Enters text as if typed (source null): TextEntering, then (unless handled) the
    // current selection replaced by the text as one undo step, then TextEntered.
    void PerformTextInput(const QString& text);
    Event<TextInputEventArgs&>& TextEntering();
    Event<TextInputEventArgs&>& TextEntered();

    // ---- Selection drawing; the inactive values apply while the focus is elsewhere ----
    QBrush SelectionBrush() const;
    void SetSelectionBrush(const QBrush& brush);
    QBrush InactiveSelectionBrush() const;
    void SetInactiveSelectionBrush(const QBrush& brush);
    QPen SelectionBorder() const; // Qt::NoPen: no border
    void SetSelectionBorder(const QPen& pen);
    QPen InactiveSelectionBorder() const;
    void SetInactiveSelectionBorder(const QPen& pen);
    // The colour of selected text; none keeps the text's own colours.
    std::optional<QBrush> SelectionForeground() const;
    void SetSelectionForeground(std::optional<QBrush> brush);
    double SelectionCornerRadius() const;
    void SetSelectionCornerRadius(double radius);
    // The values in effect now (active or inactive).
    QBrush CurrentSelectionBrush() const;
    QPen CurrentSelectionBorder() const;

    // ---- Input hooks (see InputTypes.h) ----
    Event<KeyEventArgs&>& PreviewKeyDown();
    Event<KeyEventArgs&>& KeyDown();
    Event<PointerEventArgs&>& PreviewPointerPressed();
    Event<PointerEventArgs&>& PreviewPointerMoved();
    Event<PointerEventArgs&>& PreviewPointerReleased();
    Event<PointerEventArgs&>& PointerPressed();
    Event<PointerEventArgs&>& PointerMoved();
    Event<PointerEventArgs&>& PointerReleased();
    // The area stopped following the pointer (a drag-select ended or was given up).
    Event<>& PointerCaptureLost();
    Event<>& GotFocus();
    Event<>& LostFocus();
    bool IsKeyboardFocusWithin() const;
    void Focus();
    // True while a press of the area follows the pointer (drag-select). Pointer moves
    // sent to the text view then extend the selection, synthetic ones included.
    bool IsPointerCaptured() const;
    void ReleasePointerCapture();

    // ---- Commands ----
    CommandBindingCollection& CommandBindings();
    bool CanExecute(EditingCommand command);
    // Runs the command through the bindings; true when a binding handled it.
    bool Execute(EditingCommand command);

    // ---- Style classes add-ons set for the style sheet (the "classes" property) ----
    void SetStyleClass(const QString& name, bool on);
    bool HasStyleClass(const QString& name) const;

private:
    void InitializeInput();

    std::unique_ptr<TextAreaInput, void (*)(TextAreaInput*)> m_input{nullptr, nullptr};

private:
    TextEdit::TextView* m_view;
    QHBoxLayout* m_layout;
    std::vector<QWidget*> m_leftMargins;
    TextEditorOptions m_options;
    std::shared_ptr<IReadOnlySectionProvider> m_readOnly;
    Event<> m_readOnlyChanged;
};

} // namespace Velkaris::TextEdit
