// The controller's side of pairing: the prompt's state and what confirming it does. The code is
// checked against the receiver only later, inside the session.
#include "controller/sender_controller.h"
#include "transport/wireless_security.h"

namespace tarn {

// Starts from an empty code and no error, so nothing typed or reported for an earlier target
// carries over.
void SenderController::openPairing(const ConnectionTarget& target)
{
    pairing.code.clear();
    pairing.error.reset();
    pairing.target = target;
    changed();
}

void SenderController::setPairingCode(std::string code)
{
    pairing.code = std::move(code);
    changed();
}

void SenderController::cancelPairing()
{
    pairing.target.reset();
    pairing.code.clear();
    changed();
}

// Unlike cancelPairing, this leaves the typed code in place; the next openPairing clears it.
void SenderController::dismissPairing()
{
    pairing.target.reset();
    changed();
}

// Each failed check leaves the target and code alone and sets an error, so the prompt stays open
// for another try.
void SenderController::confirmPairing()
{
    const auto* wifi = pairing.target ? pairing.target->asWifi() : nullptr;
    auto installID = wifi ? txtID(wifi->result) : std::nullopt;
    if (!installID) {
        pairing.error = std::string(PairingErrors::targetChanged);
        changed();
        return;
    }
    auto code = WirelessSecurity::normalize(pairing.code);
    if (!code) {
        pairing.error = std::string(PairingErrors::incompleteCode);
        changed();
        return;
    }
    if (!environment.secretStore || !WirelessSecurity::store(*environment.secretStore, *code, *installID)) {
        pairing.error = std::string(PairingErrors::notSaved);
        changed();
        return;
    }
    // The target is taken out and the prompt emptied before the start, because startSession may
    // itself call openPairing; clearing afterwards would wipe that new prompt.
    auto target = std::exchange(pairing.target, std::nullopt);
    pairing.code.clear();
    pairing.error.reset();
    changed();
    startSession(*target, true, false);
}

} // namespace tarn
