/*
 * Tests how XdgDesktopServices chooses between the file manager and the opener, without a real
 * desktop. A fake desktop records each request and gives the answer the test has set. Files and
 * folders go to the file manager first, as encoded URIs, and to the opener as a plain path only if
 * that is refused; URLs go straight to the opener.
 */
#include "platform/linux/xdg_desktop_services.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct FakeDesktop final : XdgDesktopServices::Desktop {
    struct Call {
        std::string method;
        std::vector<std::string> uris;
        bool operator==(const Call&) const = default;
    };

    bool callFileManager(const std::string& method, const std::vector<std::string>& uris) override
    {
        // Recorded whatever the answer, so a test can also see requests that were refused.
        calls.push_back({method, uris});
        return fileManagerAnswers;
    }
    bool launchOpener(const std::string& argument) override
    {
        launched.push_back(argument);
        return openerStarts;
    }

    bool fileManagerAnswers = true;
    bool openerStarts = true;
    std::vector<Call> calls;
    std::vector<std::string> launched;
};

class XdgDesktopServicesTest : public ::testing::Test {
protected:
    XdgDesktopServicesTest()
    {
        auto fake = std::make_unique<FakeDesktop>();
        // Taken before the move, which leaves fake empty. The pointer is good for as long as
        // services lives, and lets a test change the answers and read the records.
        desktop = fake.get();
        services = std::make_unique<XdgDesktopServices>(std::move(fake));
    }

    FakeDesktop* desktop;  // owned by services
    std::unique_ptr<XdgDesktopServices> services;
    // The space in the folder name shows where encoding applies: %20 in the file manager's URIs, a
    // plain space in the opener's argument.
    const std::filesystem::path live = "/home/ann/.local/state/Tarn Display/korvane.log";
    const std::filesystem::path previous = "/home/ann/.local/state/Tarn Display/korvane-previous.log";
};

TEST_F(XdgDesktopServicesTest, ShowsFilesThroughTheFileManagerWithEncodedUris)
{
    EXPECT_TRUE(services->showFiles({live, previous}));

    EXPECT_THAT(desktop->calls,
                ElementsAre(FakeDesktop::Call{"ShowItems",
                                              {"file:///home/ann/.local/state/Tarn%20Display/korvane.log",
                                               "file:///home/ann/.local/state/Tarn%20Display/korvane-previous.log"}}));
    EXPECT_THAT(desktop->launched, IsEmpty());
}

// Both files lie in the same folder, and the opener is started once, with that folder and not with
// the files.
TEST_F(XdgDesktopServicesTest, OpensTheFilesFolderWhenNoFileManagerAnswers)
{
    desktop->fileManagerAnswers = false;

    EXPECT_TRUE(services->showFiles({live, previous}));

    EXPECT_THAT(desktop->launched, ElementsAre("/home/ann/.local/state/Tarn Display"));
}

TEST_F(XdgDesktopServicesTest, SaysSoWhenNeitherAFileManagerNorAnOpenerCanShowTheFiles)
{
    desktop->fileManagerAnswers = false;
    desktop->openerStarts = false;

    EXPECT_FALSE(services->showFiles({live, previous}));
}

// The first two flags are the answers of the fake desktop; launches and accepted are the expected
// outcome.
struct FolderCase {
    const char* name;
    bool fileManagerAnswers;
    bool openerStarts;
    bool launches;
    bool accepted;
};

class OpenFolderTest : public XdgDesktopServicesTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(OpenFolderTest, TriesTheFileManagerThenTheOpener)
{
    desktop->fileManagerAnswers = GetParam().fileManagerAnswers;
    desktop->openerStarts = GetParam().openerStarts;

    // The é is two bytes in UTF-8, C3 A9, and each is escaped on its own in the URI, giving
    // %C3%A9. The opener gets the path unescaped.
    const bool accepted = services->openFolder("/var/log/é");

    EXPECT_EQ(accepted, GetParam().accepted);
    // Holds for each case: the file manager is asked exactly once, even when it refuses.
    EXPECT_THAT(desktop->calls, ElementsAre(FakeDesktop::Call{"ShowFolders", {"file:///var/log/%C3%A9"}}));
    if (GetParam().launches) {
        EXPECT_THAT(desktop->launched, ElementsAre("/var/log/é"));
    } else {
        EXPECT_THAT(desktop->launched, IsEmpty());
    }
}

// In the first case the opener would start but must not be tried. The names become part of the
// test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OpenFolderTest,
                         ::testing::Values(FolderCase{"FileManagerAnswers", true, true, false, true},
                                           FolderCase{"OpenerStarts", false, true, true, true},
                                           FolderCase{"NothingWorks", false, false, true, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The URL is handed over unchanged, and the file manager is not asked at all.
TEST_F(XdgDesktopServicesTest, OpensUrlsWithTheOpener)
{
    EXPECT_TRUE(services->openUrl("tarndisplay://help"));
    EXPECT_THAT(desktop->launched, ElementsAre("tarndisplay://help"));
    EXPECT_THAT(desktop->calls, IsEmpty());
}

} // namespace
} // namespace tarn
