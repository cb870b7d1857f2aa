#pragma once

namespace tarn::detail {

// Records which queue's work the calling thread is running, so that Queue::isCurrent is one
// pointer comparison. Queues mark themselves with an identity of their choice (the object that
// runs their work). Scopes nest: a queue's work that runs another queue's work by hand (a test
// harness inside a main loop) restores the outer mark when it ends.
class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const void* queue);
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

    // The identity marked by the innermost scope on this thread, or null.
    static const void* current();

private:
    const void* previous;
};

} // namespace tarn::detail
