#include "app/shell/qt_main_queue.h"

#include <memory>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace tarn::app {

namespace {

// Receivers of queues that went while the application was ending: they stay reachable until the
// process ends, which takes them with it.
void keepUntilExit(QObject* receiver)
{
    static std::mutex lock;
    static auto* kept = new std::vector<QObject*>();
    const std::lock_guard hold(lock);
    kept->push_back(receiver);
}

} // namespace

QtMainQueue::QtMainQueue(std::string label) : name(std::move(label)), receiver(new QObject())
{
    receiver->moveToThread(QCoreApplication::instance()->thread());
}

QtMainQueue::~QtMainQueue()
{
    // While the application goes, its queued work is dropped under Qt's own lock, and work that
    // held the last reference to this queue lands here: asking Qt for anything now would wait on
    // that lock for ever. The receiver then ends with the process.
    if (QCoreApplication::instance() == nullptr || QCoreApplication::closingDown()) {
        keepUntilExit(receiver);
        return;
    }
    // Queued work that has not run yet goes with it.
    receiver->deleteLater();
}

void QtMainQueue::async(std::function<void()> work)
{
    QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
}

Timer QtMainQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work)
{
    auto state = std::make_shared<detail::TimerState>(std::move(work));
    // Rounded up: work never runs before its delay has passed.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    QMetaObject::invokeMethod(
        receiver,
        [receiver = receiver, state, milliseconds] {
            QTimer::singleShot(std::chrono::milliseconds(milliseconds), Qt::PreciseTimer, receiver, [state] {
                if (auto due = state->take()) {
                    due();
                }
            });
        },
        Qt::QueuedConnection);
    return Timer(state);
}

bool QtMainQueue::isCurrent() const
{
    return QThread::currentThread() == receiver->thread();
}

} // namespace tarn::app
