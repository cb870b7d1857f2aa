#include "app/l10n/translation_tables.h"

#include <QtGlobal>

// The tables are a resource of this static library; registering it here keeps it in every
// program that looks a text up, however the library is linked. Registering twice is harmless.
static void registerTranslationResource()
{
    Q_INIT_RESOURCE(tarn_translations);
}

namespace tarn::app {

namespace {
// The context every key lives in.
constexpr const char* tableContext = "Localizable";
} // namespace

TranslationTables& TranslationTables::shared()
{
    // Never destroyed, so a lookup during the program's exit still finds its tables.
    static auto* instance = new TranslationTables;
    return *instance;
}

QString TranslationTables::resourcePath(std::string_view code)
{
    QString name = QString::fromUtf8(code.data(), qsizetype(code.size()));
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    return QStringLiteral(":/tarn/translations/tarn_display_%1.qm").arg(name);
}

std::optional<QString> TranslationTables::lookup(std::string_view code, std::string_view key)
{
    const std::string source(key);
    std::lock_guard guard(lock);
    const QTranslator* translator = table(code);
    if (translator == nullptr) {
        return std::nullopt;
    }
    QString translated = translator->translate(tableContext, source.c_str());
    if (translated.isEmpty()) {
        return std::nullopt;
    }
    return translated;
}

const QTranslator* TranslationTables::table(std::string_view code)
{
    if (auto found = tables.find(code); found != tables.end()) {
        return found->second.get();
    }
    static std::once_flag registered;
    std::call_once(registered, registerTranslationResource);
    auto translator = std::make_unique<QTranslator>();
    // A code with no table is remembered too, so an unknown language costs one failed load.
    if (!translator->load(resourcePath(code))) {
        translator.reset();
    }
    return tables.emplace(std::string(code), std::move(translator)).first->second.get();
}

} // namespace tarn::app
