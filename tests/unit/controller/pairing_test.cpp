// Pairing: the prompt's state and the four errors of confirmPairing.
#include "unit/controller/controller_fixture.h"

namespace tarn::testing {
namespace {

class PairingTest : public ControllerTest {
public: // the table-driven cases reach into the fixture
    // The install ID "id-1" is the key under which the tests look the code up in the secret store,
    // so a target without one has nowhere to put a code.
    ConnectionTarget target = ConnectionTarget::wifi(browseResult("Pad", "id-1"));

    // No code is stored for the target yet, so startSession opens the prompt instead of
    // connecting, and the text set next lands in that prompt.
    void openWith(std::string code)
    {
        controller->startSession(target, true, false);
        controller->setPairingCode(std::move(code));
    }
};

TEST_F(PairingTest, AWellFormedCodeIsKeptAndTheReceiverConnected)
{
    make();
    // Twenty letters typed in lower case with dashes and spaces between the groups. The store is
    // compared with goodCode below, so confirming has to reduce the typed spelling to the stored
    // form.
    openWith("abcd-efgh jklm-npqr stuv");
    controller->confirmPairing();
    EXPECT_FALSE(controller->pairingTarget());
    EXPECT_EQ(controller->pairingCode(), "");
    EXPECT_FALSE(controller->pairingError());
    EXPECT_EQ(WirelessSecurity::load(*secrets, "id-1"), std::string(goodCode));
    EXPECT_EQ(sessionIDs(), std::vector<std::string>{"wifi:Pad"});
    EXPECT_TRUE(controller->wifiRemembered().contains("wifi:Pad"));
}

TEST_F(PairingTest, ErrorsKeepThePromptOpen)
{
    struct Case {
        const char* name;
        std::function<void(PairingTest&)> arrange;
        std::string_view error;
    };
    for (const auto& c : {
             Case{"nineteen characters", [](auto& t) { t.openWith("ABCDEFGHJKLMNPQRSTU"); },
                  PairingErrors::incompleteCode},
             Case{"a letter outside the alphabet", [](auto& t) { t.openWith("ABCDEFGHIKLMNPQRSTUV"); },
                  PairingErrors::incompleteCode},
             Case{"store fails",
                  [](auto& t) {
                      // The code is well formed and the store fails after the prompt is open, so
                      // confirming gets as far as saving.
                      t.openWith(std::string(goodCode));
                      t.secrets->available = false;
                  },
                  PairingErrors::notSaved},
             Case{"no install ID",
                  [](auto& t) {
                      // Opened directly with a browse result that carries no install ID: a good
                      // code, but nothing to file it under.
                      t.controller->openPairing(ConnectionTarget::wifi(browseResult("Pad")));
                      t.controller->setPairingCode(std::string(goodCode));
                  },
                  PairingErrors::targetChanged},
             Case{"prompt closed", [](auto& t) { t.controller->cancelPairing(); }, PairingErrors::targetChanged},
             Case{"a cable target",
                  [](auto& t) {
                      t.controller->openPairing(ConnectionTarget::usb("U1"));
                      t.controller->setPairingCode(std::string(goodCode));
                  },
                  PairingErrors::targetChanged},
         }) {
        // The failing-store case switches this off on the fixture's own object, so every round
        // switches it back on.
        secrets->available = true;
        make();
        c.arrange(*this);
        // Read back before confirming, so the comparison holds whatever form the controller keeps
        // typed text in.
        auto typed = controller->pairingCode();
        controller->confirmPairing();
        EXPECT_EQ(controller->pairingError(), c.error) << c.name;
        EXPECT_EQ(controller->pairingCode(), typed) << c.name;
        EXPECT_TRUE(controller->sessions().empty()) << c.name;
        controller.reset();
    }
}

TEST_F(PairingTest, CancelClosesButKeepsTheErrorAndTheNextOpenerClearsIt)
{
    make();
    openWith("short");
    controller->confirmPairing();
    controller->cancelPairing();
    EXPECT_FALSE(controller->pairingTarget());
    EXPECT_EQ(controller->pairingCode(), "");
    EXPECT_EQ(controller->pairingError(), PairingErrors::incompleteCode);
    auto other = ConnectionTarget::wifi(browseResult("Other", "id-2"));
    controller->openPairing(other);
    EXPECT_EQ(controller->pairingTarget(), other);
    EXPECT_FALSE(controller->pairingError());
}

TEST_F(PairingTest, AWrongButWellFormedCodeIsKeptAndTheSessionReportsTheMismatch)
{
    make();
    // Twenty characters of the right form pass the local check, so the code is stored and a
    // session starts. That it is wrong shows up only when the session reports it.
    openWith("ZZZZZZZZZZZZZZZZZZZZ");
    controller->confirmPairing();
    ASSERT_EQ(sessionIDs(), std::vector<std::string>{"wifi:Pad"});
    // Calling the sender's callback by hand plays the receiver's refusal. It reopens the prompt
    // for the same target while the session stays in the list.
    senderOf("wifi:Pad").callbacks.onPairingFailure();
    EXPECT_EQ(controller->pairingTarget(), target);
    EXPECT_EQ(controller->pairingError(), PairingErrors::codeMismatch);
    // Confirming the right code replaces the stored one; the running session keeps its key.
    controller->setPairingCode(std::string(goodCode));
    controller->confirmPairing();
    EXPECT_EQ(WirelessSecurity::load(*secrets, "id-1"), std::string(goodCode));
    EXPECT_EQ(sessionIDs(), std::vector<std::string>{"wifi:Pad"});
}

} // namespace
} // namespace tarn::testing
