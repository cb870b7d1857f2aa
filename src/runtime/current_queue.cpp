/*
 * Keeps one pointer per thread that each scope overwrites on entry and puts back on exit, like a
 * stack.
 */
#include "runtime/current_queue.h"

namespace tarn::detail {

namespace {
thread_local const void* currentQueue = nullptr;
}

CurrentQueueScope::CurrentQueueScope(const void* queue) : previous(currentQueue) { currentQueue = queue; }

CurrentQueueScope::~CurrentQueueScope() { currentQueue = previous; }

const void* CurrentQueueScope::current() { return currentQueue; }

} // namespace tarn::detail
