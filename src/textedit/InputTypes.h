#pragma once

// What the text area's input hooks and commands pass around.
//
// Hooks come in two kinds, like routed events: "preview" handlers see an event before the
// area's own handling and may mark it handled to stop it; the others see it afterwards,
// all of them, also when it was already handled (they look at Handled themselves).

#include <QPoint>
#include <QPointF>
#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

class QKeyEvent;
class QMouseEvent;
class QObject;
class QPointingDevice;
class QWheelEvent;

namespace Velkaris::TextEdit {

// Typed text. Source is the widget the text came from (the text view for the keyboard
// and input methods), null for text the program enters itself (PerformTextInput).
struct TextInputEventArgs
{
    QString Text;
    QObject* Source = nullptr;
    bool Handled = false;
};

struct KeyEventArgs
{
    QKeyEvent* Event = nullptr;
    int Key = 0;
    Qt::KeyboardModifiers Modifiers;
    bool Handled = false;
};

// Which pointer an event came from: the device (a mouse, a touchpad, a pen, a touch
// screen), its system id, and the id of the touch point or pen for devices with several.
// A gesture that must stay with one pointer compares these.
struct PointerIdentity
{
    const QPointingDevice* Device = nullptr;
    qint64 DeviceId = -1;
    int PointId = 0;

    friend bool operator==(const PointerIdentity&, const PointerIdentity&) = default;
};

struct PointerEventArgs
{
    QMouseEvent* Event = nullptr;
    PointerIdentity Pointer;
    QPointF Position; // in text view coordinates (add the scroll offset for the document's)
    Qt::MouseButton Button = Qt::NoButton; // the button that changed (press and release)
    Qt::MouseButtons Buttons;
    Qt::KeyboardModifiers Modifiers;
    int ClickCount = 0; // 1 single, 2 double, 3 triple click (presses only)
    bool IsMouse = true; // false for touch and pen input turned into mouse events
    bool Handled = false;
};

// The wheel over the text area, before anything scrolls.
struct WheelEventArgs
{
    QWheelEvent* Event = nullptr;
    PointerIdentity Pointer;
    QPointF Position; // in text view coordinates
    QPoint AngleDelta; // eighths of a degree, as the system reports them
    QPointF PixelDelta; // null unless the device scrolls by pixels (touchpads)
    Qt::MouseButtons Buttons;
    Qt::KeyboardModifiers Modifiers;
    bool Handled = false;
};

enum class EditingCommand { Undo, Redo, Cut, Copy, Paste, Delete, SelectAll };

struct CanExecuteEventArgs
{
    EditingCommand Command;
    bool CanExecute = true;
    bool Handled = false;
};

struct ExecutedEventArgs
{
    EditingCommand Command;
    bool Handled = false;
};

// A command's handlers. The area tries its bindings in order: a binding whose CanExecute
// refuses is skipped (or, when it also marks the event handled, ends the search); the
// first binding whose Executed marks the event handled ends it.
struct CommandBinding
{
    EditingCommand Command;
    std::function<void(CanExecuteEventArgs&)> CanExecute; // may be empty: always
    std::function<void(ExecutedEventArgs&)> Executed;
};

class CommandBindingCollection
{
public:
    void Add(CommandBinding binding) { m_items.push_back(std::move(binding)); }
    void Insert(int index, CommandBinding binding)
    {
        index = std::clamp(index, 0, static_cast<int>(m_items.size()));
        m_items.insert(m_items.begin() + index, std::move(binding));
    }
    void RemoveAt(int index) { m_items.erase(m_items.begin() + index); }
    int Count() const noexcept { return static_cast<int>(m_items.size()); }
    const CommandBinding& operator[](int index) const { return m_items[static_cast<std::size_t>(index)]; }
    const std::vector<CommandBinding>& Items() const noexcept { return m_items; }

private:
    std::vector<CommandBinding> m_items;
};

} // namespace Velkaris::TextEdit
