#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/connection.h"
#include "tarn-receiver/outgoing_messages.h"

namespace tarn::receiver {

// The command line of tarn-receiver, as parsed; see helpText for what each option means.
struct ReceiverOptions {
    bool help = false;
    HostPort listen;
    std::optional<TlsPskParameters> tls;
    std::optional<HostPort> cableListen;     // --cable-listen: a plain listener beside --listen
    std::optional<std::string> announceName; // --announce: DNS-SD instance name for --listen
    HelloSettings hello;
    bool sendHello = true;
    bool ping = true;
    std::optional<std::string> scriptPath; // --script
    std::vector<std::string> sendSteps;    // --send, in order
    bool repeatScript = false;
    std::optional<double> durationSeconds;
    bool once = false;
    std::optional<std::string> summaryJsonPath;
    bool decode = true;                         // --no-decode turns the H.264 decoder off
    std::optional<std::string> saveFramesPath;  // --save-frames DIR
    std::int64_t saveEvery = 1;                 // --save-every N
    bool window = false;                        // --window
    bool fullscreen = false;                    // --fullscreen: the window fills its monitor
    bool version = false;                       // --version
};

// `arguments` without the program name. The error is one sentence for the usage message.
tl::expected<ReceiverOptions, std::string> parseReceiverOptions(std::span<const std::string_view> arguments);

// The text of --help: the usage line, the options and the script language.
std::string_view helpText();
std::string_view usageLine();

} // namespace tarn::receiver
