/*
 * Keeps a combo box and the language choice in step, in both directions. A pick in the combo box
 * goes to setSelection, whose selectionChanged comes back to showSelection; the
 * interfaceLanguageDidChange that follows makes retitle rewrite the item texts. An item's index is
 * its position in allInterfaceLanguages(), so either converts to the other.
 */
#include "app/l10n/language_picker.h"

#include <algorithm>
#include <iterator>

#include <QHBoxLayout>
#include <QSignalBlocker>

namespace tarn::app {

namespace {
int indexOf(InterfaceLanguage selection)
{
    const auto& all = allInterfaceLanguages();
    return int(std::distance(all.begin(), std::find(all.begin(), all.end(), selection)));
}
} // namespace

LanguagePicker::LanguagePicker(LanguageSettings& language, QWidget* parent)
    : QWidget(parent)
    , language(language)
    , label(new QLabel(QStringLiteral("语言 / Language"), this))
    , combo(new QComboBox(this))
{
    combo->setObjectName(QStringLiteral("interface-language"));
    for (InterfaceLanguage each : allInterfaceLanguages()) {
        combo->addItem(menuName(each));
    }
    label->setBuddy(combo);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(combo);
    showSelection(language.selection());

    // Connected after the items are in: the first item added to an empty combo box becomes current
    // at once, which would otherwise be stored as a choice.
    connect(combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < int(allInterfaceLanguages().size())) {
            this->language.setSelection(allInterfaceLanguages()[std::size_t(index)]);
        }
    });
    connect(&language, &LanguageSettings::selectionChanged, this, &LanguagePicker::showSelection);
    connect(&language, &LanguageSettings::interfaceLanguageDidChange, this, &LanguagePicker::retitle);
}

void LanguagePicker::showSelection(InterfaceLanguage selection)
{
    // Moving the combo box would otherwise emit currentIndexChanged and call setSelection a second
    // time.
    const QSignalBlocker quiet(combo);
    combo->setCurrentIndex(indexOf(selection));
}

void LanguagePicker::retitle()
{
    const auto& all = allInterfaceLanguages();
    for (std::size_t index = 0; index < all.size(); ++index) {
        combo->setItemText(int(index), menuName(all[index]));
    }
}

} // namespace tarn::app
