#pragma once

#include <memory>
#include <string>

#include "runtime/queue.h"

namespace tarn {

// A real serial queue with a thread of its own, named after `label` ("sender.video", "log").
// Destroying the last reference stops the thread after the work that is running; work not yet
// started is dropped. When the last reference goes away inside the queue's own work, the thread
// ends by itself once that work returns (it cannot be waited for from within).
std::shared_ptr<Queue> makeSerialQueue(std::string label);

} // namespace tarn
