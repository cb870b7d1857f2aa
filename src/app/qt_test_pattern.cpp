#include "app/qt_test_pattern.h"

#include <future>
#include <thread>
#include <utility>

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "app/test_pattern.h"
#include "runtime/serial_queue.h"

namespace tarn {

namespace {

// Draws the pattern and asks for the next frame as soon as this one is drawn.
class PatternWidget final : public QWidget {
public:
    explicit PatternWidget(const Clock& clock)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint),
          clock(clock)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        timer.start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const double seconds = unixMillisExact(clock.now()) / 1000.0 - patternEpochOffsetSeconds;
        const PatternFrame frame = patternFrame(width(), height(), seconds);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), Qt::white);
        QPainterPath square;
        square.addRoundedRect(QRectF(frame.squareX, frame.squareY, 140, 140), 20, 20);
        painter.fillPath(square, QColor(0, 122, 255));
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(72);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QString counter = QString::number(frame.counter);
        const QRectF line(0, 60 - 50, width(), 100);
        painter.drawText(line, Qt::AlignCenter, counter);
    }

private:
    const Clock& clock;
    QTimer timer;
};

// Runs `work` on the Qt application's thread and waits for it.
template <class Work>
auto onQtThread(Work work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (QThread::currentThread() == application->thread()) {
        return work();
    }
    std::invoke_result_t<Work> result{};
    QMetaObject::invokeMethod(application, [&] { result = work(); }, Qt::BlockingQueuedConnection);
    return result;
}

class QtWindow final : public PatternWindow {
public:
    explicit QtWindow(PatternWidget* widget) : widget(widget) {}
    ~QtWindow() override
    {
        onQtThread([widget = widget] {
            delete widget;
            return true;
        });
    }

private:
    PatternWidget* widget;
};

class QtDesktop final : public PatternDesktop {
public:
    QtDesktop(std::function<std::optional<std::string>(std::uint32_t)> monitorName, const Clock& clock)
        : monitorName(std::move(monitorName)), clock(clock)
    {
    }

    std::optional<PatternArea> screenOf(std::uint32_t displayID) override
    {
        const auto name = monitorName(displayID);
        if (!name) {
            return std::nullopt;
        }
        return onQtThread([&]() -> std::optional<PatternArea> {
            for (QScreen* screen : QGuiApplication::screens()) {
                if (screen->name().toStdString() == *name) {
                    const QRect area = screen->geometry();
                    return PatternArea{area.x(), area.y(), area.width(), area.height()};
                }
            }
            return std::nullopt;
        });
    }

    std::unique_ptr<PatternWindow> open(const PatternArea& area) override
    {
        PatternWidget* widget = onQtThread([&] {
            auto* made = new PatternWidget(clock);
            made->setGeometry(area.x, area.y, area.width, area.height);
            made->show();
            return made;
        });
        return std::make_unique<QtWindow>(widget);
    }

private:
    std::function<std::optional<std::string>(std::uint32_t)> monitorName;
    const Clock& clock;
};

// The Qt thread of a tool and the queue the pattern's searches run on. Destroying it quits the
// application and joins its thread.
struct ToolQt {
    std::thread thread;
    QApplication* application = nullptr;
    ~ToolQt()
    {
        if (application != nullptr) {
            QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        if (thread.joinable()) {
            thread.join();
        }
    }
};

// A Qt application on a thread of its own; null when it cannot open the display.
std::shared_ptr<ToolQt> startToolQt()
{
    // Qt ends the process when it cannot open the display, so look first.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return nullptr;
    }
    auto tool = std::make_shared<ToolQt>();
    std::promise<QApplication*> started;
    auto ready = started.get_future();
    tool->thread = std::thread([&started] {
        static int argc = 1;
        static char name[] = "tarn-test-pattern";
        static char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        // The tool decides when Qt ends, not the last pattern window going away.
        QApplication::setQuitOnLastWindowClosed(false);
        started.set_value(&application);
        QApplication::exec();
    });
    tool->application = ready.get();
    if (tool->application == nullptr) {
        tool->thread.join();
        return nullptr;
    }
    return tool;
}

} // namespace

std::shared_ptr<TestPatternWindows>
makeQtTestPattern(std::function<std::optional<std::string>(std::uint32_t displayID)> monitorName, const Clock& clock)
{
    std::shared_ptr<ToolQt> tool;
    if (QCoreApplication::instance() == nullptr) {
        tool = startToolQt();
        if (!tool) {
            return nullptr;
        }
    }
    // The searches wait on a queue of their own; the windows live on the Qt thread.
    auto pattern = std::make_shared<TestPattern>(makeSerialQueue("test-pattern"),
                                                 std::make_shared<QtDesktop>(std::move(monitorName), clock));
    // The tool's Qt thread lives as long as the pattern.
    return std::shared_ptr<TestPatternWindows>(pattern.get(), [pattern, tool](TestPatternWindows*) mutable {
        pattern.reset();
        tool.reset();
    });
}

} // namespace tarn
