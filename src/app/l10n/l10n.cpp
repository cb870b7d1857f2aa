/*
 * Chooses the interface language and looks texts up in it. Without an explicit code, each lookup
 * reads the stored choice again, asks for the desktop's languages only if that choice follows the
 * system, and then searches the shared tables. Both sources sit behind one mutex, and configure()
 * replaces them together.
 */
#include "app/l10n/l10n.h"

#include <mutex>
#include <utility>

#include <QTranslator>

#include "app/l10n/translation_tables.h"
#include "platform/linux/preferences.h"

namespace tarn::app::L10n {
namespace {

// The stored choice is read under this key.
constexpr std::string_view selectionKey = "interfaceLanguage";

struct Sources {
    std::mutex lock;
    std::shared_ptr<PreferencesStore> preferences;
    std::function<QStringList()> preferredLanguages;
};

Sources& sources()
{
    static Sources shared;
    return shared;
}

QStringList preferredLanguages()
{
    // Copied under the lock but called after its release: the mutex is not recursive, so a
    // callback that came back to configure() or preferences() would otherwise deadlock.
    std::function<QStringList()> preferred;
    {
        std::lock_guard guard(sources().lock);
        preferred = sources().preferredLanguages;
    }
    return preferred ? preferred() : QLocale::system().uiLanguages();
}

QLocale localeFor(const std::string& code)
{
    return QLocale(QString::fromStdString(code));
}

} // namespace

void configure(std::shared_ptr<PreferencesStore> preferences, std::function<QStringList()> preferredLanguages)
{
    std::lock_guard guard(sources().lock);
    sources().preferences = std::move(preferences);
    sources().preferredLanguages = std::move(preferredLanguages);
}

std::shared_ptr<PreferencesStore> preferences()
{
    std::lock_guard guard(sources().lock);
    // Created on first need and under the lock, so concurrent first callers share one store.
    if (!sources().preferences) {
        sources().preferences = std::make_shared<FilePreferencesStore>();
    }
    return sources().preferences;
}

std::string languageCode(InterfaceLanguage selection, const QStringList& preferred)
{
    if (selection != InterfaceLanguage::system) {
        // A fixed choice's stored value is its language code.
        return std::string(rawValue(selection));
    }
    // The first match wins and other languages are skipped: "de-DE", "zh-TW", "en-GB" gives
    // "zh-Hans".
    for (const QString& language : preferred) {
        const QString lower = language.toLower();
        if (lower.startsWith(QLatin1String("zh"))) {
            return "zh-Hans";
        }
        if (lower.startsWith(QLatin1String("en"))) {
            return "en";
        }
    }
    return "en";
}

std::string currentLanguageCode()
{
    const InterfaceLanguage selection = interfaceLanguageFromStored(preferences()->text(selectionKey));
    // The desktop's languages matter only when the choice follows it.
    return languageCode(selection, selection == InterfaceLanguage::system ? preferredLanguages() : QStringList());
}

QString text(std::string_view key, std::optional<std::string> code)
{
    const std::string language = code ? std::move(*code) : currentLanguageCode();
    // The key's size is passed because a string_view need not end in a null character.
    return TranslationTables::shared().lookup(language, key).value_or(QString::fromUtf8(key.data(), qsizetype(key.size())));
}

QString format(std::string_view key, int value)
{
    // Read once, so the text and the number's digits use the same language even if the choice
    // changes meanwhile.
    const std::string code = currentLanguageCode();
    return text(key, code).arg(localeFor(code).toString(value));
}

QString format(std::string_view key, const QString& value)
{
    return text(key).arg(value);
}

QLocale locale()
{
    return localeFor(currentLanguageCode());
}

} // namespace tarn::app::L10n
