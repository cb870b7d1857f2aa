// A small window for the input tests: a text field, a password field and a button, at fixed
// places of the screen. It prints "ready" once shown and "text: " + the field's text on every
// change, so a test reads back what was typed exactly as the toolkit received it.

#include <cstdio>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("text field");
    window.setGeometry(0, 0, 400, 300);
    auto* field = new QLineEdit(&window);
    field->setAccessibleName("field");
    field->setGeometry(20, 20, 360, 40);
    auto* password = new QLineEdit(&window);
    password->setAccessibleName("password");
    password->setEchoMode(QLineEdit::Password);
    password->setGeometry(20, 80, 360, 40);
    auto* button = new QPushButton("Press", &window);
    button->setGeometry(20, 140, 360, 40);
    QObject::connect(field, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("text: %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    QObject::connect(button, &QPushButton::clicked, [] {
        std::printf("pressed\n");
        std::fflush(stdout);
    });
    window.show();
    window.activateWindow();
    field->setFocus();
    // Once the event loop runs, the window is mapped and the keyboard is set up.
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return application.exec();
}
