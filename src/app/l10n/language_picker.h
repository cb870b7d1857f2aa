#pragma once

#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include "app/l10n/language_settings.h"

namespace tarn::app {

// The language menu: the fixed label "语言 / Language" and a combo box (object name
// "interface-language") with one item per InterfaceLanguage, in order. Choosing an item sets the
// selection of the LanguageSettings; a selection made elsewhere moves the combo box. The
// "follow the system" item is re-titled when the language changes. `language` must outlive it.
class LanguagePicker : public QWidget {
    Q_OBJECT
public:
    explicit LanguagePicker(LanguageSettings& language, QWidget* parent = nullptr);

    QComboBox* comboBox() const { return combo; }

private:
    void showSelection(InterfaceLanguage selection);
    void retitle();

    LanguageSettings& language;
    QLabel* label;
    QComboBox* combo;
};

} // namespace tarn::app
