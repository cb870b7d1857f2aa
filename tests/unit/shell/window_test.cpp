// The main window, the single-instance guard and the Qt main queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/l10n/brand.h"
#include "app/shell/main_window.h"
#include "app/shell/qt_main_queue.h"
#include "app/shell/single_instance.h"
#include "support/temp_folder.h"
#include "unit/shell/shell_fixture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;

// Runs Qt's events until `done` holds or a generous limit passes.
template <typename Condition>
bool processEventsUntil(Condition done)
{
    // Five seconds is only a ceiling. The loop ends as soon as the condition holds, so a passing
    // test does not wait it out.
    QDeadlineTimer limit(5000);
    while (!done() && !limit.hasExpired()) {
        // The 10 ms cap brings control back to the condition and the deadline even while events
        // keep arriving.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Asked once more, so that work finished in the last pass before the deadline still counts.
    return done();
}

class MainWindowTest : public ShellTest {};

TEST_F(MainWindowTest, ClosingHidesTheWindowAndShowingBringsBackTheSameOne)
{
    make();
    makeView();
    // With true as the second argument closing hides the window; the next test passes false and
    // gets a minimised one instead.
    app::MainWindow window(*model, true);
    EXPECT_EQ(window.size(), QSize(500, 650));
    EXPECT_EQ(window.minimumSize(), QSize(480, 580));
    window.showWindow();
    window.move(40, 60);
    // Read back rather than assumed to be (40, 60), because the platform may adjust where a window
    // lands.
    const QPoint placed = window.pos();
    EXPECT_TRUE(window.isVisible());
    window.close();
    EXPECT_FALSE(window.isVisible());
    window.showWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.pos(), placed) << "where it was left";
}

TEST_F(MainWindowTest, WithoutATrayClosingMinimisesSoTheTaskbarEntryStays)
{
    makeView();
    app::MainWindow window(*model, false);
    window.showWindow();
    QCloseEvent event;
    // Sent directly instead of through close(), so the test can look at the event afterwards. A
    // new QCloseEvent starts out accepted, so finding it refused shows that the window's handler
    // ran.
    QCoreApplication::sendEvent(&window, &event);
    EXPECT_FALSE(event.isAccepted());
    EXPECT_TRUE(window.isMinimized());
}

TEST_F(MainWindowTest, TheTitleNamesTheProgramInTheInterfaceLanguage)
{
    makeView("en");
    app::MainWindow window(*model, true);
    EXPECT_TRUE(window.windowTitle().contains("Tarn Display"));
    EXPECT_EQ(window.windowTitle(), app::Brand::windowTitle());
    language->setSelection(app::InterfaceLanguage::simplifiedChinese);
    window.updateTitle();
    EXPECT_TRUE(window.windowTitle().contains("Tarn Display"));
    EXPECT_EQ(window.windowTitle(), app::L10n::text("brand.windowTitle", "zh-Hans"));
}

TEST(SingleInstanceTest, ASecondStartAsksTheFirstToShowItsWindow)
{
    test::TempFolder folder{"tarn-single"};
    const std::string path = (folder / "tarn-display.socket").string();
    int showRequests = 0;
    app::SingleInstance first(path);
    // The counter is declared before the guard and therefore outlives the callback that refers to
    // it.
    ASSERT_EQ(first.claim([&] { ++showRequests; }), app::SingleInstance::Role::first);

    app::SingleInstance second(path);
    EXPECT_EQ(second.claim([] {}), app::SingleInstance::Role::other);
    // The first instance hears of the second through the event loop, so its callback cannot run
    // until events are processed here.
    EXPECT_TRUE(processEventsUntil([&] { return showRequests == 1; }));
}

TEST(SingleInstanceTest, ASocketLeftByACrashedProgramIsTakenOver)
{
    test::TempFolder folder{"tarn-single"};
    const std::string path = (folder / "tarn-display.socket").string();
    {
        // A socket file nobody listens on any more, as a crashed program leaves it.
        const int crashed = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // bind() creates the socket file, and close() does not remove it. Without a listen() in
        // between, a connection to the path is refused, which is how the leftover differs from a
        // running first instance.
        ASSERT_EQ(::bind(crashed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(crashed);
        ASSERT_TRUE(std::filesystem::exists(path));
    }
    app::SingleInstance instance(path);
    EXPECT_EQ(instance.claim([] {}), app::SingleInstance::Role::first);
}

TEST(QtMainQueueTest, WorkRunsInOrderOnTheGuiThreadAndCancelledWorkNever)
{
    app::QtMainQueue queue("main");
    std::vector<int> order;
    std::atomic<bool> fromThreadRanOnGui{false};
    queue.async([&] { order.push_back(1); });
    std::thread other([&] {
        EXPECT_FALSE(queue.isCurrent());
        queue.async([&] {
            fromThreadRanOnGui = queue.isCurrent();
            order.push_back(2);
        });
    });
    // Joining here settles the order: 2 is already queued when 3 is posted below. The vector needs
    // no lock as long as the queue runs work from either thread on this one.
    other.join();
    auto later = queue.asyncAfter(20ms, [&] { order.push_back(4); });
    auto cancelled = queue.asyncAfter(10ms, [&] { order.push_back(99); });
    queue.async([&] { order.push_back(3); });
    cancelled.cancel();
    // Posted as 1, 2, 4, 99, 3, but the delayed 4 falls behind 3. Had the cancelled work survived,
    // it was due at 10 ms and 99 would come before the 4 due at 20 ms.
    EXPECT_TRUE(processEventsUntil([&] { return order.size() >= 4; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(fromThreadRanOnGui);
}

} // namespace
} // namespace tarn::testing
