#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

// Lets in the pages that present the current token, and holds back an address that keeps
// guessing: failureLimit wrong tokens within failureWindow make it wait lockout, whatever it
// presents. It remembers at most trackedAddresses addresses, forgetting the longest quiet first.
// Not thread-safe: its owner serialises the calls.
class PageGate {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    enum class Verdict {
        admitted,
        refused, // a wrong token
        limited, // too many wrong tokens lately: not even looked at
    };

    static constexpr std::size_t failureLimit = 5;
    static constexpr std::chrono::seconds failureWindow{60};
    static constexpr std::chrono::seconds lockout{60};
    static constexpr std::size_t trackedAddresses = 256;

    PageGate() = default;
    explicit PageGate(std::string token) : token(std::move(token)) {}

    // Tokens from now on must match `token`; with an empty one every page is refused. What the
    // addresses did before is kept.
    void setToken(std::string newToken) { token = std::move(newToken); }

    // Judges a page at `peer` (its address) that presents `presented`, at `now`. The comparison
    // takes the same time whatever the presented token holds.
    Verdict check(std::string_view peer, std::string_view presented, TimePoint now);

private:
    struct Peer {
        std::string address;
        std::vector<TimePoint> failures; // within failureWindow of the last one, oldest first
        TimePoint lockedUntil{};
        TimePoint lastSeen{};
    };

    bool matches(std::string_view presented) const;
    Peer* find(std::string_view address);
    Peer& track(std::string_view address, TimePoint now);

    std::string token;
    std::vector<Peer> peers;
};

// A new page token: 16 random bytes as base64url without padding (22 characters).
std::string makePageToken();

} // namespace tarn
