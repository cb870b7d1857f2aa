// The program's secret store against a real Secret Service: a private D-Bus session bus and
// gnome-keyring, both started here in a temporary home and stopped by their PIDs. The store is
// driven through secret_probe, a process of its own, because GLib keeps one session connection
// per process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
namespace fs = std::filesystem;

constexpr const char* service = "org.tarndisplay.TarnDisplay.wireless";
constexpr const char* codeA = "ABCDEFGHJKLMNPQRSTUV";
constexpr const char* codeB = "23456789ABCDEFGHJKLM";
constexpr const char* codeC = "WXYZ2345WXYZ6789WXYZ";

bool processGone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// A child that is stopped with SIGTERM and waited for; the PID is checked gone afterwards.
void stop(ChildProcess& child)
{
    const pid_t pid = child.processId();
    child.signal(SIGTERM);
    EXPECT_TRUE(child.waitForExit(10s).has_value() || processGone(pid));
    EXPECT_TRUE(processGone(pid)) << "process " << pid << " is still there";
}

// The private bus as the session bus of this process and the programs it starts; checked gone
// once stopped.
class SessionBus {
public:
    explicit SessionBus(const fs::path& folder) : bus(folder, DBUS_DAEMON_PATH) { bus.exportAddress(); }
    ~SessionBus()
    {
        const pid_t pid = bus.processId();
        EXPECT_TRUE(bus.stop());
        EXPECT_TRUE(processGone(pid)) << "process " << pid << " is still there";
    }

    const std::string& address() const { return bus.address(); }

private:
    test::PrivateBus bus;
};

// gnome-keyring's Secret Service on the bus of the environment, its login keyring unlocked with
// the password in `passwordFile` (made on the first start).
class Keyring {
public:
    explicit Keyring(const fs::path& passwordFile)
        : daemon(GNOME_KEYRING_DAEMON_PATH, {"--foreground", "--unlock", "--components=secrets"},
                 {.inputFile = passwordFile})
    {
        ChildProcess wait(GDBUS_PATH, {"wait", "--session", "--timeout", "10", "org.freedesktop.secrets"});
        ready = wait.waitForExit(15s) == 0;
    }
    ~Keyring() { stop(daemon); }

    bool ready = false;

private:
    ChildProcess daemon;
};

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* sub : {"data", "state", "config", "cache", "run"}) {
            fs::create_directories(home / sub);
        }
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(home / "password") << "test";
    }

    test::TempFolder temp{"tarn-secret"};
    const fs::path home = temp.path();
    test::ScopedEnvironment homeVariable{"HOME", home.string()};
    test::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    test::ScopedEnvironment stateHome{"XDG_STATE_HOME", (home / "state").string()};
    test::ScopedEnvironment configHome{"XDG_CONFIG_HOME", (home / "config").string()};
    test::ScopedEnvironment cacheHome{"XDG_CACHE_HOME", (home / "cache").string()};
    test::ScopedEnvironment runtimeDir{"XDG_RUNTIME_DIR", (home / "run").string()};
    test::ScopedEnvironment noBus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    test::ScopedEnvironment noDisplay{"DISPLAY", std::nullopt}; // nothing may autolaunch a bus through X11

    fs::path codesFile() const { return home / "data" / "TarnDisplay" / "wireless-codes.json"; }

    // The probe's lines: its log lines and its answer.
    std::vector<std::string> probe(const std::vector<std::string>& arguments)
    {
        ChildProcess child(SECRET_PROBE_PATH, arguments);
        child.waitForPrefix(arguments.front() == "store" ? "stored: " : "loaded: ", 20s);
        EXPECT_EQ(child.waitForExit(10s), 0) << child.transcript();
        return child.lines();
    }
    std::string store(const std::string& id, const std::string& code) { return answer(probe({"store", id, code})); }
    std::string load(const std::string& id) { return answer(probe({"load", id})); }

    static std::string answer(const std::vector<std::string>& lines)
    {
        for (const auto& line : lines) {
            if (line.starts_with("stored: ") || line.starts_with("loaded: ")) {
                return line;
            }
        }
        return "no answer";
    }
    static bool logged(const std::vector<std::string>& lines, const std::string& message)
    {
        for (const auto& line : lines) {
            if (line.ends_with("] " + message)) {
                return true;
            }
        }
        return false;
    }

    // What the keyring holds for `id`, asked with secret-tool: the secrets of every matching item.
    std::vector<std::string> keyringItems(const std::string& id)
    {
        ChildProcess tool("/bin/sh", {"-c", "\"$0\" search --all --unlock service \"$1\" account \"$2\" 2>&1 | grep '^secret = '",
                                      SECRET_TOOL_PATH, service, id});
        tool.waitForExit(10s);
        tool.waitForLine([](const std::string&) { return false; }, 500ms); // the rest of the output
        std::vector<std::string> secrets;
        for (const auto& line : tool.lines()) {
            secrets.push_back(line.substr(std::string("secret = ").size()));
        }
        return secrets;
    }

    bool lockKeyring()
    {
        ChildProcess send(DBUS_SEND_PATH, {"--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                           "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                           "array:objpath:/org/freedesktop/secrets/collection/login"});
        return send.waitForExit(10s) == 0;
    }
};

TEST_F(SecretServiceTest, TheUnlockedKeyringStoresLoadsAndReplacesCodes)
{
    SessionBus bus(home / "run");
    ASSERT_FALSE(bus.address().empty());
    Keyring keyring(home / "password");
    ASSERT_TRUE(keyring.ready);

    const auto stored = probe({"store", "install-9", "abcd-efgh-jklm-npqr-stuv"});
    EXPECT_EQ(answer(stored), "stored: yes");
    EXPECT_TRUE(logged(stored, "wireless pairing codes are kept in the Secret Service"));
    EXPECT_EQ(keyringItems("install-9"), (std::vector<std::string>{codeA}));
    EXPECT_EQ(load("install-9"), std::string("loaded: ") + codeA);
    EXPECT_EQ(load("install-10"), "loaded: none");

    EXPECT_EQ(store("install-9", codeB), "stored: yes");
    EXPECT_EQ(keyringItems("install-9"), (std::vector<std::string>{codeB}));
    EXPECT_EQ(load("install-9"), std::string("loaded: ") + codeB);
    EXPECT_FALSE(fs::exists(codesFile()));
    for (const auto& line : stored) {
        EXPECT_EQ(line.find(codeA), std::string::npos) << "a code reached the log: " << line;
    }
}

TEST_F(SecretServiceTest, ALockedKeyringSendsCodesToTheFileWithoutHidingThemLater)
{
    SessionBus bus(home / "run");
    ASSERT_FALSE(bus.address().empty());
    auto keyring = std::make_unique<Keyring>(home / "password");
    ASSERT_TRUE(keyring->ready);
    ASSERT_EQ(store("pad", codeA), "stored: yes");

    ASSERT_TRUE(lockKeyring());
    EXPECT_EQ(load("pad"), "loaded: none"); // the keyring's code is out of reach while locked
    const auto stored = probe({"store", "pad", codeB});
    EXPECT_EQ(answer(stored), "stored: yes");
    EXPECT_TRUE(logged(stored, "wireless pairing codes are kept in " + codesFile().string()));
    ASSERT_TRUE(fs::exists(codesFile()));
    EXPECT_EQ(fs::status(codesFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(load("pad"), std::string("loaded: ") + codeB);

    // Logging in again unlocks the keyring, which still holds the older code.
    keyring.reset();
    keyring = std::make_unique<Keyring>(home / "password");
    ASSERT_TRUE(keyring->ready);
    EXPECT_EQ(keyringItems("pad"), (std::vector<std::string>{codeA}));
    EXPECT_EQ(load("pad"), std::string("loaded: ") + codeB);

    // The next code goes to the keyring and the file forgets the older one.
    EXPECT_EQ(store("pad", codeC), "stored: yes");
    EXPECT_EQ(keyringItems("pad"), (std::vector<std::string>{codeC}));
    EXPECT_EQ(load("pad"), std::string("loaded: ") + codeC);
    std::ifstream file(codesFile());
    const std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents.find("pad"), std::string::npos) << contents;
}

TEST_F(SecretServiceTest, WithoutASecretServiceCodesAreKeptInTheFile)
{
    struct Case {
        const char* name;
        bool bus;
    };
    for (const Case c : {Case{"no session bus", false}, Case{"a bus without a Secret Service", true}}) {
        SCOPED_TRACE(c.name);
        std::optional<SessionBus> bus;
        if (c.bus) {
            bus.emplace(home / "run");
            ASSERT_FALSE(bus->address().empty());
        }
        const std::string id = std::string("receiver ") + c.name;
        const auto stored = probe({"store", id, codeA});
        EXPECT_EQ(answer(stored), "stored: yes");
        EXPECT_TRUE(logged(stored, "wireless pairing codes are kept in " + codesFile().string()));
        EXPECT_EQ(load(id), std::string("loaded: ") + codeA);
        EXPECT_EQ(fs::status(codesFile().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

} // namespace
} // namespace tarn
