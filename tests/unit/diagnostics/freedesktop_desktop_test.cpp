// The real desktop backend without a bus: it falls back to the opener program, which it starts
// as a process.
#include "platform/linux/xdg_desktop_services.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace tarn {
namespace {

// The real backend without a bus: it must fall back to the opener program, started with the
// folder as its one argument and with SIGPIPE back at its default although this program ignores
// it. A stand-in opener reports its argument and its ignored signals through a FIFO.
TEST(FreedesktopDesktopTest, WithoutABusStartsTheOpenerWithTheFolder)
{
    test::TempFolder temp;
    const auto fifo = temp.path() / "opened";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto opener = temp.path() / "opener";
    test::writeFile(opener, "#!/bin/sh\n{ printf '%s\\n' \"$1\"; sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status; } > \"" +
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
    test::TempFolder temp;
    XdgDesktopServices services(makeFreedesktopDesktop({.busAddress = "unix:path=" + (temp.path() / "no-bus").string(),
                                                       .opener = (temp.path() / "missing").string()}));

    EXPECT_FALSE(services.openFolder(temp.path()));
    EXPECT_FALSE(services.openUrl("https://example.org"));
}

} // namespace
} // namespace tarn
