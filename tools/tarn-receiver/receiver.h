#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/listener.h"
#include "runtime/clock.h"
#include "runtime/queue.h"
#include "tarn-receiver/latency_stats.h"
#include "tarn-receiver/outgoing_messages.h"
#include "tarn-receiver/receiver_script.h"
#include "tarn-receiver/receiver_tally.h"

namespace tarn::receiver {

class VideoSink;

inline constexpr std::chrono::seconds pingInterval{1};
inline constexpr std::chrono::seconds summaryInterval{1};
// After a failed accept (too many open files, say), so that a lasting failure does not spin.
inline constexpr std::chrono::seconds acceptRetryDelay{1};

struct ReceiverSettings {
    HelloSettings hello;
    bool sendHello = true;
    bool ping = true;
    std::vector<ScriptStep> script; // in time order
    bool repeatScript = false;      // run the script on every connection, not only the first
    std::optional<std::chrono::nanoseconds> duration;
    bool once = false;              // end when the first connection ends
    // What the listener given to the constructor stands for in the summary: "tcp", "wifi" (TLS)
    // or "cable" (plain, reached through a usbmuxd tunnel).
    std::string transport = "tcp";
};

// The reference receiver. It serves one sender connection at a time (the next one waits in
// the listener's backlog). Like a phone it may listen on the cable and on Wi-Fi at once: a
// connection arriving on one listener replaces the connection from another, as a sender that
// moves its session to the other transport comes back there. On a ready connection it sends the hello and then pings every
// second, runs the script, reads and checks every message and counts it. It answers nothing.
// Everything it reports is a line handed to `output`.
//
// Lives on `queue` (the listener's queue): construct, call and destroy it there.
class Receiver {
public:
    using Output = std::function<void(std::string_view line)>;

    // `sink`, when given, must outlive the receiver.
    Receiver(Queue& queue, const Clock& clock, std::unique_ptr<Listener> listener, ReceiverSettings settings,
             Output output, VideoSink* sink = nullptr);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Another listener, served beside the first; before start(). `transport` names it in the
    // output ("listening TRANSPORT: HOST:PORT") and in the summary.
    void addListener(std::unique_ptr<Listener> listener, std::string transport);

    // Reports the listening addresses, starts the summary and the duration, takes the first sender.
    void start();

    // Ends for good, once: closes the connection and the listener, reports the JSON summary and
    // then calls onFinished.
    void finish();

    // Runs once, inside finish (which --duration and --once call by themselves).
    std::function<void()> onFinished;

    bool finished() const { return hasFinished; }
    // The JSON summary; empty until finished.
    const std::string& summary() const { return summaryText; }
    const ReceiverTally& tally() const { return counts; }

    // A touch or a scroll from the user (a window), sent on the current connection as the
    // script would send it, the touch stamped with the clock's wall time. The caller clamps:
    // these are sent as given. Nothing is sent without a ready connection.
    void sendTouch(std::string_view phase, double x, double y);
    void sendScroll(double dx, double dy);
    // A key of the window's keyboard: "key-input" for a named key, "text-input" for text.
    void sendKey(std::string_view key);
    void sendText(std::string_view text);

    // Every control message from the sender, as received (type and one-line JSON text), on
    // `queue`: what the window draws over the picture (the cursor) or shows (input-focus).
    std::function<void(const std::string& type, const std::string& text)> onControl;

private:
    struct Link;

    struct Listening {
        std::unique_ptr<Listener> listener;
        std::string transport;
    };

    void acceptNext(std::size_t index);
    void accepted(std::size_t index, tl::expected<AcceptedConnection, ConnectionError> result);
    void stateChanged(std::uint64_t id, ConnectionState state, const std::optional<ConnectionError>& error);
    void linkReady();
    void endLink(std::optional<std::string> reason);
    bool isCurrent(std::uint64_t id) const;

    void readHeader();
    void headerReceived(const std::vector<std::byte>& bytes, const std::optional<ConnectionError>& error);
    void payloadReceived(std::uint32_t length, const std::vector<std::byte>& bytes, const std::optional<ConnectionError>& error);
    void continueReading();
    void handlePayload(std::span<const std::byte> payload);
    void passToSink(const CheckedVideo& video);
    void fault(Fault fault, std::string_view detail);

    void armPing();
    void sendPing();
    void runStep(const ScriptStep& step);
    void sendControl(const std::string& text, bool echo);
    void sendRaw(Bytes bytes, std::string_view description);

    void armSummary();
    double secondsSinceStart() const;

    Queue& queue;
    const Clock& clock;
    std::vector<Listening> listeners;
    ReceiverSettings settings;
    Output output;
    VideoSink* sink;

    std::unique_ptr<Link> link;
    std::uint64_t nextLinkId = 0;
    int scriptRuns = 0;
    ReceiverTally counts;
    std::chrono::nanoseconds startedAt{0};
    std::chrono::nanoseconds windowStart{0};
    std::int64_t windowBytes = 0;
    std::int64_t windowVideo = 0;
    std::int64_t decodedBefore = 0; // pictures decoded before the current window
    LatencyStats arrivalCap;        // the receiver's wall clock at a video message's arrival − its "cap"
    LatencyStats sndCap;            // "snd" − "cap": the sender's own share
    Timer summaryTimer;
    Timer durationTimer;
    Timer acceptRetry;
    bool hasFinished = false;
    std::string summaryText;
};

} // namespace tarn::receiver
