/*
 * Gives a descriptor a single owner that can be moved but not copied: a move leaves -1 behind, and
 * reset() skips negative values, so the emptied object closes nothing.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace tarn::tools {

// Owns one file descriptor and closes it when destroyed. -1: none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        // Without this check, moving an object onto itself would close its descriptor and leave
        // -1.
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }

    void reset()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

private:
    int fd = -1;
};

} // namespace tarn::tools
