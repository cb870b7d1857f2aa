// The lookup rules: which language a choice and the desktop's languages give, what a key shows in
// it, and how arguments are filled in.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/l10n/brand.h"
#include "app/l10n/l10n.h"
#include "fakes/fake_preferences_store.h"
#include "unit/l10n/qt_printing.h"

namespace tarn::test {
namespace {

using app::InterfaceLanguage;
namespace L10n = app::L10n;

// L10n configured with a store and desktop languages the test sets.
class Lookup : public ::testing::Test {
protected:
    // L10n's configuration is global. The lambda captures the fixture and reads preferred at each
    // call, so a test can assign new languages without configuring again.
    void SetUp() override
    {
        L10n::configure(store, [this] { return preferred; });
    }
    // Must run before the fixture is destroyed, because the configured lambda still points at it.
    void TearDown() override { L10n::configure(nullptr, nullptr); }

    // An empty optional removes the entry, which differs from storing an empty or unknown string.
    void choose(std::optional<std::string> stored)
    {
        if (stored) {
            store->values["interfaceLanguage"] = *stored;
        } else {
            store->values.erase("interfaceLanguage");
        }
    }

    // Shared with L10n, so an edit to its values shows in the next lookup.
    std::shared_ptr<FakePreferencesStore> store = std::make_shared<FakePreferencesStore>();
    QStringList preferred;
};

// One row for the pure rule: what is selected, the desktop's languages in order of preference, and
// the code that results.
struct CodeCase {
    InterfaceLanguage selection;
    QStringList preferred;
    std::string code;
};

// The first desktop language that is Chinese or English decides, whatever its letter case,
// separator or region, so even zh-TW gives zh-Hans. Others are skipped: "eu" is not mistaken for
// English, and a list with no match, or an empty one, gives en. An explicit choice ignores the
// desktop.
TEST(LanguageCode, FollowsTheChoiceOrTheFirstChineseOrEnglishDesktopLanguage)
{
    const CodeCase cases[] = {
        {InterfaceLanguage::system, {"fr", "zh-TW"}, "zh-Hans"},
        {InterfaceLanguage::system, {"zh-Hant-TW"}, "zh-Hans"},
        {InterfaceLanguage::system, {"ZH_cn"}, "zh-Hans"},
        {InterfaceLanguage::system, {"en", "zh"}, "en"},
        {InterfaceLanguage::system, {"EN-GB", "zh-Hans"}, "en"},
        {InterfaceLanguage::system, {"eu", "zh-CN"}, "zh-Hans"},
        {InterfaceLanguage::system, {"fr", "de"}, "en"},
        {InterfaceLanguage::system, {}, "en"},
        {InterfaceLanguage::english, {"zh-CN"}, "en"},
        {InterfaceLanguage::simplifiedChinese, {"en-US"}, "zh-Hans"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(L10n::languageCode(each.selection, each.preferred), each.code) << each.preferred.join(',').toStdString();
    }
}

// Selection is what the stored text parses to; code is the language L10n then uses with those
// desktop languages.
struct StoredCase {
    std::optional<std::string> stored;
    QStringList preferred;
    InterfaceLanguage selection;
    std::string code;
};

// An unrecognised spelling reads as system. Those rows set the desktop to the opposite language,
// so a lenient match would show: "EN" beside zh-CN must give zh-Hans, where a match ignoring case
// would give en.
TEST_F(Lookup, TheStoredChoiceCountsOnlyWhenSpelledExactly)
{
    const StoredCase cases[] = {
        {"en", {"zh-CN"}, InterfaceLanguage::english, "en"},
        {"zh-Hans", {"en-US"}, InterfaceLanguage::simplifiedChinese, "zh-Hans"},
        {"system", {"zh-CN"}, InterfaceLanguage::system, "zh-Hans"},
        {std::nullopt, {"zh-CN"}, InterfaceLanguage::system, "zh-Hans"},
        {"ZH-hans", {"en-US"}, InterfaceLanguage::system, "en"},
        {"zh-hans", {"en-US"}, InterfaceLanguage::system, "en"},
        {"EN", {"zh-CN"}, InterfaceLanguage::system, "zh-Hans"},
        {" en", {"zh-CN"}, InterfaceLanguage::system, "zh-Hans"},
        {"zh", {"en-US"}, InterfaceLanguage::system, "en"},
    };
    for (const auto& each : cases) {
        choose(each.stored);
        preferred = each.preferred;
        EXPECT_EQ(app::interfaceLanguageFromStored(each.stored), each.selection) << each.stored.value_or("(none)");
        EXPECT_EQ(L10n::currentLanguageCode(), each.code) << each.stored.value_or("(none)");
    }
    // A value of another type than text is no choice.
    store->values["interfaceLanguage"] = std::int64_t{1};
    // The last row left preferred at en-US, so falling back to system gives en.
    EXPECT_EQ(L10n::currentLanguageCode(), "en");
}

struct TextCase {
    std::string key;
    std::string code;
    QString text;
};

// The language is passed in each row, so the stored choice plays no part. A missing text falls
// back to the key itself and not to another language: 连接 in fr stays 连接 and does not become
// Connect.
TEST_F(Lookup, AKeyShowsItsTextOrItselfWhenNoTableHasIt)
{
    const TextCase cases[] = {
        {"brand.name", "en", "Tarn Display"},
        {"brand.name", "zh-Hans", "Tarn Display"},
        {"status.connected", "en", "Connected"},
        {"status.connected", "zh-Hans", "已连接"},
        {"连接", "en", "Connect"},
        // Most Chinese keys are their own Chinese text.
        {"连接", "zh-Hans", "连接"},
        // Texts that would name another system's file browser read as Linux in both languages.
        {"在访达显示本地诊断日志", "zh-Hans", "在文件管理器中显示本地诊断日志"},
        {"在访达显示本地诊断日志", "en", "Show the local diagnostic log in the file manager"},
        {"没有这个键", "en", "没有这个键"},
        {"no.such.key", "zh-Hans", "no.such.key"},
        // A language without a table shows keys.
        {"连接", "fr", "连接"},
        {"status.connected", "", "status.connected"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(L10n::text(each.key, each.code), each.text) << each.key << " in " << each.code;
    }
}

// The detail text quotes the button's label, so rewording the label in either language means
// changing the detail as well. The curly quotes are part of the match.
TEST_F(Lookup, TheMissingFocusReaderTextNamesTheRequestButtonAsItReads)
{
    for (const char* code : {"en", "zh-Hans"}) {
        const QString button = L10n::text("请求授权", code);
        const QString detail = L10n::text("permissions.focusMissing", code);
        EXPECT_TRUE(detail.contains(QString::fromUtf8("“") + button + QString::fromUtf8("”")))
            << code << ": " << detail.toStdString();
    }
}

// Nothing is configured again between the steps, so a language cached by an earlier lookup would
// fail the next check.
TEST_F(Lookup, EveryLookupReadsTheChoiceAndTheDesktopAfresh)
{
    choose("zh-Hans");
    EXPECT_EQ(L10n::text("status.connected"), "已连接");
    EXPECT_EQ(L10n::locale().language(), QLocale::Chinese);
    choose("en");
    EXPECT_EQ(L10n::text("status.connected"), "Connected");
    EXPECT_EQ(L10n::locale().language(), QLocale::English);
    choose("system");
    preferred = {"zh-TW"};
    EXPECT_EQ(L10n::text("断开"), "断开");
    EXPECT_EQ(app::menuName(InterfaceLanguage::system), "跟随系统");
    // Only the desktop changes here; the stored choice is still system. German is skipped and
    // en-AU selects English.
    preferred = {"de", "en-AU"};
    EXPECT_EQ(L10n::text("断开"), "Disconnect");
    EXPECT_EQ(app::menuName(InterfaceLanguage::system), "Follow System");
}

// The text is the argument filled in; the number rows leave it empty because their argument is an
// integer.
struct FormatCase {
    std::string stored;
    QString text;
    QString expected;
};

TEST_F(Lookup, FormatFillsNumbersInTheLanguagesLocaleAndTextsAsTheyAre)
{
    const FormatCase numbers[] = {
        {"en", {}, "Connected devices: 2"},
        {"zh-Hans", {}, "已连接 2 台设备"},
    };
    for (const auto& each : numbers) {
        choose(each.stored);
        EXPECT_EQ(L10n::format("connection.deviceCount", 2), each.expected);
        // Builds the second expectation from the first by swapping its only "2" for the grouped
        // number, giving "Connected devices: 12,345". A template with another 2 in it would break
        // this. The copy is needed because replace changes the string in place.
        EXPECT_EQ(L10n::format("connection.deviceCount", 12345), QString(each.expected).replace("2", "12,345"));
    }
    const FormatCase texts[] = {
        {"en", "iPad (2048×1536)", "Extending to iPad (2048×1536)"},
        {"zh-Hans", "iPad (2048×1536)", "正在扩展到 iPad (2048×1536)"},
        // What the argument holds is never read as a placeholder.
        {"en", "disk 100%1 full", "Extending to disk 100%1 full"},
    };
    for (const auto& each : texts) {
        choose(each.stored);
        // Substituting again over the finished text would find the %1 that came in with the disk's
        // name.
        EXPECT_EQ(L10n::format("status.extendingTo", each.text), each.expected);
    }
}

// Each language is listed under its own name, so users can find theirs whatever the interface
// shows. Only the entry for following the system is translated.
TEST_F(Lookup, TheLanguageNamesAreFixedAndTheWindowTitleHoldsTheProductName)
{
    for (const char* stored : {"en", "zh-Hans"}) {
        choose(stored);
        EXPECT_EQ(app::menuName(InterfaceLanguage::english), "English");
        EXPECT_EQ(app::menuName(InterfaceLanguage::simplifiedChinese), "简体中文");
        EXPECT_EQ(app::Brand::name(), "Tarn Display");
        EXPECT_TRUE(app::Brand::windowTitle().contains(app::Brand::name())) << stored;
    }
    choose("en");
    // Kept as a copy, because the title is looked up again after the choice changes.
    const QString englishTitle = app::Brand::windowTitle();
    choose("zh-Hans");
    EXPECT_NE(app::Brand::windowTitle(), englishTitle);
}

// Saved preferences hold these strings, and one that no longer parses reads as system, so renaming
// a form would lose the user's choice. The round trip ties rawValue to
// interfaceLanguageFromStored, and the final comparison fixes the menu's order.
TEST(InterfaceLanguages, ListTheMenuInOrderWithTheirStoredForms)
{
    std::vector<std::string> stored;
    for (InterfaceLanguage language : app::allInterfaceLanguages()) {
        stored.emplace_back(app::rawValue(language));
        EXPECT_EQ(app::interfaceLanguageFromStored(stored.back()), language);
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"system", "en", "zh-Hans"}));
}

} // namespace
} // namespace tarn::test
