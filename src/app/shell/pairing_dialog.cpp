/*
 * Shows the controller's pairing state and passes the user's input back to the controller, which
 * holds the code, the target and the error. The constructor builds the widgets and their
 * connections but sets no texts, so render() has to run before the dialog is shown and again after
 * each change of state or language. Edits and button clicks go to the controller at once, while
 * closing the dialog goes through reject().
 */
#include "app/shell/pairing_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/l10n/brand.h"
#include "app/l10n/l10n.h"
#include "app/shell/widgets.h"
#include "controller/sender_controller.h"

namespace tarn::app {

PairingDialog::PairingDialog(SenderController& controller, QWidget* parent)
    : QDialog(parent), controller(controller), heading(new QLabel(this)), explanation(new QLabel(this)),
      codeField(new QLineEdit(this)), errorLabel(new QLabel(this)), cancelButton(new QPushButton(this)),
      confirmButton(new QPushButton(this))
{
    setObjectName("pairing-dialog");
    setModal(true);
    setFixedWidth(380);
    setFontScale(*heading, 1.4, true);
    explanation->setWordWrap(true);
    codeField->setObjectName("pairing-code");
    errorLabel->setObjectName("pairing-error");
    errorLabel->setWordWrap(true);
    QPalette red = errorLabel->palette();
    red.setColor(QPalette::WindowText, QColor(0xff, 0x3b, 0x30));
    errorLabel->setPalette(red);
    cancelButton->setObjectName("pairing-cancel");
    confirmButton->setObjectName("pairing-confirm");
    confirmButton->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(heading);
    layout->addWidget(explanation);
    layout->addWidget(codeField);
    layout->addWidget(errorLabel);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    buttons->addWidget(confirmButton);
    layout->addLayout(buttons);

    // textEdited fires for the user's typing but not for setText(), so the code that render()
    // writes into the field does not come back to the controller as an edit.
    connect(codeField, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->controller.setPairingCode(text.toStdString()); });
    // Return in the field reaches the dialog, which clicks its default button: confirming is that
    // button's alone, so it happens once.
    connect(confirmButton, &QPushButton::clicked, this, [this] { this->controller.confirmPairing(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        // Marks a close that happens inside cancelPairing(): reject() then leaves out
        // dismissPairing(), so one cancel is not also reported as a dismissal.
        cancelling = true;
        this->controller.cancelPairing();
        cancelling = false;
    });
}

void PairingDialog::render()
{
    setWindowTitle(Brand::name());
    heading->setText(L10n::text("无线配对"));
    explanation->setText(L10n::text("在 iPhone 或 iPad 的 Tarn Display 设置中查看配对码，并在下方输入。只需配对一次。"));
    codeField->setPlaceholderText(L10n::text("配对码"));
    const auto code = QString::fromStdString(controller.pairingCode());
    // Calling setText() with the same text would still move the cursor to the end, so rendering
    // while the user types in the middle of the code must leave the field alone.
    if (codeField->text() != code) {
        codeField->setText(code);
    }
    const auto& error = controller.pairingError();
    errorLabel->setVisible(error.has_value());
    // The stored error is a text key, looked up at each render, so it follows a change of
    // language.
    errorLabel->setText(error ? L10n::text(*error) : QString());
    cancelButton->setText(L10n::text("取消"));
    confirmButton->setText(L10n::text("配对并连接"));
}

void PairingDialog::reject()
{
    // Escape or the window's close button: the prompt closes, the typed code stays.
    if (!cancelling && controller.pairingTarget()) {
        // Reached only while a pairing target is set; without one, the dialog just closes.
        controller.dismissPairing();
    }
    QDialog::reject();
}

} // namespace tarn::app
