#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QTranslator>

namespace tarn::app {

// The compiled translation tables built into the program, one per language code, each opened on
// its first use and kept for the life of the process. Safe on any thread.
class TranslationTables {
public:
    static TranslationTables& shared();

    // The text of `key` in the table of `code`; nothing when there is no such table or the table
    // has no text for the key.
    std::optional<QString> lookup(std::string_view code, std::string_view key);

    // The resource that holds the table of `code`: "en" is ":/tarn/translations/tarn_display_en.qm".
    static QString resourcePath(std::string_view code);

private:
    // The opened table of `code`, or null when it has none. Called with `lock` held.
    const QTranslator* table(std::string_view code);

    std::mutex lock;
    std::map<std::string, std::unique_ptr<QTranslator>, std::less<>> tables;
};

} // namespace tarn::app
