#include "app/qt_test_pattern.h"

#include <future>
#include <thread>
#include <utility>

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "app/test_pattern.h"
#include "app/shell/qt_main_queue.h"

namespace tarn {

namespace {

// Draws the pattern once per refresh of the screen it is on.
class PatternWidget final : public QWidget {
public:
    explicit PatternWidget(const Clock& clock)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint),
          clock(clock), timer(new QTimer(this))
    {
        setObjectName("test-pattern");
        setAttribute(Qt::WA_ShowWithoutActivating);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    }

protected:
    void showEvent(QShowEvent*) override
    {
        const QScreen* shown = screen();
        timer->start(patternRedrawInterval(shown != nullptr ? shown->refreshRate() : 0));
    }
    void hideEvent(QHideEvent*) override { timer->stop(); }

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
    QTimer* timer;
};

// A window of the pattern. The pattern lives on the Qt thread's queue, so it is made and normally
// closed there; a pattern let go from another thread (the program ending) only asks the Qt
// thread to close it and never waits for that thread, which may have stopped taking work.
class QtWindow final : public PatternWindow {
public:
    explicit QtWindow(PatternWidget* widget) : widget(widget) {}
    ~QtWindow() override
    {
        if (!widget) {
            return;
        }
        if (QThread::currentThread() == widget->thread()) {
            delete widget.data();
        } else {
            widget->deleteLater();
        }
    }

private:
    QPointer<PatternWidget> widget;
};

// Called on the Qt thread's queue only: no call here waits on another thread.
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
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen->name().toStdString() == *name) {
                const QRect area = screen->geometry();
                return PatternArea{area.x(), area.y(), area.width(), area.height()};
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<PatternWindow> open(const PatternArea& area) override
    {
        auto* made = new PatternWidget(clock);
        made->setGeometry(area.x, area.y, area.width, area.height);
        made->show();
        return std::make_unique<QtWindow>(made);
    }

private:
    std::function<std::optional<std::string>(std::uint32_t)> monitorName;
    const Clock& clock;
};

// The Qt thread of a tool. Destroying it quits the application and joins its thread.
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
    // The pattern, its searches and its windows all live on the Qt thread.
    auto pattern = std::make_shared<TestPattern>(std::make_shared<app::QtMainQueue>("test-pattern"),
                                                 std::make_shared<QtDesktop>(std::move(monitorName), clock));
    // The tool's Qt thread lives as long as the pattern.
    return std::shared_ptr<TestPatternWindows>(pattern.get(), [pattern, tool](TestPatternWindows*) mutable {
        pattern.reset();
        tool.reset();
    });
}

} // namespace tarn
