#pragma once

#include "window/AsyncSemaphore.h"

namespace Velkaris::Demo {

// The window's older name for a one-slot semaphore whose wait is a coroutine: the slot is
// taken by WaitAsync and given back by Release (or an AsyncSlotHold) by hand.
class AsyncSlot : public AsyncSemaphore
{
    Q_OBJECT

public:
    explicit AsyncSlot(QObject* parent = nullptr) : AsyncSemaphore(parent) {}

    // Takes the slot, waiting as long as it is held.
    QCoro::Task<> WaitAsync(std::stop_token token);
    // Takes the slot when it is free; never waits.
    bool TryWait() { return TryAcquire(); }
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
