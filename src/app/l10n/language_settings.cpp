/*
 * Holds the chosen language in memory, starting from the stored value, and writes each new choice
 * back through setSelection.
 */
#include "app/l10n/language_settings.h"

#include <utility>

#include "app/l10n/l10n.h"

namespace tarn::app {

namespace {
constexpr std::string_view selectionKey = "interfaceLanguage";
} // namespace

// `current` reads this->preferences because the parameter is already moved from; this relies on
// `preferences` being declared before `current`.
LanguageSettings::LanguageSettings(std::shared_ptr<PreferencesStore> preferences, QObject* parent)
    : QObject(parent)
    , preferences(std::move(preferences))
    , current(interfaceLanguageFromStored(this->preferences->text(selectionKey)))
{
}

LanguageSettings& LanguageSettings::shared()
{
    // Never destroyed: windows may still hold it while the application object goes away.
    static auto* instance = new LanguageSettings(L10n::preferences());
    return *instance;
}

void LanguageSettings::setSelection(InterfaceLanguage selection)
{
    current = selection;
    emit selectionChanged(selection);
    preferences->setText(selectionKey, rawValue(selection));
    emit interfaceLanguageDidChange();
}

} // namespace tarn::app
