// The Debian package as it reaches a user: unpacked into a temporary root the way dpkg lays it out
// under /, its programs started from there, its desktop files and man pages checked with the
// desktop's own validators, and the whole .deb with lintian.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ChildProcess;

const fs::path packagePath = TARN_PACKAGE_PATH;
const std::vector<std::string> programs = {"tarn-display", "tarn-send", "tarn-receiver"};

struct Finished {
    std::optional<int> status;
    std::vector<std::string> lines;
    std::string transcript;
};

// Runs a program to its end. Qt programs get the offscreen platform: the test needs no display.
Finished run(const std::string& program, const std::vector<std::string>& arguments,
             ChildProcess::Options options = {}, std::chrono::seconds limit = 60s)
{
    options.noInput = true;
    options.environment.push_back("QT_QPA_PLATFORM=offscreen");
    ChildProcess child(program, arguments, options);
    auto status = child.waitForExit(limit);
    return {status, child.lines(), child.transcript()};
}

Finished runWithErrors(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::seconds limit = 60s)
{
    return run(program, arguments, {.errors = ChildProcess::Errors::toOutput}, limit);
}

// The long options ("--name") that occur in `lines`.
std::set<std::string> optionsIn(const std::vector<std::string>& lines)
{
    static const std::regex option("--[a-z][a-z0-9-]*");
    std::set<std::string> found;
    for (const auto& line : lines) {
        for (auto it = std::sregex_iterator(line.begin(), line.end(), option); it != std::sregex_iterator(); ++it) {
            found.insert(it->str());
        }
    }
    return found;
}

// The lines of a man page's OPTIONS section with groff's escapes for hyphens and fonts removed.
std::vector<std::string> optionsSection(const std::vector<std::string>& page)
{
    static const std::regex font(R"(\\f[BIRP])");
    std::vector<std::string> section;
    bool inside = false;
    for (const auto& line : page) {
        if (line.starts_with(".SH")) {
            inside = line == ".SH OPTIONS";
            continue;
        }
        if (inside) {
            section.push_back(std::regex_replace(std::regex_replace(line, std::regex(R"(\\-)"), "-"), font, ""));
        }
    }
    return section;
}

std::string listed(const std::set<std::string>& names)
{
    std::string text;
    for (const auto& name : names) {
        text += " " + name;
    }
    return text;
}

// The value of `key` in a desktop entry ("Icon" → "tarn-display"); empty when missing.
std::string desktopValue(const fs::path& entry, const std::string& key)
{
    std::ifstream file(entry);
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(key + "=")) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

// Every text between `open` and the next "</" in an XML file: "<binary>" → the binaries listed.
std::vector<std::string> elementTexts(const fs::path& xml, const std::string& open)
{
    const std::string text = test::readFile(xml);
    std::vector<std::string> texts;
    for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const auto begin = at + open.size();
        texts.push_back(text.substr(begin, text.find("</", begin) - begin));
    }
    return texts;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto unpacked = runWithErrors("dpkg-deb", {"-x", packagePath.string(), root.path().string()});
        ASSERT_EQ(unpacked.status, 0) << packagePath << "\n" << unpacked.transcript;
    }

    fs::path usr(const fs::path& relative) const { return root / "usr" / relative; }
    std::string program(const std::string& name) const { return usr("bin" / fs::path(name)).string(); }

    test::TempFolder root{"tarn-package"};
};

TEST_F(PackageTest, ProgramsStartFromTheUnpackedTree)
{
    struct Case {
        std::string program;
        std::string argument;
        int status;
        std::string line; // a line of the output that starts so
    };
    // Every program answers -h, --help and --version, with exit status 0.
    const std::vector<Case> cases = {
        {"tarn-display", "--version", 0, "Tarn Display " TARN_VERSION},
        {"tarn-display", "--help", 0, "usage: tarn-display"},
        {"tarn-display", "-h", 0, "usage: tarn-display"},
        {"tarn-receiver", "--version", 0, "tarn-receiver " TARN_VERSION},
        {"tarn-receiver", "--help", 0, "usage: tarn-receiver"},
        {"tarn-receiver", "-h", 0, "usage: tarn-receiver"},
        {"tarn-send", "--version", 0, "tarn-send " TARN_VERSION},
        {"tarn-send", "--help", 0, "usage: tarn-send"},
        {"tarn-send", "-h", 0, "usage: tarn-send"},
    };
    for (const auto& c : cases) {
        auto finished = runWithErrors(program(c.program), {c.argument});
        EXPECT_EQ(finished.status, c.status) << c.program << " " << c.argument << "\n" << finished.transcript;
        const bool found = std::ranges::any_of(finished.lines, [&](const std::string& line) {
            return line.starts_with(c.line) && (c.argument != "--version" || line == c.line);
        });
        EXPECT_TRUE(found) << c.program << " " << c.argument << " should print \"" << c.line << "\"\n"
                           << finished.transcript;
    }
}

// Besides the project and the program (checked where it runs), the changelog, the metainfo's
// releases and the man pages name the version: a new version that misses one shows up here.
TEST_F(PackageTest, EveryFileThatNamesTheVersionNamesThisOne)
{
    auto changelog = run("gzip", {"-dc", usr("share/doc/tarn-display/changelog.gz").string()});
    ASSERT_FALSE(changelog.lines.empty());
    EXPECT_TRUE(changelog.lines.front().starts_with("tarn-display (" TARN_VERSION ") ")) << changelog.transcript;

    const auto releases =
        elementTexts(usr(std::string("share/metainfo/") + TARN_APPSTREAM_ID + ".metainfo.xml"), "<release version=\"");
    ASSERT_FALSE(releases.empty());
    EXPECT_TRUE(releases.front().starts_with(TARN_VERSION "\"")) << "latest release: " << releases.front();

    for (const auto& name : programs) {
        auto page = run("gzip", {"-dc", usr("share/man/man1/" + name + ".1.gz").string()});
        ASSERT_FALSE(page.lines.empty());
        EXPECT_NE(page.lines.front().find("\"Tarn Display " TARN_VERSION "\""), std::string::npos) << page.lines.front();
    }
}

TEST_F(PackageTest, DesktopFilesNameWhatThePackageInstalls)
{
    const fs::path entry = usr("share/applications/tarn-display.desktop");
    const std::string exec = desktopValue(entry, "Exec");
    EXPECT_TRUE(fs::exists(usr("bin" / fs::path(exec.substr(0, exec.find(' ')))))) << "Exec=" << exec;
    const std::string icon = desktopValue(entry, "Icon");
    EXPECT_TRUE(fs::exists(usr("share/icons/hicolor/scalable/apps/" + icon + ".svg"))) << "Icon=" << icon;

    const fs::path metainfo = usr(std::string("share/metainfo/") + TARN_APPSTREAM_ID + ".metainfo.xml");
    ASSERT_TRUE(fs::exists(metainfo));
    EXPECT_EQ(elementTexts(metainfo, "<id>"), std::vector<std::string>{TARN_APPSTREAM_ID});
    for (const auto& launchable : elementTexts(metainfo, "<launchable type=\"desktop-id\">")) {
        EXPECT_TRUE(fs::exists(usr("share/applications" / fs::path(launchable)))) << launchable;
    }
    std::set<std::string> installed;
    for (const auto& file : fs::directory_iterator(usr("bin"))) {
        installed.insert(file.path().filename().string());
    }
    const auto binaries = elementTexts(metainfo, "<binary>");
    EXPECT_EQ(installed, std::set<std::string>(programs.begin(), programs.end()));
    EXPECT_EQ(std::set<std::string>(binaries.begin(), binaries.end()), installed);
    for (const auto& name : installed) {
        EXPECT_TRUE(fs::exists(usr("share/man/man1/" + name + ".1.gz"))) << name << " has no man page";
    }
}

// A clean install draws the window's Chinese texts and opens the log: the package recommends a
// font with CJK glyphs and xdg-open's package.
TEST_F(PackageTest, RecommendsAChineseFontAndTheOpenerOfTheLog)
{
    auto fields = run("dpkg-deb", {"-f", packagePath.string(), "Recommends"});
    ASSERT_EQ(fields.status, 0) << fields.transcript;
    ASSERT_FALSE(fields.lines.empty());
    const std::string recommends = fields.lines.front();
    for (const char* wanted : {"fonts-noto-cjk", "xdg-utils", "usbmuxd", "avahi-daemon"}) {
        EXPECT_NE(recommends.find(wanted), std::string::npos) << wanted << " in " << recommends;
    }
}

TEST_F(PackageTest, DesktopEntryAndMetainfoPassTheirValidators)
{
    const std::string entry = usr("share/applications/tarn-display.desktop").string();
    const std::string metainfo = usr(std::string("share/metainfo/") + TARN_APPSTREAM_ID + ".metainfo.xml").string();
    const std::vector<std::vector<std::string>> checks = {
        {"desktop-file-validate", entry},
        {"appstreamcli", "validate", "--no-net", metainfo},
        // The installed tree as AppStream's tools collect it: metainfo, desktop entry and icon together.
        {"appstreamcli", "validate-tree", "--no-net", root.path().string()},
    };
    for (const auto& check : checks) {
        auto finished = runWithErrors(check.front(), {check.begin() + 1, check.end()});
        EXPECT_EQ(finished.status, 0) << check.front() << " " << check[1] << "\n" << finished.transcript;
    }
}

TEST_F(PackageTest, ManPagesDocumentEveryOptionOfTheirProgramAndNoOther)
{
    for (const auto& name : programs) {
        auto help = runWithErrors(program(name), {"--help"});
        const auto helpOptions = optionsIn(help.lines);
        ASSERT_FALSE(helpOptions.empty()) << name << "\n" << help.transcript;

        const std::string page = usr("share/man/man1/" + name + ".1.gz").string();
        auto source = run("gzip", {"-dc", page});
        ASSERT_EQ(source.status, 0) << page;
        const auto pageOptions = optionsIn(optionsSection(source.lines));
        std::set<std::string> missing, unknown;
        std::ranges::set_difference(helpOptions, pageOptions, std::inserter(missing, missing.end()));
        std::ranges::set_difference(pageOptions, helpOptions, std::inserter(unknown, unknown.end()));
        EXPECT_TRUE(missing.empty()) << name << "(1) lacks" << listed(missing);
        EXPECT_TRUE(unknown.empty()) << name << "(1) documents options the program does not have:" << listed(unknown);

        // As lintian renders it: groff's warnings (a bad macro, a line that cannot be set) on standard error.
        const test::TempFolder scratch("tarn-man");
        auto rendered = run("man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page},
                            {.errors = ChildProcess::Errors::toFile,
                             .errorFile = scratch / "warnings",
                             .environment = {"LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80"}});
        EXPECT_EQ(rendered.status, 0) << page;
        EXPECT_EQ(test::readFile(scratch / "warnings"), "") << page;
    }
}

TEST(PackageLintTest, LintianReportsNoErrors)
{
    auto lintian = runWithErrors("lintian", {packagePath.string()}, 300s);
    std::vector<std::string> errors;
    std::ranges::copy_if(lintian.lines, std::back_inserter(errors),
                         [](const std::string& line) { return line.starts_with("E: "); });
    EXPECT_EQ(lintian.status, 0) << lintian.transcript;
    EXPECT_TRUE(errors.empty()) << lintian.transcript;
    // The warnings and notes stay visible in the test's output.
    std::cout << lintian.transcript;
}

} // namespace
} // namespace tarn
