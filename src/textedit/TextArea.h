#pragma once

// The text area: the text view with the margins left of it, the editing options and the
// read-only rules. It is the content of the editor's scroll viewer.

#include "textedit/Caret.h"
#include "textedit/InputTypes.h"
#include "textedit/document/Event.h"
#include "textedit/document/TextSegment.h"

#include <QBrush>
#include <QPen>
#include <QRectF>
#include <QStringList>
#include <QTextCharFormat>
#include <QWidget>

#include <functional>
#include <optional>

#include <memory>
#include <vector>

class QHBoxLayout;
class QPainter;
class QWheelEvent;

namespace Velkaris::TextEdit {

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
    // The text one indentation level inserts.
    QString IndentationString() const;
    Event<>& Changed() { return m_changed; }

private:
    bool m_convertTabsToSpaces = false;
    int m_indentationSize = 4;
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

// Text an input method is composing, before it is committed: state of the text area, so
// that whichever caret layer is installed draws it (TextArea::DrawComposition).
struct InputComposition
{
    struct Span
    {
        int Start = 0;
        int Length = 0;
        QTextCharFormat Format;
    };

    QString Text; // empty: nothing is being composed
    std::vector<Span> Formats;
    int CursorPosition = -1; // within Text; -1: the input method hides its cursor
    QRectF Rectangle;        // where it is drawn, in document coordinates (at the caret)

    bool IsActive() const noexcept { return !Text.isEmpty(); }
};

class TextArea : public QWidget
{
public:
    // `font`: the text view's font from the start (see TextView).
    explicit TextArea(QWidget* parent = nullptr, std::optional<QFont> font = std::nullopt);
    ~TextArea() override;

    // Runs for every text area at the end of its construction, layers in place: where a
    // program gives all its text areas their look and its own layers. None by default.
    static void SetCreatedHook(std::function<void(TextArea&)> hook);

    TextEdit::TextView* TextView() const noexcept { return m_view; }
    TextDocument* Document() const;
    void SetDocument(TextDocument* document);
    Event<>& DocumentChanged();

    TextEditorOptions& Options() noexcept { return m_options; }
    const std::shared_ptr<IReadOnlySectionProvider>& ReadOnlySectionProvider() const noexcept { return m_readOnly; }
    void SetReadOnlySectionProvider(std::shared_ptr<IReadOnlySectionProvider> provider);
    // The whole document is read-only (the provider that refuses everything).
    bool IsReadOnly() const;

    // Margins left of the text, in order. The area takes ownership (as a widget parent);
    // an AbstractMargin is connected to the text view.
    const std::vector<QWidget*>& LeftMargins() const noexcept { return m_leftMargins; }
    void AddLeftMargin(QWidget* margin);
    void InsertLeftMargin(int index, QWidget* margin);
    // Detaches the margin (it is not deleted; the caller owns it again, unparented).
    bool RemoveLeftMargin(QWidget* margin);
    int LeftMarginIndexOf(const QWidget* margin) const;

    ServiceContainer& Services();

    // ---- Caret and selection ----
    TextEdit::Caret& Caret() noexcept { return m_caret; }
    QBrush CaretBrush() const { return m_caretBrush; }
    void SetCaretBrush(const QBrush& brush);

    // Never null: an EmptySelection stands for no selection.
    const std::shared_ptr<TextEdit::Selection>& Selection() const noexcept { return m_selection; }
    // Null clears the selection. Raises SelectionChanged when the selection differs.
    void SetSelection(std::shared_ptr<TextEdit::Selection> selection);
    void ClearSelection() { SetSelection(nullptr); }
    Event<>& SelectionChanged() { return m_selectionChanged; }
    // Selects the whole document, the caret at its end.
    void SelectAll();

    // Typing replaces the character after the caret (not a line break).
    bool OverstrikeMode() const noexcept { return m_overstrike; }
    void SetOverstrikeMode(bool overstrike);
    Event<>& OverstrikeModeChanged() { return m_overstrikeChanged; }

    // Enters text as if typed (source null): TextEntering, then (unless handled) the
    // current selection replaced by the text as one undo step, then TextEntered.
    void PerformTextInput(const QString& text);
    Event<TextInputEventArgs&>& TextEntering() { return m_textEntering; }
    Event<TextInputEventArgs&>& TextEntered() { return m_textEntered; }

    // ---- Input-method composition ----
    const InputComposition& Composition() const noexcept { return m_composition; }
    // Draws the composition over the caret (view coordinates); every caret layer calls it.
    void DrawComposition(QPainter& painter) const;

    // ---- Selection drawing; the inactive values apply while the focus is elsewhere ----
    void SetSelectionBrush(const QBrush& brush);
    void SetInactiveSelectionBrush(const QBrush& brush);
    void SetSelectionBorder(const QPen& pen); // Qt::NoPen: no border
    void SetInactiveSelectionBorder(const QPen& pen);
    double SelectionCornerRadius() const noexcept { return m_selectionCornerRadius; }
    void SetSelectionCornerRadius(double radius);
    // The values in effect now (active or inactive).
    QBrush CurrentSelectionBrush() const;
    QPen CurrentSelectionBorder() const;

    // ---- Input hooks (see InputTypes.h) ----
    Event<KeyEventArgs&>& PreviewKeyDown() { return m_previewKeyDown; }
    Event<KeyEventArgs&>& KeyDown() { return m_keyDown; }
    Event<PointerEventArgs&>& PreviewPointerPressed() { return m_previewPointerPressed; }
    Event<PointerEventArgs&>& PreviewPointerMoved() { return m_previewPointerMoved; }
    Event<PointerEventArgs&>& PreviewPointerReleased() { return m_previewPointerReleased; }
    Event<PointerEventArgs&>& PointerPressed() { return m_pointerPressed; }
    Event<PointerEventArgs&>& PointerReleased() { return m_pointerReleased; }
    // The wheel over the area, before anything scrolls: a handler that marks the event
    // handled consumes it (zooming, following the wheel during a drag).
    Event<WheelEventArgs&>& PreviewPointerWheelChanged() { return m_previewWheel; }
    // Runs that hook for a wheel event (the scroll viewer asks before it scrolls); true
    // when a handler consumed the event.
    bool PreviewWheel(QWheelEvent* event);
    // The area stopped following the pointer (a drag-select ended or was given up).
    Event<>& PointerCaptureLost() { return m_pointerCaptureLost; }
    Event<>& GotFocus() { return m_gotFocus; }
    Event<>& LostFocus() { return m_lostFocus; }
    bool IsKeyboardFocusWithin() const;
    void Focus();
    // True while a press of the area follows the pointer (drag-select). Pointer moves
    // sent to the text view then extend the selection, synthetic ones included.
    bool IsPointerCaptured() const;

    // ---- Commands ----
    CommandBindingCollection& CommandBindings() noexcept { return m_bindings; }
    bool CanExecute(EditingCommand command);
    // Runs the command through the bindings; true when a binding handled it.
    bool Execute(EditingCommand command);

    // ---- Style classes add-ons set for the application's style ----
    void SetStyleClass(const QString& name, bool on);
    bool HasStyleClass(const QString& name) const;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    friend struct TextAreaInput;
    static std::function<void(TextArea&)>& CreatedHook();

    TextEdit::TextView* m_view;
    QHBoxLayout* m_layout;
    std::vector<QWidget*> m_leftMargins;
    TextEditorOptions m_options;
    std::shared_ptr<IReadOnlySectionProvider> m_readOnly;

    TextEdit::Caret m_caret;
    std::shared_ptr<TextEdit::Selection> m_selection;
    QBrush m_caretBrush{Qt::black};
    bool m_overstrike = false;
    QBrush m_selectionBrush{QColor(51, 153, 255, 110)};
    QBrush m_inactiveSelectionBrush{QColor(128, 128, 128, 90)};
    QPen m_selectionBorder{Qt::NoPen};
    QPen m_inactiveSelectionBorder{Qt::NoPen};
    double m_selectionCornerRadius = 3;
    CommandBindingCollection m_bindings;
    InputComposition m_composition;

    Event<> m_selectionChanged;
    Event<> m_overstrikeChanged;
    Event<TextInputEventArgs&> m_textEntering;
    Event<TextInputEventArgs&> m_textEntered;
    Event<KeyEventArgs&> m_previewKeyDown;
    Event<KeyEventArgs&> m_keyDown;
    Event<PointerEventArgs&> m_previewPointerPressed;
    Event<PointerEventArgs&> m_previewPointerMoved;
    Event<PointerEventArgs&> m_previewPointerReleased;
    Event<PointerEventArgs&> m_pointerPressed;
    Event<PointerEventArgs&> m_pointerReleased;
    Event<WheelEventArgs&> m_previewWheel;
    Event<> m_pointerCaptureLost;
    Event<> m_gotFocus;
    Event<> m_lostFocus;

    EventConnections m_connections;
    // Last: the input handling subscribes to the members above and goes first.
    std::unique_ptr<TextAreaInput> m_input;
};

} // namespace Velkaris::TextEdit
