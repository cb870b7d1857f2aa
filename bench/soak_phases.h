#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "soak_driver.h"
#include "soak_probes.h"
#include "soak_report.h"
#include "soak_world.h"

namespace tarn::bench {

struct SoakOptions {
    double minutes = 60;
    std::uint64_t seed = 0;
    std::filesystem::path out = "soak-out";
    std::optional<double> warmup; // minutes; 5, or 1 for runs under 15 minutes
    SoakPrograms programs;
};

// The soak's phases in order: pairing, the start, the churn with a sample a minute, the end with
// no session, the sender killed with extend screens up and started again, and the report.
class Soak {
public:
    Soak(World& world, Driver& driver, SoakOptions options, volatile std::sig_atomic_t& interrupted);

    // The exit status: 0 when nothing was violated.
    int run();

private:
    bool pairFirstWifi();
    bool startSender();
    void churn();
    void endWithoutSessions();
    void killAndRestart();
    int report();

    Sample sample(const std::string& label);
    void record(const Sample& taken);
    void violation(const std::string& text);
    bool waitFor(const std::function<bool()>& holds, std::chrono::seconds limit);
    bool senderAlive(const std::string& during);
    std::optional<int> stopSender(const std::string& which);
    void waitForNoSession(std::chrono::seconds limit);
    // Qt's connection must hold the same at every look without an extend screen.
    void checkToolkit(const Sample& taken);
    void setMode(const std::string& mode);
    double minutesSinceStart() const;

    World& world;
    Driver& driver;
    SoakOptions options;
    volatile std::sig_atomic_t& interrupted;
    XProbe probe;
    std::filesystem::path codeFile;
    std::chrono::steady_clock::time_point churnStart;
    std::optional<RandrState> randrBefore;
    std::optional<XResources> resourcesBefore;
    std::optional<XHoldings> toolkitBefore;
    std::vector<Sample> samples;
    std::vector<std::string> violations;
    std::vector<std::string> unsettled;
    std::string killResult = "not run";
    double churnMinutes = 0;
};

} // namespace tarn::bench
