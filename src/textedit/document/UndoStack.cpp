/*
 * Gathers operations into groups and replays finished groups backwards or forwards. A group
 * becomes a step when its outermost level closes with a mandatory entry in it, and Replay moves
 * steps between the two stacks inside one document update. The state flag keeps a replay from
 * recording itself, since pushes and closing groups add nothing unless the state is Listen.
 */
#include "textedit/document/UndoStack.h"

#include "textedit/document/TextDocument.h"

#include <stdexcept>
#include <utility>

namespace Velkaris::TextEdit {

UndoStack::UndoStack(TextDocument& document) : m_document(document) {}

UndoStack::~UndoStack() = default;

void UndoStack::SetSizeLimit(int limit)
{
    m_document.VerifyAccess();
    const bool couldUndo = CanUndo();
    const bool couldRedo = CanRedo();
    // Any negative limit is stored as -1, no limit; 0 keeps no steps at all.
    m_sizeLimit = limit < 0 ? -1 : limit;
    if (m_sizeLimit >= 0) {
        // Both stacks are used at the back, so the front holds the steps farthest from the current
        // text.
        while (static_cast<int>(m_undo.size()) > m_sizeLimit)
            m_undo.pop_front();
        while (static_cast<int>(m_redo.size()) > m_sizeLimit)
            m_redo.pop_front();
    }
    Notify(couldUndo, couldRedo);
}

void UndoStack::Push(std::shared_ptr<IUndoableOperation> operation) { Add(std::move(operation), false); }

void UndoStack::PushOptional(std::shared_ptr<IUndoableOperation> operation) { Add(std::move(operation), true); }

void UndoStack::Add(std::shared_ptr<IUndoableOperation> operation, bool optional)
{
    m_document.VerifyAccess();
    if (!operation)
        throw std::invalid_argument("UndoStack: null operation");
    if (m_state != State::Listen)
        return;
    // Inside an open group this only raises the depth and the entry joins that group; outside, it
    // makes a step of one entry.
    StartUndoGroup();
    m_group.push_back(std::move(operation));
    m_groupHasMandatory = m_groupHasMandatory || !optional;
    EndUndoGroup();
}

void UndoStack::StartUndoGroup()
{
    if (m_groupDepth++ == 0) {
        m_group.clear();
        m_groupHasMandatory = false;
    }
}

void UndoStack::EndUndoGroup()
{
    if (m_groupDepth == 0)
        throw std::logic_error("UndoStack: no undo group is open");
    if (--m_groupDepth > 0)
        return;
    // Taking the group out before the test leaves m_group empty even when the step is dropped.
    Step step = std::exchange(m_group, Step());
    if (!m_groupHasMandatory || m_state != State::Listen)
        return;
    const bool couldUndo = CanUndo();
    const bool couldRedo = CanRedo();
    m_undo.push_back(std::move(step));
    // With a limit of 0 the new step itself goes here, and the redo steps are still cleared.
    if (m_sizeLimit >= 0 && static_cast<int>(m_undo.size()) > m_sizeLimit)
        m_undo.pop_front();
    m_redo.clear();
    Notify(couldUndo, couldRedo);
}

bool UndoStack::Undo()
{
    m_document.VerifyAccess();
    // Entries of an open group are not on the stack yet, so an undo now would revert an older step
    // beneath them.
    if (m_groupDepth > 0 || m_state != State::Listen)
        throw std::logic_error("UndoStack: cannot undo inside an update or another undo");
    if (m_undo.empty())
        return false;
    Replay(State::Undoing);
    return true;
}

bool UndoStack::Redo()
{
    m_document.VerifyAccess();
    if (m_groupDepth > 0 || m_state != State::Listen)
        throw std::logic_error("UndoStack: cannot redo inside an update or another undo");
    if (m_redo.empty())
        return false;
    Replay(State::Redoing);
    return true;
}

// Moves the last step of one stack to the other and replays it inside one document
// update. When an entry throws, the history no longer matches the text: it is cleared.
void UndoStack::Replay(State state)
{
    const bool couldUndo = CanUndo();
    const bool couldRedo = CanRedo();
    auto& from = state == State::Undoing ? m_undo : m_redo;
    auto& to = state == State::Undoing ? m_redo : m_undo;
    Step step = std::move(from.back());
    from.pop_back();
    m_state = state;
    try {
        m_document.RunUpdate([&] {
            if (state == State::Undoing) {
                // Entries recorded as A, B, C are undone as C, B, A, so each finds the state it
                // left behind.
                for (auto it = step.rbegin(); it != step.rend(); ++it)
                    (*it)->Undo();
            } else {
                for (auto& operation : step)
                    operation->Redo();
            }
        });
    } catch (...) {
        m_state = State::Listen;
        m_undo.clear();
        m_redo.clear();
        Notify(couldUndo, couldRedo);
        throw;
    }
    // Back to Listen before the events, so that their handlers can push or undo again.
    m_state = State::Listen;
    to.push_back(std::move(step));
    Notify(couldUndo, couldRedo);
}

void UndoStack::ClearAll()
{
    m_document.VerifyAccess();
    const bool couldUndo = CanUndo();
    const bool couldRedo = CanRedo();
    m_undo.clear();
    m_redo.clear();
    Notify(couldUndo, couldRedo);
}

// Callers take both flags before touching the stacks; going from three steps to two raises
// nothing.
void UndoStack::Notify(bool couldUndo, bool couldRedo)
{
    if (couldUndo != CanUndo())
        m_canUndoChanged.Raise();
    if (couldRedo != CanRedo())
        m_canRedoChanged.Raise();
}

} // namespace Velkaris::TextEdit
