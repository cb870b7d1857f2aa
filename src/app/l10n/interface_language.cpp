/*
 * Converts a language choice to its stored text and back, and to its menu title. The two
 * conversions must stay inverse, or a saved choice would read back as another.
 */
#include "app/l10n/interface_language.h"

#include "app/l10n/l10n.h"

namespace tarn::app {

std::string_view rawValue(InterfaceLanguage language)
{
    switch (language) {
    case InterfaceLanguage::english:
        return "en";
    case InterfaceLanguage::simplifiedChinese:
        return "zh-Hans";
    case InterfaceLanguage::system:
        break;
    }
    return "system";
}

InterfaceLanguage interfaceLanguageFromStored(const std::optional<std::string>& stored)
{
    // An empty optional equals no text, so a missing value falls through to system, as do "EN" and
    // "en-US".
    if (stored == "en") {
        return InterfaceLanguage::english;
    }
    if (stored == "zh-Hans") {
        return InterfaceLanguage::simplifiedChinese;
    }
    return InterfaceLanguage::system;
}

QString menuName(InterfaceLanguage language)
{
    switch (language) {
    case InterfaceLanguage::english:
        return QStringLiteral("English");
    case InterfaceLanguage::simplifiedChinese:
        return QStringLiteral("简体中文");
    case InterfaceLanguage::system:
        break;
    }
    return L10n::text("跟随系统");
}

const std::array<InterfaceLanguage, 3>& allInterfaceLanguages()
{
    // Static storage keeps the returned reference valid after the call.
    static constexpr std::array<InterfaceLanguage, 3> all{
        InterfaceLanguage::system, InterfaceLanguage::english, InterfaceLanguage::simplifiedChinese};
    return all;
}

} // namespace tarn::app
