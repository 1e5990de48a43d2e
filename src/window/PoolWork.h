#pragma once

#include "platform/Pool.h"

#include <QCoroTask>

namespace Velkaris::Demo {

// Runs blocking core work on the thread pool and resumes the awaiting window coroutine on
// the UI thread, always through the event loop; whatever the work throws is rethrown at the
// co_await unchanged. The work is a callable that the awaiting coroutine keeps as a named
// local (it outlives the wait), passing results back through its captures: temporaries with
// owning captures inside a co_await expression are not safe with the compiler in use.
template <typename Work>
QCoro::Task<> OnPool(Work* work)
{
    Platform::PoolJob job([work] { (*work)(); });
    co_await job.Done();
}

} // namespace Velkaris::Demo
