#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QLocale>
#include <QString>
#include <QStringList>

#include "app/l10n/interface_language.h"
#include "platform/preferences_store.h"

// Every text the interface shows is looked up here by a key. Most keys are the Chinese text
// itself, so a key missing from a table still shows as readable Chinese; the others are dotted
// identifiers ("status.connected") that both tables translate. The tables are the Qt Linguist
// sources under app/l10n/translations/ (context "Localizable", the key as source, placeholders
// %1), compiled into the program.
//
// Keys are written as string literals at the call, `L10n::text("连接")` or
// `L10n::format("connection.deviceCount", n)`, so that a test can find every key in the sources
// and check the tables against them. Keys kept in a table of their own are marked instead: every
// string literal between a line holding the comment `// l10n-keys: begin` and one holding
// `// l10n-keys: end` is a key.
namespace tarn::app::L10n {

// Where the stored choice ("interfaceLanguage") and the desktop's preferred languages come from.
// The program calls this once at start, before any window exists; tests pass fakes. Until then,
// and for a null argument, a FilePreferencesStore at its default place and
// QLocale::system().uiLanguages() are used. Safe on any thread.
void configure(std::shared_ptr<PreferencesStore> preferences, std::function<QStringList()> preferredLanguages);

// The store configure() set (or the default one); LanguageSettings::shared() keeps its choice there.
std::shared_ptr<PreferencesStore> preferences();

// "en" or "zh-Hans". Following the system takes the first preferred language that is some
// Chinese ("zh…", any script or region) or some English ("en…"), in any letter case; else English.
std::string languageCode(InterfaceLanguage selection, const QStringList& preferred);

// The code of the stored choice and the preferred languages as they are now; nothing is cached.
std::string currentLanguageCode();

// The text of `key` in the language `code` (by default the current one). A language without a
// table, or a key its table lacks, shows the key itself. Safe on any thread.
QString text(std::string_view key, std::optional<std::string> code = std::nullopt);

// The text of `key` with its %1 filled in: a number in the digits and separators of the current
// language's locale, or a text as it is.
QString format(std::string_view key, int value);
QString format(std::string_view key, const QString& value);

// The locale of currentLanguageCode(), for numbers and dates the interface shows.
QLocale locale();

} // namespace tarn::app::L10n
