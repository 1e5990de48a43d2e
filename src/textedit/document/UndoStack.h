#pragma once

#include "textedit/document/Event.h"

#include <deque>
#include <memory>
#include <vector>

namespace Velkaris::TextEdit {

class TextDocument;

// An entry of the undo stack. Undo reverts what the entry did; Redo does it again.
class IUndoableOperation
{
public:
    virtual ~IUndoableOperation() = default;
    virtual void Undo() = 0;
    virtual void Redo() = 0;
};

// The undo history of one document.
//
// Entries are collected in groups; each closed group that holds at least one mandatory
// entry becomes one undo step. The document opens a group for each outermost update
// (BeginUpdate ... EndUpdate), so one update is one step however many changes and entries
// it holds. Entries pushed outside any group are a step of their own.
// - Push adds a mandatory entry (every text change of the document is one).
// - PushOptional adds an entry that only rides along: a group holding nothing but
//   optional entries is dropped, so an update that changed nothing leaves no step.
// While Undo or Redo runs, pushes are ignored (the entries being replayed restore the
// state themselves) and IsUndoing or IsRedoing is true for every event the replay raises.
// A new step clears the redo steps. Like its document, the stack may only be used on the
// document's owner thread.
class UndoStack
{
public:
    UndoStack(const UndoStack&) = delete;
    UndoStack& operator=(const UndoStack&) = delete;
    ~UndoStack();

    bool IsUndoing() const noexcept { return m_state == State::Undoing; }
    bool IsRedoing() const noexcept { return m_state == State::Redoing; }
    bool CanUndo() const noexcept { return !m_undo.empty(); }
    bool CanRedo() const noexcept { return !m_redo.empty(); }
    int UndoCount() const noexcept { return static_cast<int>(m_undo.size()); }

    // Most undo steps kept; the oldest are dropped beyond it. Default: no limit (-1).
    void SetSizeLimit(int limit);

    void Push(std::shared_ptr<IUndoableOperation> operation);
    void PushOptional(std::shared_ptr<IUndoableOperation> operation);

    // Undoes (redoes) the last step inside one document update; false when there is
    // none. Throws std::logic_error inside an update or a running undo or redo.
    bool Undo();
    bool Redo();

    // Groups nest; only the outermost end closes the step. The document's updates call
    // these; a caller may also group entries outside an update.
    void StartUndoGroup();
    // Throws std::logic_error without a matching start.
    void EndUndoGroup();

    void ClearAll();

    // Raised when CanUndo or CanRedo flips.
    Event<>& CanUndoChanged() noexcept { return m_canUndoChanged; }
    Event<>& CanRedoChanged() noexcept { return m_canRedoChanged; }

private:
    friend class TextDocument;
    explicit UndoStack(TextDocument& document);

    enum class State { Listen, Undoing, Redoing };
    using Step = std::vector<std::shared_ptr<IUndoableOperation>>;

    void Add(std::shared_ptr<IUndoableOperation> operation, bool optional);
    void Replay(State state);
    void Notify(bool couldUndo, bool couldRedo);

    TextDocument& m_document;
    State m_state = State::Listen;
    std::deque<Step> m_undo;
    std::deque<Step> m_redo;
    Step m_group;
    bool m_groupHasMandatory = false;
    int m_groupDepth = 0;
    int m_sizeLimit = -1;
    Event<> m_canUndoChanged;
    Event<> m_canRedoChanged;
};

} // namespace Velkaris::TextEdit
