/*
 * Acquires through a guard, then dismisses it so the slot stays taken.
 */
#include "window/AsyncSlot.h"

namespace Velkaris::Demo {

QCoro::Task<> AsyncSlot::WaitAsync(std::stop_token token)
{
    AsyncSemaphoreGuard taken = co_await AcquireAsync(std::move(token));
    taken.Dismiss();
}

} // namespace Velkaris::Demo
