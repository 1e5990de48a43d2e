#pragma once

#include <QObject>

#include <QCoroTask>

#include <stop_token>

namespace Velkaris::Demo {

// A one-slot semaphore of the UI thread whose wait is a coroutine: waiting never blocks
// the event loop, and cancelling the token ends the wait with the cancelled error.
// Not thread-safe; every call comes from the thread that owns it.
class AsyncSlot : public QObject
{
    Q_OBJECT

public:
    explicit AsyncSlot(QObject* parent = nullptr) : QObject(parent) {}

    // Takes the slot, waiting as long as it is held.
    QCoro::Task<> WaitAsync(std::stop_token token);
    // Takes the slot when it is free; never waits.
    bool TryWait();
    void Release();
    // 1 while the slot is free, else 0.
    int CurrentCount() const { return m_taken ? 0 : 1; }

Q_SIGNALS:
    void Freed();

private:
    bool m_taken = false;
};

// Holds a taken slot until the scope ends.
class AsyncSlotHold
{
public:
    explicit AsyncSlotHold(AsyncSlot& slot) : m_slot(&slot) {}
    ~AsyncSlotHold() { m_slot->Release(); }
    AsyncSlotHold(const AsyncSlotHold&) = delete;
    AsyncSlotHold& operator=(const AsyncSlotHold&) = delete;

private:
    AsyncSlot* m_slot;
};

} // namespace Velkaris::Demo
