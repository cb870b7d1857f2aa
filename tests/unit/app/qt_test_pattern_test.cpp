// The test pattern in real Qt windows, drawn offscreen: where its work runs, how often it draws,
// and that letting it go with its window shown, and then ending the application, returns at once.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "app/qt_test_pattern.h"
#include "app/shell/qt_main_queue.h"
#include "app/test_pattern.h"
#include "runtime/clock.h"

namespace tarn::testing {
namespace {

// Runs Qt's events until `done` holds or a generous limit passes.
template <typename Condition>
bool processEventsUntil(Condition done)
{
    QDeadlineTimer limit(10000);
    while (!done() && !limit.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

QWidget* patternWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "test-pattern") {
            return widget;
        }
    }
    return nullptr;
}

TEST(QtTestPatternTest, LivesOnTheGuiThreadDrawsOncePerRefreshAndLetsGoWithoutWaiting)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "test_pattern_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const std::string screenName = QGuiApplication::primaryScreen()->name().toStdString();
    const std::thread::id guiThread = std::this_thread::get_id();
    std::atomic<int> lookupsOffTheGuiThread{0};
    std::atomic<int> lookups{0};

    auto pattern = makeQtTestPattern(
        [&](std::uint32_t id) -> std::optional<std::string> {
            ++lookups;
            if (std::this_thread::get_id() != guiThread) {
                ++lookupsOffTheGuiThread;
            }
            // Display 7 is the screen; display 8 never appears, so its search keeps running.
            return id == 7 ? std::optional(screenName) : std::nullopt;
        },
        SystemClock::shared());
    ASSERT_TRUE(pattern);
    pattern->show(7);
    pattern->show(8);
    ASSERT_TRUE(processEventsUntil([] { return patternWindow() != nullptr && patternWindow()->isVisible(); }));
    ASSERT_TRUE(processEventsUntil([&] { return lookups >= 3; })) << "display 8 is looked for again";

    auto* timer = patternWindow()->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(std::chrono::milliseconds(timer->interval()),
              patternRedrawInterval(patternWindow()->screen()->refreshRate()));
    EXPECT_GT(timer->interval(), 0) << "a 0 ms timer draws as fast as a core can";
    EXPECT_EQ(lookupsOffTheGuiThread, 0) << "a queue of its own would wait on the GUI thread";

    // The program ends with the window shown and a search under way: letting go returns at once,
    // and the window closes once the GUI thread takes work again.
    pattern.reset();
    EXPECT_TRUE(processEventsUntil([] { return patternWindow() == nullptr; }));

    // The application then ends with work still queued (display 8's next look) that holds the
    // last reference to a queue. Qt drops that work under its own lock; the queue going with it
    // must not ask Qt for anything, or the program hangs on its way out. So too here:
    auto held = std::make_shared<app::QtMainQueue>("held");
    app::QtMainQueue("other").async([held = std::move(held)] {});
}

} // namespace
} // namespace tarn::testing
