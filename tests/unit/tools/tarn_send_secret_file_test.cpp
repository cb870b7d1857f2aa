// The files of --code-file and --psk-file, read for real.
#include "tarn-send/secret_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace tarn::send {
namespace {

// Only the first line counts, and spaces, tabs and a carriage return around it are removed. An
// empty result is a success here; refusing it is left to the option parser.
TEST(SecretFile, GivesTheFirstLineTrimmed)
{
    struct Case {
        std::string content;
        std::string secret;
    };
    // The last case has 4090 spaces and 4 letters, so its line is 4094 bytes before trimming and
    // just fits the limit of 4096.
    const Case cases[] = {
        {"ABCDEFGHJKLMNPQRSTUV\n", "ABCDEFGHJKLMNPQRSTUV"},
        {"  abcd-efgh-jklm-npqr-stuv \t\r\nsecond line\n", "abcd-efgh-jklm-npqr-stuv"},
        {"ABCD EFGH JKLM NPQR STUV", "ABCD EFGH JKLM NPQR STUV"}, // no line end
        {"", ""},
        {"\nABCD\n", ""}, // the first line is empty, whatever follows
        {std::string(4090, ' ') + "ABCD\n", "ABCD"},
    };
    test::TempFolder temp("tarn-secret-file");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        test::writeFile(temp / "secret", c.content);
        EXPECT_EQ(readSecretFile((temp / "secret").string()), c.secret);
    }
}

TEST(SecretFile, SaysWhyItCannotBeRead)
{
    test::TempFolder temp("tarn-secret-file");
    // One byte over the limit, so the line end comes too late.
    test::writeFile(temp / "long", std::string(maxSecretLineBytes + 1, 'A') + "\n");
    struct Case {
        std::string file;
        std::string reason;
    };
    // The reasons leave out the file name, because the option parser puts the option and the name
    // in front.
    const Case cases[] = {
        {(temp / "missing").string(), "No such file or directory"},
        {temp.path().string(), "Is a directory"},
        {(temp / "long").string(), "its first line is longer than 4096 bytes"},
        {"/dev/zero", "its first line is longer than 4096 bytes"}, // and does not read forever
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto read = readSecretFile(c.file);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.reason);
    }
}

TEST(SecretFile, DashIsStandardInput)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string content = " ABCDEFGHJKLMNPQRSTUV\nmore\n";
    // The pipe buffer takes this short text at once, so writing before anyone reads does not
    // block.
    ASSERT_EQ(::write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(ends[1]);
    // Standard input belongs to the whole process, so it is kept here and put back before the
    // result is checked.
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    const auto read = readSecretFile("-");
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    EXPECT_EQ(read, "ABCDEFGHJKLMNPQRSTUV");
}

} // namespace
} // namespace tarn::send
