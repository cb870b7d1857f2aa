// The translation tables against each other, against the keys the program looks up and against
// the compiled tables the program carries.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/l10n/l10n.h"
#include "controller/sender_controller.h"
#include "unit/l10n/linguist_source.h"
#include "unit/l10n/qt_printing.h"
#include "unit/l10n/source_keys.h"

namespace tarn::test {
namespace {

// Every key the window, the pairing dialog and the language menu show, whether or not the code
// that shows it is built yet.
const std::vector<std::string> interfaceKeys{
    "brand.name", "brand.windowTitle", "跟随系统",
    "让 iPhone 和 iPad 成为 Mac 的屏幕", "全部断开",
    "连接方法 · USB 或 Wi-Fi", "1. 在 iPhone 或 iPad 上安装并打开 Tarn Display 接收端",
    "2. 接数据线，或让两台设备连接同一 Wi-Fi", "3. 授权屏幕录制；窗口即可拖到扩展屏幕",
    "USB 自动配对；直接无线连接时，输入设备设置中的配对码。画面通过本地加密连接传输，接收端需保持前台。",
    "已连接的苹果设备", "尚未发现设备。请在设备上打开 Tarn Display，接上数据线或连接同一 Wi-Fi。",
    "配对／更新配对码", "连接", "WiFi device",
    "显示模式", "扩展屏幕", "实时屏幕", "新增独立桌面：Mac 主屏与设备双屏显示不同内容，可在屏幕间拖动窗口。",
    "实时显示 Mac 主屏：两块屏幕显示相同桌面。",
    "画质", "高清 · 原生分辨率", "均衡 · 75% 分辨率", "流畅 · 50% 分辨率", "保持设备原生像素，优先保证文字清晰。",
    "使用原生分辨率的 75%，减少传输量。", "使用原生分辨率的 50%，降低传输量和延迟。",
    "屏幕排列", "排列屏幕…", "help.arrangeDisplays",
    "login.title", "login.toggle", "login.help", "login.approval", "login.failed", "login.settings",
    "系统授权", "屏幕录制", "辅助功能", "必须授权才能传送桌面；授权后请重新打开程序。",
    "需要触控鼠标时授权；仅作为显示器使用无需授权。", "请求授权", "help.permissionRequest", "打开设置",
    "无线配对", "在 iPhone 或 iPad 的 Tarn Display 设置中查看配对码，并在下方输入。只需配对一次。", "配对码", "取消",
    "配对并连接",
    "connection.deviceCount", "等待连接", "诊断日志", "在访达显示本地诊断日志", "退出",
    "重新连接此设备", "断开",
    "status.extendingTo", "status.mirroringTo", "status.receiving", "status.failed", "status.rotationFailed",
    "status.captureStopped", "status.listenerFailed", "status.screenPermission", "status.accessibility",
    "status.connected", "status.starting", "status.waiting", "status.preparing", "status.retrying",
    "status.sleeping", "status.silent", "status.listenerRestarting",
    // A session status no rule turns into a status key is looked up as itself.
    "已找到设备，请在设备上打开 Tarn Display…",
};

// The texts the controller publishes for the window to look up.
const std::vector<std::string> controllerKeys{
    std::string(searchingStatus), std::string(localNetworkStatus), std::string(discoveryReadyStatus),
    std::string(PairingErrors::incompleteCode), std::string(PairingErrors::notSaved),
    std::string(PairingErrors::targetChanged), std::string(PairingErrors::codeMismatch),
};

// The keys whose text takes an argument; every other text has no placeholder.
const std::set<std::string> keysWithOneArgument{
    "connection.deviceCount", "status.extendingTo", "status.mirroringTo", "status.receiving",
    "status.failed", "status.rotationFailed", "status.captureStopped", "status.listenerFailed",
    "log.noOpener", "browser.fingerprint", "browser.failed",
};

// A dotted key is an identifier such as "brand.name": it has a dot, no space and an ASCII first
// byte. "1. 在 iPhone 或 iPad 上安装并打开 Tarn Display 接收端" also has a dot and starts with ASCII, but its
// spaces rule it out.
bool isDotted(const std::string& key)
{
    // The empty check comes first because front() on an empty string is undefined. The cast
    // matters where char is signed: the first byte of a Chinese character in UTF-8 would be
    // negative there and pass the comparison with 0x80.
    return !key.empty() && key.find(' ') == std::string::npos && key.find('.') != std::string::npos
        && static_cast<unsigned char>(key.front()) < 0x80;
}

class TranslationTables : public ::testing::Test {
protected:
    // GoogleTest calls this once before the suite's first test, so the files are parsed one time
    // and the tests share the result. Both asserts stand before the moves: a failed one returns
    // from the function, and an expected that holds an error has no value to move out.
    static void SetUpTestSuite()
    {
        auto readEnglish = readLinguistSource(TARN_ENGLISH_TABLE);
        auto readChinese = readLinguistSource(TARN_CHINESE_TABLE);
        ASSERT_TRUE(readEnglish) << readEnglish.error();
        ASSERT_TRUE(readChinese) << readChinese.error();
        english = std::move(*readEnglish);
        chinese = std::move(*readChinese);
    }

    // The tests only read the two tables, so they can run in any order. Both stay empty when
    // either file fails to load.
    static inline LinguistSource english;
    static inline LinguistSource chinese;
};

TEST_F(TranslationTables, EnglishTranslatesEveryKeyTheProgramLooksUp)
{
    std::map<std::string, std::string> wanted = keysUnder(TARN_APP_SOURCES);
    // The scan must see the lookups of the language code itself, or it sees nothing.
    ASSERT_TRUE(wanted.count("跟随系统") && wanted.count("brand.name") && wanted.count("brand.windowTitle"));
    // emplace leaves an existing key alone, so a key the scan has found keeps its file and line in
    // the failure message; the broader place names serve the remaining keys.
    for (const auto& key : interfaceKeys) {
        wanted.emplace(key, "the window");
    }
    for (const auto& key : controllerKeys) {
        wanted.emplace(key, "controller/sender_controller.h");
    }
    for (const auto& [key, where] : wanted) {
        EXPECT_TRUE(english.messages.count(key)) << "no English text for \"" << key << "\" (" << where << ")";
    }
}

TEST_F(TranslationTables, ChineseTranslatesEveryDottedKey)
{
    int dotted = 0;
    // The walk starts from the English table because a key that is itself Chinese text may go
    // without a Chinese entry, while a dotted key would show up on screen as a bare identifier.
    for (const auto& [key, message] : english.messages) {
        if (isDotted(key)) {
            ++dotted;
            EXPECT_TRUE(chinese.messages.count(key)) << "no Chinese text for \"" << key << "\"";
        }
    }
    // Without this floor the test would pass with nothing checked if isDotted stopped matching or
    // the table shrank.
    EXPECT_GE(dotted, 25);
    for (const auto& [key, message] : chinese.messages) {
        EXPECT_TRUE(english.messages.count(key)) << "\"" << key << "\" is translated into Chinese only";
    }
}

TEST_F(TranslationTables, EveryEntryIsOneFinishedTextInOneContext)
{
    for (const auto* table : {&english, &chinese}) {
        EXPECT_EQ(table->contexts, std::set<std::string>{"Localizable"});
        // The message dereferences begin(), which is valid only for a set with elements.
        // GoogleTest evaluates the streamed part only on failure, and failure here means the set
        // has one.
        EXPECT_TRUE(table->duplicateKeys.empty()) << *table->duplicateKeys.begin();
        for (const auto& [key, message] : table->messages) {
            EXPECT_TRUE(message.finished) << "\"" << key << "\" is unfinished";
            EXPECT_FALSE(message.translation.empty()) << "\"" << key << "\" has no text";
        }
    }
}

TEST_F(TranslationTables, PlaceholdersAgreeBetweenLanguagesAndWithTheCallers)
{
    for (const auto& [key, message] : english.messages) {
        // The sets must be equal, so "%2" in place of "%1" fails, as does a stray "%1" in a text
        // without an argument. Repeating "%1" in one text is allowed, since a set holds it once.
        const auto expected = keysWithOneArgument.count(key) ? std::set<std::string>{"%1"} : std::set<std::string>{};
        EXPECT_EQ(placeholders(message.translation), expected) << "English \"" << key << "\"";
        // A key without a Chinese entry shows as itself in Chinese.
        const auto found = chinese.messages.find(key);
        // A key that takes an argument cannot rely on the fallback: with no Chinese entry
        // "connection.deviceCount" would stand for itself, have no placeholder and differ from the
        // expected "%1".
        const std::string& chineseText = found == chinese.messages.end() ? key : found->second.translation;
        EXPECT_EQ(placeholders(chineseText), expected) << "Chinese \"" << key << "\"";
    }
}

TEST_F(TranslationTables, TheProductNameIsTheSameInBothLanguagesAndInTheWindowTitle)
{
    for (const auto* table : {&english, &chinese}) {
        // at() throws when the key is missing. operator[] would instead insert an empty message
        // into the table the other tests share.
        EXPECT_EQ(table->messages.at("brand.name").translation, "Tarn Display");
        EXPECT_NE(table->messages.at("brand.windowTitle").translation.find("Tarn Display"), std::string::npos);
    }
}

// The program runs on Linux: no text, in either language, sends the user to another system's
// computer, file browser, settings app or permission panes.
TEST_F(TranslationTables, NoTextNamesAnotherSystemsComputerFileBrowserOrSettings)
{
    // The word boundaries keep "Mac" from matching inside "Machine". The raw string passes \b to
    // the regex, where an ordinary literal would turn it into a backspace.
    const std::regex englishNames(R"(\b(Mac|macOS|Finder|System Settings|System Preferences|Screen Recording)\b)");
    // No word boundaries here: the regex sees UTF-8 bytes, and Chinese text has no spaces between
    // words to mark them.
    const std::regex chineseNames("Mac|访达|系统设置|系统偏好设置|屏幕录制");
    for (const auto& [key, message] : english.messages) {
        EXPECT_FALSE(std::regex_search(message.translation, englishNames)) << "English \"" << key << "\"";
        const auto found = chinese.messages.find(key);
        // The fallback makes the key itself subject to the rule. "让 iPhone 和 iPad 成为 Mac 的屏幕"
        // contains "Mac", so it passes only with a Chinese entry that words it differently.
        const std::string& chineseText = found == chinese.messages.end() ? key : found->second.translation;
        EXPECT_FALSE(std::regex_search(chineseText, chineseNames)) << "Chinese \"" << key << "\": " << chineseText;
    }
}

// The program carries the compiled tables: every text of the sources comes back through the lookup.
TEST_F(TranslationTables, TheCompiledTablesInTheProgramMatchTheirSources)
{
    // The comparison runs from source to program: a text that differs or is absent in the program
    // fails, but an extra entry there goes unnoticed.
    for (const auto& [table, code] : {std::pair{&english, "en"}, std::pair{&chinese, "zh-Hans"}}) {
        for (const auto& [key, message] : table->messages) {
            EXPECT_EQ(app::L10n::text(key, code), QString::fromStdString(message.translation)) << code << " " << key;
        }
    }
}

struct ScanCase {
    // Becomes the last part of the test's name, so it must be unique and made of ASCII letters and
    // digits.
    const char* name;
    const char* source;
    std::set<std::string> keys;
};

class SourceKeyScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SourceKeyScan, FindsTheKeysWrittenAsTheHeaderAsks)
{
    // Only the keys are compared, not their line numbers. Equality catches a literal taken by
    // mistake as well as a key missed.
    std::set<std::string> found;
    for (const auto& [key, line] : keysInSource(GetParam().source)) {
        found.insert(key);
    }
    EXPECT_EQ(found, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceKeyScan,
    ::testing::Values(
        ScanCase{"Calls", R"(label->setText(L10n::text("连接")); L10n::format( "connection.deviceCount", n);)",
                 {"连接", "connection.deviceCount"}},
        ScanCase{"CallOverTwoLines", "auto a = L10n::text(\n        \"login.title\");", {"login.title"}},
        ScanCase{"EscapesDecoded", R"(L10n::text("排列屏幕\u2026"); L10n::text("a \"b\""))", {"排列屏幕…", "a \"b\""}},
        ScanCase{"OtherLiteralsIgnored", R"(QString x = "不是键"; text("not.this"); L10n::text(key);)", {}},
        ScanCase{"MarkedBlock",
                 "const char* a = \"outside\";\n"
                 "    // l10n-keys: begin\n"
                 "    constexpr std::array keys{\"status.connected\",\n \"status.waiting\"};\n"
                 "    // l10n-keys: end\n"
                 "const char* b = \"after\";\n",
                 {"status.connected", "status.waiting"}},
        ScanCase{"MarkerOnlyAsAWholeLine", "int x; // l10n-keys: begin\nconst char* a = \"not.a.key\";\n", {}}),
    [](const ::testing::TestParamInfo<ScanCase>& scan) { return std::string(scan.param.name); });

} // namespace
} // namespace tarn::test
