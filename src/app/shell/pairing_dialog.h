#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tarn {
class SenderController;
}

namespace tarn::app {

// The pairing prompt: the code the receiver shows in its settings, typed once. Its field is bound
// to the controller's pairing code and its error line to the pairing error; "配对并连接" (and
// Return in the field) confirms, "取消" cancels, closing it any other way only closes the prompt.
class PairingDialog : public QDialog {
public:
    PairingDialog(SenderController& controller, QWidget* parent);

    // Shows the controller's pairing state in the texts, the field and the error line.
    void render();
    // Escape or the window's close button: the prompt closes, the typed code stays.
    void reject() override;

private:
    SenderController& controller;
    QLabel* heading;
    QLabel* explanation;
    QLineEdit* codeField;
    QLabel* errorLabel;
    QPushButton* cancelButton;
    QPushButton* confirmButton;
    bool cancelling = false;
};

} // namespace tarn::app
