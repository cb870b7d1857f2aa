// secret_probe: stores or loads one pairing code through the program's real secret store, as
// tarn-send does, so that tests can run it under the D-Bus session and environment they set up.
//   secret_probe store INSTALL_ID CODE   prints "stored: yes" or "stored: no"
//   secret_probe load INSTALL_ID         prints "loaded: CODE" or "loaded: none"
#include <cstdio>
#include <string>
#include <string_view>

#include "diagnostics/log.h"
#include "platform/linux/secret/linux_secret_store.h"
#include "transport/wireless_security.h"

namespace {

void printLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tarn;
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (!((command == "store" && argc == 4) || (command == "load" && argc == 3))) {
        std::fputs("usage: secret_probe store INSTALL_ID CODE | load INSTALL_ID\n", stderr);
        return 64;
    }
    auto store = makeLinuxSecretStore();
    if (!store) {
        printLine("no store: " + store.error());
        return 1;
    }
    if (command == "store") {
        printLine(WirelessSecurity::store(**store, argv[3], argv[2]) ? "stored: yes" : "stored: no");
    } else {
        auto code = WirelessSecurity::load(**store, argv[2]);
        printLine("loaded: " + (code ? *code : std::string("none")));
    }
    Log::drain();
    return 0;
}
