#pragma once

#include <memory>

#include <QObject>

#include "app/l10n/interface_language.h"
#include "platform/preferences_store.h"

namespace tarn::app {

// The user's choice of interface language, kept in the preferences under "interfaceLanguage".
// Lives on the main thread; its signals are emitted synchronously from setSelection.
class LanguageSettings : public QObject {
    Q_OBJECT
public:
    // Starts from the choice stored in `preferences`, which must not be null.
    explicit LanguageSettings(std::shared_ptr<PreferencesStore> preferences, QObject* parent = nullptr);

    // The one instance the program's windows share, created on first use with the preferences
    // L10n was configured with. It lives for the process.
    static LanguageSettings& shared();

    InterfaceLanguage selection() const { return current; }

    // Publishes the choice (selectionChanged), stores it, then announces interfaceLanguageDidChange.
    // Every call does all three, also when the choice is the one already made.
    void setSelection(InterfaceLanguage selection);

signals:
    void selectionChanged(tarn::app::InterfaceLanguage selection);
    // Texts now read in the new language: every window re-renders and re-titles itself.
    void interfaceLanguageDidChange();

private:
    std::shared_ptr<PreferencesStore> preferences;
    InterfaceLanguage current;
};

} // namespace tarn::app
