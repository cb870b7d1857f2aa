#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <QObject>

#include "runtime/queue.h"

namespace tarn::app {

// The application's main queue: its work runs on Qt's event loop, in the GUI thread, in the order
// it was submitted. Make it in the GUI thread after the QApplication; async and asyncAfter may be
// called from any thread. Work submitted after the application object is gone is dropped.
class QtMainQueue final : public Queue {
public:
    explicit QtMainQueue(std::string label);
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    const std::string& label() const override { return name; }
    void async(std::function<void()> work) override;
    Timer asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) override;
    // True in the GUI thread: everything that runs there runs in turn with this queue's work.
    bool isCurrent() const override;

private:
    std::string name;
    // Lives in the GUI thread; queued calls to it run the work there.
    QObject* receiver;
};

} // namespace tarn::app
