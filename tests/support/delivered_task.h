#pragma once

#include <memory>

#include "runtime/task.h"
#include "support/waitable.h"

namespace tarn::test {

// Awaits `task` and sets its result on `into`, for the test thread waiting there. Spawn it on the
// queue the task must run on.
template <typename T>
Task<void> deliver(Task<T> task, std::shared_ptr<Waitable<T>> into)
{
    into->set(co_await std::move(task));
}

} // namespace tarn::test
