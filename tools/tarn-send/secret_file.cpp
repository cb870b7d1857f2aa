/*
 * Fetches a one-line secret from a named file or standard input. readSecretFile picks the
 * descriptor, readFirstLine gathers chunks until a newline, the end of input or the length limit,
 * and firstLineTrimmed then cuts off what was read past the newline. System errors come back as
 * the text for errno.
 */
#include "tarn-send/secret_file.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_system.h"

namespace tarn::send {

namespace {

using Failure = tl::unexpected<std::string>;

std::string errorText(int number)
{
    return std::generic_category().message(number);
}

// Everything up to the first line's end, or the whole input when it has none.
tl::expected<std::string, std::string> readFirstLine(int fd)
{
    std::string text;
    char buffer[512];
    while (text.find('\n') == std::string::npos) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return Failure(errorText(errno));
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        // Size alone would not do, as a chunk can run past a short first line. Without a newline
        // find gives npos, which is above the limit, so an unfinished line fails too. A newline at
        // index 4096 passes, one at 4097 does not.
        if (text.size() > maxSecretLineBytes && text.find('\n') > maxSecretLineBytes) {
            return Failure("its first line is longer than " + std::to_string(maxSecretLineBytes) + " bytes");
        }
    }
    return text;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The first line of `text` with the white space around it trimmed.
std::string firstLineTrimmed(std::string_view text)
{
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

} // namespace

tl::expected<std::string, std::string> readSecretFile(std::string_view file)
{
    FileHandle opened;
    if (file != "-") {
        opened = FileHandle(::open(std::string(file).c_str(), O_RDONLY | O_CLOEXEC));
        if (!opened) {
            return Failure(errorText(errno));
        }
    }
    // opened is still empty only for "-", so standard input is never owned by a FileHandle.
    return readFirstLine(opened ? opened.fd() : STDIN_FILENO).map([](const std::string& text) {
        return firstLineTrimmed(text);
    });
}

} // namespace tarn::send
