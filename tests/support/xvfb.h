#pragma once

#include <string>
#include <sys/types.h>

namespace tarn::test {

// A private X server for one test: Xvfb on a free display number it picks itself, with
// -noreset so that it survives its clients coming and going, stopped by its PID at the end.
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1280x800x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty when Xvfb could not be started (the test should then skip).
    const std::string& display() const { return name; }
    void stop();

private:
    pid_t pid = -1;
    std::string name;
};

} // namespace tarn::test
