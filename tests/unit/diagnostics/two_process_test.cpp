/*
 * Runs two writer processes against one log folder and checks what is left once both have exited.
 * A shared pipe holds them back until both have been started, so that their writes overlap. The
 * surviving lines are then read from the older file to the newer one, and each must be whole and
 * carry a higher number than the last one from the same writer.
 */
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit/diagnostics/numbered_lines.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

using test::readFile;
using test::TempFolder;
using namespace std::chrono_literals;

// Both files together hold at most 8192 bytes for 3000 lines, so old lines are rotated away and
// gaps in the numbering are normal.
constexpr std::uint64_t cap = 4096;
constexpr int linesPerWriter = 1500;

// log_writer with its standard error sent to `errors` and `startSignal` as descriptor 3, on which
// it waits for end-of-file before writing.
test::ChildProcess startWriter(const std::filesystem::path& folder, const std::string& name,
                               const std::filesystem::path& errors, int startSignal)
{
    return test::ChildProcess(TARN_LOG_WRITER,
                              {folder.string(), name, std::to_string(linesPerWriter), std::to_string(cap)},
                              {.errors = test::ChildProcess::Errors::toFile,
                               .errorFile = errors,
                               .descriptors = {{startSignal, 3}}});
}

// Keeps the newline on each line, so an unfinished last line can be told apart: "a\nb" gives "a\n"
// and "b". No line is ever empty, which makes back() valid for the caller.
std::vector<std::string> linesOf(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const auto end = content.find('\n', start);
        lines.push_back(content.substr(start, end == std::string::npos ? std::string::npos : end - start + 1));
        start = end == std::string::npos ? content.size() : end + 1;
    }
    return lines;
}

TEST(TwoProcessTest, TwoProgramsSharingOneFolderKeepEveryLineWholeAndInOrder)
{
    TempFolder temp;
    const auto folder = temp.path() / "TarnDisplay";
    int startSignal[2];
    // Close-on-exec keeps the write end out of the writers. If one of them held it, end-of-file
    // would never arrive and both would wait for ever.
    ASSERT_EQ(::pipe2(startSignal, O_CLOEXEC), 0);
    auto first = startWriter(folder, "A", temp.path() / "A.err", startSignal[0]);
    auto second = startWriter(folder, "B", temp.path() / "B.err", startSignal[0]);
    ::close(startSignal[0]);
    ::close(startSignal[1]);  // both start now
    EXPECT_EQ(first.waitForExit(60s), 0);
    EXPECT_EQ(second.waitForExit(60s), 0);

    // Neither program had anything to complain about.
    EXPECT_EQ(readFile(temp.path() / "A.err"), "");
    EXPECT_EQ(readFile(temp.path() / "B.err"), "");

    // Starting at -1 lets line number 0 pass the strictly greater check.
    std::map<std::string, std::int64_t> lastNumber{{"A", -1}, {"B", -1}};
    std::size_t surviving = 0;
    // The previous file comes first because its lines are older; the order check carries on from
    // one file to the other.
    for (const auto& path : {folder / "korvane-previous.log", folder / "korvane.log"}) {
        const std::string content = readFile(path);
        EXPECT_LE(content.size(), cap) << path;
        for (const auto& line : linesOf(content)) {
            ASSERT_EQ(line.back(), '\n') << "unterminated line in " << path;
            const auto parsed = testing::parseNumberedLine(std::string_view(line).substr(0, line.size() - 1));
            ASSERT_TRUE(parsed) << "torn or interleaved line in " << path << ": " << line;
            // Checked before the lookups below, because operator[] would add an unknown writer.
            ASSERT_TRUE(lastNumber.contains(parsed->writer)) << line;
            EXPECT_GT(parsed->number, lastNumber[parsed->writer]) << "out of order: " << line;
            lastNumber[parsed->writer] = parsed->number;
            ++surviving;
        }
    }
    // Without this, two empty files would pass the loop above.
    EXPECT_GT(surviving, 0u);
    // Whoever wrote last, its last line is in the live file.
    EXPECT_TRUE(lastNumber["A"] == linesPerWriter - 1 || lastNumber["B"] == linesPerWriter - 1);
    // file_size throws for a missing file, so existence is asserted first.
    ASSERT_TRUE(std::filesystem::exists(folder / ".korvane.lock"));
    EXPECT_EQ(std::filesystem::file_size(folder / ".korvane.lock"), 0u);
}

} // namespace
} // namespace tarn
