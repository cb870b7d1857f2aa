#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

namespace tarn::app {

// The languages the interface can be shown in, in the order of the language menu.
enum class InterfaceLanguage { system, english, simplifiedChinese };

// The stored form of a choice: "system", "en" or "zh-Hans".
std::string_view rawValue(InterfaceLanguage language);

// Reads a stored choice: exactly "en" or "zh-Hans" name a language; anything else, a missing value
// included, means following the desktop.
InterfaceLanguage interfaceLanguageFromStored(const std::optional<std::string>& stored);

// The title of the choice in the language menu. Only "follow the system" is translated; the two
// languages are always named in their own language.
QString menuName(InterfaceLanguage language);

const std::array<InterfaceLanguage, 3>& allInterfaceLanguages();

} // namespace tarn::app
