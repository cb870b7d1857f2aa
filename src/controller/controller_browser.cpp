// Browser receivers: the server that serves the receiver page, its pairing token, and one session
// per page that opens its WebSocket.
#include <algorithm>

#include "controller/sender_controller.h"
#include "diagnostics/log.h"

namespace tarn {

namespace {

// Where the pairing token is kept, beside the Wi-Fi pairing codes. A page keeps its token across
// restarts of the sender, so the token has to survive them too.
constexpr std::string_view tokenService = "org.tarndisplay.TarnDisplay.browser";
constexpr std::string_view tokenAccount = "pairing-token";
constexpr std::string_view tokenLabel = "Tarn Display browser receivers";

// The port asked for the first time: one rarely in use. Taken when free, else any free port; the
// port the server got is kept from then on, so that pages keep finding it.
constexpr std::uint16_t firstPort = 47413;

// Keeps `token` for the next runs, where there is a store to keep it in.
void keepToken(SecretStore* store, const std::string& token)
{
    if (store && !store->add(tokenService, tokenAccount, tokenLabel, token)) {
        Log::write("browser receivers: the pairing token could not be kept; pages pair again after a restart");
    }
}

} // namespace

std::string SenderController::browserToken()
{
    if (environment.secretStore) {
        if (auto kept = environment.secretStore->find(tokenService, tokenAccount); kept && !kept->empty()) {
            return *kept;
        }
    }
    auto token = environment.browserReceivers->makeToken();
    keepToken(environment.secretStore.get(), token);
    return token;
}

void SenderController::startBrowserReceivers()
{
    if (!environment.browserReceivers || !settings.browserReceivers || environment.browserReceivers->running()) {
        return;
    }
    auto& receivers = *environment.browserReceivers;
    std::weak_ptr<SenderController> weak = weak_from_this();
    receivers.setPageHandler([weak](const BrowserPage& page) {
        if (auto self = weak.lock()) {
            self->handleBrowserPage(page);
        }
    });
    const auto token = browserToken();
    auto wanted = settings.browserPort != 0 ? settings.browserPort : firstPort;
    auto started = receivers.start({.port = wanted, .token = token});
    if (!started && settings.browserPort == 0) {
        started = receivers.start({.port = 0, .token = token});
    }
    if (!started) {
        Log::write("browser receivers: could not start: " + started.error());
        browserErrorText = started.error();
        browserAddressValue.reset();
        changed();
        return;
    }
    Log::write("browser receivers: listening on port " + std::to_string(started->port));
    browserErrorText.reset();
    browserAddressValue = *started;
    if (settings.browserPort != started->port) {
        settings.browserPort = started->port;
        saveBrowserReceivers(*environment.preferences, settings.browserReceivers, settings.browserPort);
    }
    changed();
}

void SenderController::setBrowserReceiversEnabled(bool enabled)
{
    settings.browserReceivers = enabled;
    saveBrowserReceivers(*environment.preferences, enabled, settings.browserPort);
    if (enabled) {
        startBrowserReceivers();
        changed();
        return;
    }
    for (auto snapshot = sessionList; const auto& session : snapshot) {
        if (session->target.asBrowser()) {
            endSession(session);
        }
    }
    if (environment.browserReceivers && environment.browserReceivers->running()) {
        environment.browserReceivers->stop();
        Log::write("browser receivers: stopped");
    }
    browserAddressValue.reset();
    browserErrorText.reset();
    changed();
}

void SenderController::newBrowserToken()
{
    if (!environment.browserReceivers) {
        return;
    }
    auto token = environment.browserReceivers->makeToken();
    keepToken(environment.secretStore.get(), token);
    environment.browserReceivers->setToken(token);
    Log::write("browser receivers: new pairing token — pages with the old one are refused");
    browserAddressValue = environment.browserReceivers->address();
    changed();
}

void SenderController::handleBrowserPage(const BrowserPage& page)
{
    if (quitting || !settings.browserReceivers) {
        return;
    }
    auto known = std::find_if(seenPages.begin(), seenPages.end(), [&](const BrowserPage& p) { return p.id == page.id; });
    if (known == seenPages.end()) {
        seenPages.push_back(page);
    } else {
        known->name = page.name;
    }
    auto target = ConnectionTarget::browser(page.id);
    if (!sessionWithID(target.key()) && !stoppedPages.contains(page.id)) {
        startSession(target, false, false);
    }
    changed();
}

std::string SenderController::browserPageName(std::string_view pageId) const
{
    auto known = std::find_if(seenPages.begin(), seenPages.end(), [&](const BrowserPage& p) { return p.id == pageId; });
    return known == seenPages.end() || known->name.empty() ? std::string("Browser") : known->name;
}

} // namespace tarn
