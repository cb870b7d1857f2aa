#include "platform/linux/x11/x11_screen_access.h"

#include <gtest/gtest.h>

#include "support/xvfb.h"

namespace tarn {
namespace {

TEST(X11ScreenAccessTest, AllowedWhileTheDisplayCanBeGrabbedAndNotOnceItIsGone)
{
    // A display number of its own: Xvfb servers of tests running beside this one take the lowest
    // free numbers, and one of them could answer on the number this server gives up.
    test::Xvfb server("640x480x24", {":4092"});
    ASSERT_EQ(server.display(), ":4092") << "Xvfb did not start";
    auto access = makeX11ScreenAccess(server.display());
    EXPECT_TRUE(access->preflightScreenCapture());
    EXPECT_TRUE(access->preflightScreenCapture()) << "each check opens and closes its own connection";

    server.stop();
    EXPECT_FALSE(access->preflightScreenCapture());
}

TEST(X11ScreenAccessTest, NotAllowedWithoutADisplay)
{
    // A display that cannot be opened must give a plain refusal.
    EXPECT_FALSE(makeX11ScreenAccess(":4095")->preflightScreenCapture());
}

} // namespace
} // namespace tarn
