// The receiver's window under a private Xvfb: pictures are drawn to fit, the mouse becomes
// touches normalised to the picture and the wheel becomes scrolls.
#include "tarn-receiver/picture_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QWheelEvent>

#include "support/xvfb.h"

namespace tarn::receiver {
namespace {

struct Gesture {
    std::string kind; // a touch phase, or "scroll"
    double x = 0;     // dx for a scroll
    double y = 0;     // dy for a scroll

    // Compares the doubles exactly, without a tolerance, so an expected value has to be one that
    // the view's own division gives bit for bit, such as 0.25 or 639.0 / 640.
    bool operator==(const Gesture&) const = default;
};

// GoogleTest finds this operator through the namespace of Gesture and uses it when a comparison
// fails, so a mismatch prints as began(0.5, 0.5) instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Gesture& g) { return out << g.kind << "(" << g.x << ", " << g.y << ")"; }

// GoogleTest takes ownership of the environment and sets it up before the first suite starts, so
// the X server is already there when SetUpTestSuite makes the QApplication.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new test::XvfbEnvironment("800x700x24"));

// One QApplication for the whole suite, on the binary's X server: Qt allows one application per
// process.
class PictureViewTest : public ::testing::Test {
protected:
    // The platform variable has to be set before the QApplication is constructed, because Qt picks
    // its platform plugin there.
    static void SetUpTestSuite()
    {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps a reference to argc and the argv pointers for its whole life, so they
        // are static and not locals that would be gone when this function returns.
        static int argc = 1;
        static char name[] = "picture_view_test";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
    }

    // A 320×240 picture of one colour into the mailbox.
    void publish(std::uint32_t rgb32)
    {
        // The back image is filled completely before publish() hands it over. At four bytes a
        // pixel the stride is 1280 bytes and the buffer 307,200.
        RgbImage& image = mailbox.back();
        image.width = 320;
        image.height = 240;
        image.stride = 320 * 4;
        image.pixels.resize(image.stride * 240);
        // Copies the colour as one 32-bit word in the machine's own byte order, which is why the
        // tests can compare it with QImage::pixel() as a number after masking off the top byte.
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            std::memcpy(image.pixels.data() + i, &rgb32, 4);
        }
        mailbox.publish();
    }

    // A view of 640×600: the picture is drawn at 640×480 with bars of 60 above and below.
    std::unique_ptr<PictureView> showView()
    {
        // The handlers write to the fixture's gestures through this, so the view must not outlive
        // the fixture; each test holds it in a local. The phase is copied into a string because a
        // string_view does not own its characters.
        auto view = std::make_unique<PictureView>(
            mailbox, [this](std::string_view phase, double x, double y) { gestures.push_back({std::string(phase), x, y}); },
            [this](double dx, double dy) { gestures.push_back({"scroll", dx, dy}); });
        view->resize(640, 600);
        view->show();
        // Window systems show windows asynchronously, so the test waits for the exposure;
        // repaint() then paints at once instead of queueing an update.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->repaint();
        return view;
    }

    void wheel(PictureView& view, QPoint pixelDelta, QPoint angleDelta)
    {
        // The middle of the picture: half of 640 across, and 60 for the bar plus half of 480 down.
        const QPointF at(320, 300);
        QWheelEvent event(at, view.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // sendEvent() delivers before it returns, so a scroll is already in gestures when the
        // caller looks.
        QApplication::sendEvent(&view, &event);
    }

    static inline QApplication* application = nullptr;
    PictureMailbox mailbox;
    std::vector<Gesture> gestures;
};

TEST_F(PictureViewTest, DrawsThePictureToFitWithBarsAround)
{
    publish(0xff2050c0);
    auto view = showView();
    // The scale is the smaller of 640 / 320 = 2 and 600 / 240 = 2.5, which gives 640×480 and
    // leaves (600 - 480) / 2 = 60 above.
    EXPECT_EQ(view->pictureRect(), (PictureRect{0, 60, 640, 480}));
    const QImage shown = view->grab().toImage();
    EXPECT_EQ(shown.pixel(320, 300) & 0xffffff, 0x2050c0u);
    EXPECT_EQ(shown.pixel(320, 20) & 0xffffff, 0x000000u) << "the bar above";
    EXPECT_EQ(shown.pixel(320, 580) & 0xffffff, 0x000000u) << "the bar below";
}

TEST_F(PictureViewTest, PressDragAndReleaseAreTouchesNormalisedToThePictureAndClamped)
{
    publish(0xff808080);
    auto view = showView();
    // The bar's 60 pixels come off y before the division: (320, 300) becomes 320 / 640 and 240 /
    // 480, and (160, 180) becomes 160 / 640 and 120 / 480. At y = 20 the result would be negative
    // and is clamped to 0.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(320, 300));
    QTest::mouseMove(view.get(), QPoint(160, 180));
    QTest::mouseMove(view.get(), QPoint(639, 20)); // over the bar: the picture's top edge
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(639, 20));
    QTest::mouseMove(view.get(), QPoint(100, 100)); // no button: nothing
    QTest::mousePress(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseRelease(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(100, 100));

    const std::vector<Gesture> expected = {
        {"began", 0.5, 0.5},
        {"moved", 0.25, 0.25},
        {"moved", 639.0 / 640, 0},
        {"ended", 639.0 / 640, 0},
    };
    EXPECT_EQ(gestures, expected);
}

TEST_F(PictureViewTest, WheelScrollsInThePicturesPixels)
{
    struct Case {
        const char* name;
        QPoint pixelDelta;
        QPoint angleDelta;
        std::vector<Gesture> expected;
    };
    // Qt counts a wheel's angle in eighths of a degree, so a notch of 120 gives 15. When pixel
    // deltas are present they win over the angle and are divided by the drawing scale: (8, -20) at
    // twice the size gives (4, -10), not the -15 that the angle would give.
    const Case cases[] = {
        {"a wheel notch up", {}, {0, 120}, {{"scroll", 0, 15}}},
        {"a notch down and to the left", {}, {-120, -120}, {{"scroll", -15, -15}}},
        {"a touchpad's pixels, the picture drawn at twice its size", {8, -20}, {0, -120}, {{"scroll", 4, -10}}},
        {"nothing", {}, {}, {}},
    };
    publish(0xff808080);
    auto view = showView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one view, so what the previous case recorded has to go first.
        gestures.clear();
        wheel(*view, c.pixelDelta, c.angleDelta);
        EXPECT_EQ(gestures, c.expected);
    }
}

TEST_F(PictureViewTest, NoGesturesBeforeTheFirstPicture)
{
    // Nothing is published here, so there is no picture to which a position could be normalised.
    auto view = showView();
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(320, 300));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(320, 300));
    wheel(*view, {}, {0, 120});
    EXPECT_TRUE(gestures.empty());
}

} // namespace
} // namespace tarn::receiver

namespace tarn::receiver {
namespace {

TEST(RemoteKeyName, NamesTheTwelveKeysAndNothingElse)
{
    // Return and the keypad's Enter share a name, so thirteen rows cover the twelve names. The
    // last three rows have no name: A without Control, Control with X, and F1.
    const std::vector<std::tuple<int, Qt::KeyboardModifiers, std::optional<std::string_view>>> table{
        {Qt::Key_Backspace, Qt::NoModifier, "backspace"}, {Qt::Key_Return, Qt::NoModifier, "enter"},
        {Qt::Key_Enter, Qt::KeypadModifier, "enter"},     {Qt::Key_Tab, Qt::NoModifier, "tab"},
        {Qt::Key_Escape, Qt::NoModifier, "escape"},       {Qt::Key_Left, Qt::NoModifier, "left"},
        {Qt::Key_Right, Qt::NoModifier, "right"},         {Qt::Key_Up, Qt::NoModifier, "up"},
        {Qt::Key_Down, Qt::NoModifier, "down"},           {Qt::Key_A, Qt::ControlModifier, "selectAll"},
        {Qt::Key_C, Qt::ControlModifier, "copy"},         {Qt::Key_V, Qt::ControlModifier, "paste"},
        {Qt::Key_Z, Qt::ControlModifier, "undo"},         {Qt::Key_A, Qt::NoModifier, std::nullopt},
        {Qt::Key_X, Qt::ControlModifier, std::nullopt},   {Qt::Key_F1, Qt::NoModifier, std::nullopt},
    };
    for (const auto& [key, modifiers, name] : table) {
        EXPECT_EQ(remoteKeyName(key, modifiers), name) << key;
    }
}

TEST_F(PictureViewTest, KeysBecomeNamedKeysOrTextAndInputMethodsCommitText)
{
    publish(0xff808080);
    auto view = showView();
    std::vector<std::pair<bool, std::string>> keys;
    // The flag tells a named key (true) from text to be typed (false). keyClick sends a press and
    // a release, yet one entry is expected for each click, so the release must add nothing.
    view->setKeyboard([&keys](bool named, std::string value) { keys.emplace_back(named, std::move(value)); });
    QTest::keyClick(view.get(), Qt::Key_Return);
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(view.get(), "a");
    // The event has no key code, just text, so the character can come from nowhere but the event's
    // text.
    QKeyEvent accented(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("é"));
    QApplication::sendEvent(view.get(), &accented);
    QTest::keyClick(view.get(), Qt::Key_F1); // neither: nothing
    // Composed text arrives as an input method's commit string and not as key presses, so it takes
    // a separate path in the view and must still end up as one text entry.
    QInputMethodEvent composed;
    composed.setCommitString(QString::fromUtf8("你好"));
    QApplication::sendEvent(view.get(), &composed);

    const std::vector<std::pair<bool, std::string>> expected{
        {true, "enter"}, {true, "paste"}, {false, "a"}, {false, "é"}, {false, "你好"}};
    EXPECT_EQ(keys, expected);
}

TEST_F(PictureViewTest, DrawsTheSendersCursorAtItsHotSpotAndHidesIt)
{
    publish(0xff000080);
    auto view = showView();
    // The cursor is drawn 0.1 × 640 = 64 wide and 64 / 480 × 480 = 64 high. Its hot spot lands at
    // x = 0.25 × 640 = 160 and y = 60 + 0.5 × 480 = 300, so it covers 128 to 192 across and 268 to
    // 332 down. The point (188, 328) is therefore inside and (200, 300) outside.
    QImage red(10, 10, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    // A tenth of the picture's width (64 view pixels), hot spot at its centre.
    view->setCursorImage(red, 0.1, 64.0 / 480, 0.5, 0.5);
    view->setCursorPosition(0.25, 0.5, true);
    view->repaint();
    QImage shown = view->grab().toImage();
    EXPECT_EQ(shown.pixel(160, 300) & 0xffffff, 0xff0000u) << "under the hot spot";
    EXPECT_EQ(shown.pixel(160 + 28, 300 + 28) & 0xffffff, 0xff0000u) << "inside, near a corner";
    EXPECT_EQ(shown.pixel(160 + 40, 300) & 0xffffff, 0x000080u) << "beside it";

    // The position stays the same and just the visibility changes, so the picture's own colour
    // must come back at the hot spot.
    view->setCursorPosition(0.25, 0.5, false);
    view->repaint();
    shown = view->grab().toImage();
    EXPECT_EQ(shown.pixel(160, 300) & 0xffffff, 0x000080u);
}

} // namespace
} // namespace tarn::receiver
