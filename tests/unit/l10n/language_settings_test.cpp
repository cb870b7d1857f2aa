// The stored choice of language, its notices and the language menu bound to it.
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

#include "app/l10n/l10n.h"
#include "app/l10n/language_picker.h"
#include "app/l10n/language_settings.h"
#include "fakes/fake_preferences_store.h"
#include "unit/l10n/qt_printing.h"

namespace tarn::test {
namespace {

using app::InterfaceLanguage;
using app::LanguagePicker;
using app::LanguageSettings;
namespace L10n = app::L10n;

// GoogleTest builds a new fixture for each test, so each one gets its own store and preferred
// list, while the QApplication is made once and shared.
class Language : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Widgets need a QApplication and a process may hold only one, so an instance that already
        // exists is reused.
        if (QApplication::instance() == nullptr) {
            // Qt reads the platform name while QApplication is constructed, so it has to be set
            // before that. A value already in the environment wins, which lets a developer run the
            // tests on a real display.
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
            }
            // QApplication keeps a reference to argc and the argv pointer for its whole life, so
            // these are static rather than locals that end with this function.
            static int argc = 1;
            static char name[] = "language_settings_test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    void SetUp() override
    {
        store->values["interfaceLanguage"] = std::string("en");
        // The lambda reads the field when it is called, so a lookup sees its value of that moment.
        // It captures the fixture, which is why TearDown has to take it away again.
        L10n::configure(store, [this] { return preferred; });
    }
    // Drops the lambda that points into this fixture before the fixture is destroyed.
    void TearDown() override { L10n::configure(nullptr, nullptr); }

    std::optional<std::string> stored() const { return store->text("interfaceLanguage"); }

    std::shared_ptr<FakePreferencesStore> store = std::make_shared<FakePreferencesStore>();
    // A Chinese desktop with English stored makes following the system and the stored choice give
    // different texts.
    QStringList preferred{"zh-CN"};
};

QStringList itemTexts(const QComboBox& combo)
{
    QStringList texts;
    for (int index = 0; index < combo.count(); ++index) {
        texts << combo.itemText(index);
    }
    return texts;
}

TEST_F(Language, StartsFromTheStoredChoice)
{
    // "zh-hans" differs from a known value only in case and still falls back to system: stored
    // values match exactly.
    const std::pair<std::string, InterfaceLanguage> cases[] = {
        {"en", InterfaceLanguage::english},
        {"zh-Hans", InterfaceLanguage::simplifiedChinese},
        {"zh-hans", InterfaceLanguage::system},
        {"system", InterfaceLanguage::system},
    };
    for (const auto& [value, selection] : cases) {
        store->values["interfaceLanguage"] = value;
        EXPECT_EQ(LanguageSettings(store).selection(), selection) << value;
    }
}

// Observers see the new choice first; the notice comes after it is stored, so a window that
// re-renders on the notice reads the new language. Choosing the same language again repeats all.
TEST_F(Language, EveryChoicePublishesStoresAndThenAnnounces)
{
    LanguageSettings language(store);
    std::vector<std::string> events;
    // The handler reads the store while the signal is being delivered, so each event records what
    // was stored at that moment.
    QObject::connect(&language, &LanguageSettings::selectionChanged, [&](InterfaceLanguage selection) {
        events.push_back("selection " + std::string(app::rawValue(selection)) + ", stored " + stored().value_or("-"));
    });
    QObject::connect(&language, &LanguageSettings::interfaceLanguageDidChange, [&] {
        // The text is looked up inside the handler, as a window would do. After the switch to
        // system it stays Chinese because the preferred list holds zh-CN.
        events.push_back("notice, stored " + stored().value_or("-") + ", text " + L10n::text("断开").toStdString());
    });
    // Only the writes of the three choices below are to be counted.
    store->writes.clear();

    language.setSelection(InterfaceLanguage::simplifiedChinese);
    language.setSelection(InterfaceLanguage::simplifiedChinese);
    language.setSelection(InterfaceLanguage::system);

    EXPECT_EQ(events, (std::vector<std::string>{
                          "selection zh-Hans, stored en",
                          "notice, stored zh-Hans, text 断开",
                          "selection zh-Hans, stored zh-Hans",
                          "notice, stored zh-Hans, text 断开",
                          "selection system, stored zh-Hans",
                          "notice, stored system, text 断开",
                      }));
    EXPECT_EQ(store->writes.size(), 3u);
    EXPECT_EQ(language.selection(), InterfaceLanguage::system);
}

TEST_F(Language, TheSharedInstanceKeepsItsChoiceWhereL10nReadsIt)
{
    // No store is passed here, so the English start and the later write show that the shared
    // instance works on the one SetUp gave to L10n.
    LanguageSettings& shared = LanguageSettings::shared();
    EXPECT_EQ(&shared, &LanguageSettings::shared());
    EXPECT_EQ(shared.selection(), InterfaceLanguage::english);
    shared.setSelection(InterfaceLanguage::simplifiedChinese);
    EXPECT_EQ(stored(), "zh-Hans");
    EXPECT_EQ(L10n::currentLanguageCode(), "zh-Hans");
}

TEST_F(Language, ThePickerListsTheLanguagesUnderItsFixedLabel)
{
    LanguageSettings language(store);
    LanguagePicker picker(language);
    auto* combo = picker.findChild<QComboBox*>("interface-language");
    ASSERT_EQ(combo, picker.comboBox());
    EXPECT_EQ(itemTexts(*combo), (QStringList{"Follow System", "English", "简体中文"}));
    // Index 1 is English, the value SetUp stored.
    EXPECT_EQ(combo->currentIndex(), 1);
    auto* label = picker.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "语言 / Language");
}

// One step in the menu: the index picked, the value it stores and the title that the first item
// then shows.
struct PickCase {
    int index;
    std::string stored;
    QString systemTitle;
};

TEST_F(Language, PickingALanguageStoresItAndRetitlesTheMenu)
{
    LanguageSettings language(store);
    LanguagePicker picker(language);
    // The desktop prefers Chinese, so following it shows Chinese too.
    const PickCase cases[] = {
        {2, "zh-Hans", "跟随系统"},
        {1, "en", "Follow System"},
        {0, "system", "跟随系统"},
        {1, "en", "Follow System"},
    };
    // The steps build on each other. A combo box signals only a changed index, so each step
    // differs from the one before: 1 at the start, then 2, 1, 0, 1.
    for (const auto& each : cases) {
        picker.comboBox()->setCurrentIndex(each.index);
        EXPECT_EQ(stored(), each.stored);
        // The index is used directly, so the menu order and the order of allInterfaceLanguages
        // have to stay the same.
        EXPECT_EQ(language.selection(), app::allInterfaceLanguages()[std::size_t(each.index)]);
        EXPECT_EQ(picker.comboBox()->itemText(0), each.systemTitle) << each.stored;
    }
}

// Two windows share one LanguageSettings: a choice in one moves the other's menu without a
// second write.
TEST_F(Language, AChoiceMadeElsewhereMovesEveryPicker)
{
    LanguageSettings language(store);
    LanguagePicker first(language);
    LanguagePicker second(language);
    store->writes.clear();

    first.comboBox()->setCurrentIndex(2);
    EXPECT_EQ(second.comboBox()->currentIndex(), 2);
    EXPECT_EQ(second.comboBox()->itemText(0), "跟随系统");
    language.setSelection(InterfaceLanguage::english);
    EXPECT_EQ(first.comboBox()->currentIndex(), 1);
    EXPECT_EQ(second.comboBox()->currentIndex(), 1);
    EXPECT_EQ(first.comboBox()->itemText(0), "Follow System");
    // One write for the pick and one for setSelection. A picker that stored the index it was moved
    // to would raise the count.
    EXPECT_EQ(store->writes.size(), 2u);
}

} // namespace
} // namespace tarn::test
