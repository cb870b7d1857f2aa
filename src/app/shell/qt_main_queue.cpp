#include "app/shell/qt_main_queue.h"

#include <memory>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace tarn::app {

QtMainQueue::QtMainQueue(std::string label) : name(std::move(label)), receiver(new QObject())
{
    receiver->moveToThread(QCoreApplication::instance()->thread());
}

QtMainQueue::~QtMainQueue()
{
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
