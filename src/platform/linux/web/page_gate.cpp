// Token comparison and random bytes from OpenSSL.
#include "platform/linux/web/page_gate.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tarn {

PageGate::Verdict PageGate::check(std::string_view peer, std::string_view presented, TimePoint now)
{
    Peer* known = find(peer);
    if (known && now < known->lockedUntil) {
        known->lastSeen = now;
        return Verdict::limited;
    }
    if (matches(presented)) {
        if (known) {
            peers.erase(peers.begin() + (known - peers.data()));
        }
        return Verdict::admitted;
    }
    Peer& record = known ? *known : track(peer, now);
    record.lastSeen = now;
    std::erase_if(record.failures, [&](TimePoint failure) { return failure + failureWindow <= now; });
    record.failures.push_back(now);
    if (record.failures.size() >= failureLimit) {
        record.failures.clear();
        record.lockedUntil = now + lockout;
        return Verdict::limited;
    }
    return Verdict::refused;
}

bool PageGate::matches(std::string_view presented) const
{
    // Only the length may show in the time taken, and a token's length is no secret. A presented
    // token of another length is compared with the token itself, so that the same work is done.
    const bool sameLength = presented.size() == token.size();
    const char* compared = sameLength ? presented.data() : token.data();
    const bool equal = CRYPTO_memcmp(compared, token.data(), token.size()) == 0;
    return !token.empty() && sameLength && equal;
}

PageGate::Peer* PageGate::find(std::string_view address)
{
    auto found = std::find_if(peers.begin(), peers.end(), [&](const Peer& peer) { return peer.address == address; });
    return found == peers.end() ? nullptr : &*found;
}

PageGate::Peer& PageGate::track(std::string_view address, TimePoint now)
{
    if (peers.size() >= trackedAddresses) {
        // The longest quiet goes, an address still held back only when every one is: a crowd of
        // new addresses must not free one that is waiting out its lockout.
        auto victim = std::min_element(peers.begin(), peers.end(), [&](const Peer& a, const Peer& b) {
            const bool aLocked = now < a.lockedUntil;
            const bool bLocked = now < b.lockedUntil;
            return aLocked != bLocked ? !aLocked : a.lastSeen < b.lastSeen;
        });
        peers.erase(victim);
    }
    peers.push_back(Peer{std::string(address), {}, {}, now});
    return peers.back();
}

std::string makePageToken()
{
    std::array<unsigned char, 16> random{};
    // Without the system's random source no token can be trusted, and there is no way on.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        std::abort();
    }
    std::array<unsigned char, 25> encoded{}; // 24 characters and the terminator
    const int length = EVP_EncodeBlock(encoded.data(), random.data(), static_cast<int>(random.size()));
    std::string token;
    for (int i = 0; i < length; ++i) {
        const char c = static_cast<char>(encoded[static_cast<std::size_t>(i)]);
        if (c != '=') {
            token.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
        }
    }
    return token;
}

} // namespace tarn
