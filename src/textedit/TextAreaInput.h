#pragma once

// The text area's input handling, private to the control: the filter on the text view
// that turns keys, pointer, wheel, focus and input-method events into the area's hooks
// and editing, and the built-in command bindings. One file per concern:
// TextAreaInput.cpp (document, positions, routing), TextAreaKeys.cpp,
// TextAreaPointer.cpp, TextAreaInputMethod.cpp, TextAreaCommands.cpp.

#include "textedit/TextArea.h"
#include "textedit/VisualLine.h"
#include "textedit/document/Event.h"

#include <QObject>
#include <QPointF>

#include <cstdint>
#include <optional>
#include <utility>

class QInputMethodEvent;
class QInputMethodQueryEvent;
class QKeyEvent;
class QMouseEvent;

namespace Velkaris::TextEdit {

struct DocumentChangeEventArgs;

inline constexpr Qt::KeyboardModifiers kInputModifierMask =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

struct TextAreaInput final : QObject
{
    enum class Drag { None, Normal, Word, Line, Rectangle };

    explicit TextAreaInput(TextArea& owner);
    ~TextAreaInput() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // ---- Document, positions, caret moves (TextAreaInput.cpp) ----
    void AttachDocument();
    void OnDocumentChanged(const DocumentChangeEventArgs& change);
    void OnCaretMoved();
    TextViewPosition PositionAt(QPointF documentPoint, bool allowVirtualSpace) const;
    TextViewPosition PositionOfOffset(int offset) const;
    TextViewPosition PositionAtColumn(int lineNumber, int visualColumn) const;
    void MoveCaret(const TextViewPosition& position, bool extend);
    bool AllowVirtualSpace() const;

    // ---- Keys (TextAreaKeys.cpp) ----
    bool OnKeyPress(QKeyEvent* event);
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    void MoveHorizontal(bool forward, bool word, bool extend);
    void MoveVertical(int direction, bool page, bool extend);
    void MoveHome(bool documentStart, bool extend);
    void MoveEnd(bool documentEnd, bool extend);
    // The caret's row when its line is wrapped into several, else none.
    std::optional<TextLine> CaretRow() const;
    void DeleteAtCaret(bool forward, bool word);
    void Enter();
    void Tab(bool outdent);
    void InputText(const QString& text, QObject* source);
    QString NewLineAt(int offset) const;
    void ScrollTo(QPointF offset);

    // ---- Pointer and wheel (TextAreaPointer.cpp) ----
    PointerEventArgs MakeArgs(QMouseEvent* event) const;
    bool OnPress(QMouseEvent* event);
    bool OnMove(QMouseEvent* event);
    bool OnRelease(QMouseEvent* event);
    bool HandlePress(const PointerEventArgs& args);
    bool HandleMove(const PointerEventArgs& args);
    std::pair<int, int> WordAround(int offset) const;
    void EndDrag();

    // ---- Input methods (TextAreaInputMethod.cpp) ----
    bool OnInputMethod(QInputMethodEvent* event);
    void UpdateComposition(QInputMethodEvent* event);
    bool OnInputMethodQuery(QInputMethodQueryEvent* event);

    // ---- Commands (TextAreaCommands.cpp) ----
    void AddBuiltInBindings();
    void CopyToClipboard(bool cut);
    void PasteFromClipboard();
    void StepHistory(bool redo);

    TextArea& area;
    TextView* view;
    Caret& caret;
    TextDocument* document = nullptr;

    Drag drag = Drag::None;
    bool trackingBeforeDrag = false;
    TextViewPosition dragStart;
    std::pair<int, int> dragWord{0, 0};
    std::uint64_t lastPressTime = 0;
    QPointF lastPressPoint;
    int clickCount = 0;

    EventConnection documentChanged;
    EventConnections connections;
};

} // namespace Velkaris::TextEdit
