#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace tarn::test {

// A private X server: Xvfb on a free display number it picks itself, with -noreset so that it
// survives its clients coming and going, stopped by its PID at the end. Most tests share one
// through XvfbEnvironment; a test that takes the server away starts one of its own.
class Xvfb {
public:
    // `extraArguments` go to Xvfb after the usual ones (e.g. "-extension", "RANDR").
    explicit Xvfb(const std::string& screen = "1280x800x24", const std::vector<std::string>& extraArguments = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty when Xvfb could not be started.
    const std::string& display() const { return name; }
    void stop();

private:
    std::unique_ptr<ChildProcess> server;
    std::string name;
};

// The X server of a whole test binary: started before the first test, its name in $DISPLAY for
// the test and every program it starts, stopped after the last. A binary registers it once:
//   const auto* xvfb = ::testing::AddGlobalTestEnvironment(new test::XvfbEnvironment("640x480x24"));
class XvfbEnvironment : public ::testing::Environment {
public:
    explicit XvfbEnvironment(std::string screen = "1280x800x24");

    void SetUp() override;
    void TearDown() override;

    // The display of the running environment (":N"); empty outside one.
    static const std::string& display();

private:
    std::string screen;
    std::unique_ptr<Xvfb> server;
};

} // namespace tarn::test
