#include "platform/linux/xdg_desktop_services.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/diagnostics/temp_folder.h"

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
        desktop = fake.get();
        services = std::make_unique<XdgDesktopServices>(std::move(fake));
    }

    FakeDesktop* desktop;  // owned by services
    std::unique_ptr<XdgDesktopServices> services;
    const std::filesystem::path live = "/home/ann/.local/state/Tarn Display/korvane.log";
    const std::filesystem::path previous = "/home/ann/.local/state/Tarn Display/korvane-previous.log";
};

TEST_F(XdgDesktopServicesTest, ShowsFilesThroughTheFileManagerWithEncodedUris)
{
    services->showFiles({live, previous});

    EXPECT_THAT(desktop->calls,
                ElementsAre(FakeDesktop::Call{"ShowItems",
                                              {"file:///home/ann/.local/state/Tarn%20Display/korvane.log",
                                               "file:///home/ann/.local/state/Tarn%20Display/korvane-previous.log"}}));
    EXPECT_THAT(desktop->launched, IsEmpty());
}

TEST_F(XdgDesktopServicesTest, OpensTheFilesFolderWhenNoFileManagerAnswers)
{
    desktop->fileManagerAnswers = false;

    services->showFiles({live, previous});

    EXPECT_THAT(desktop->launched, ElementsAre("/home/ann/.local/state/Tarn Display"));
}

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

    const bool accepted = services->openFolder("/var/log/é");

    EXPECT_EQ(accepted, GetParam().accepted);
    EXPECT_THAT(desktop->calls, ElementsAre(FakeDesktop::Call{"ShowFolders", {"file:///var/log/%C3%A9"}}));
    if (GetParam().launches) {
        EXPECT_THAT(desktop->launched, ElementsAre("/var/log/é"));
    } else {
        EXPECT_THAT(desktop->launched, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFolderTest,
                         ::testing::Values(FolderCase{"FileManagerAnswers", true, true, false, true},
                                           FolderCase{"OpenerStarts", false, true, true, true},
                                           FolderCase{"NothingWorks", false, false, true, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(XdgDesktopServicesTest, OpensUrlsWithTheOpener)
{
    EXPECT_TRUE(services->openUrl("tarndisplay://help"));
    EXPECT_THAT(desktop->launched, ElementsAre("tarndisplay://help"));
    EXPECT_THAT(desktop->calls, IsEmpty());
}

// The real backend without a bus: it must fall back to the opener program, started with the
// folder as its one argument and with SIGPIPE back at its default although this program ignores
// it. A stand-in opener reports its argument and its ignored signals through a FIFO.
TEST(FreedesktopDesktopTest, WithoutABusStartsTheOpenerWithTheFolder)
{
    testing::TempFolder temp;
    const auto fifo = temp.path() / "opened";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto opener = temp.path() / "opener";
    testing::writeFile(opener, "#!/bin/sh\n{ printf '%s\\n' \"$1\"; sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status; } > \"" +
                                   fifo.string() + "\"\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);

    XdgDesktopServices services(makeFreedesktopDesktop(
        {.busAddress = "unix:path=" + (temp.path() / "no-bus").string(), .opener = opener.string()}));
    const auto folder = temp.path() / "a folder";
    const bool accepted = services.openFolder(folder);
    ::sigaction(SIGPIPE, &previous, nullptr);

    EXPECT_TRUE(accepted);
    std::string received;
    pollfd ready{reader, POLLIN, 0};
    while (std::count(received.begin(), received.end(), '\n') < 2 && ::poll(&ready, 1, 20'000) == 1) {
        char buffer[4096];
        const auto length = ::read(reader, buffer, sizeof buffer);
        if (length <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(length));
    }
    ::close(reader);
    const auto lineEnd = received.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << "the opener never ran";
    EXPECT_EQ(received.substr(0, lineEnd), folder.string());
    const auto ignored = std::stoull(received.substr(lineEnd + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "the opener inherited an ignored SIGPIPE";
}

TEST(FreedesktopDesktopTest, ReportsAnOpenerThatCannotStart)
{
    testing::TempFolder temp;
    XdgDesktopServices services(makeFreedesktopDesktop({.busAddress = "unix:path=" + (temp.path() / "no-bus").string(),
                                                       .opener = (temp.path() / "missing").string()}));

    EXPECT_FALSE(services.openFolder(temp.path()));
    EXPECT_FALSE(services.openUrl("https://example.org"));
}

} // namespace
} // namespace tarn
