#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/shell/shell_model.h"
#include "app/shell/widgets.h"

namespace tarn::app {

class LanguagePicker;
class PairingDialog;

// The one view of the program, shown in the main window and in the tray's small window: the
// devices found, every session with its live status, connecting and pairing, the browser
// receivers, the display mode and quality, launch at login, the permissions, the log and
// quitting. It renders the models' published state whenever it changes and keeps none of its own
// beyond its permission monitor.
class ContentView : public QWidget {
public:
    struct Options {
        // The view that shows the pairing prompt while one is open (the main window's).
        bool presentsPairing = false;
    };

    ContentView(ShellModel& model, Options options, QWidget* parent = nullptr);
    ~ContentView() override;

    // Shows the current state at once (changes arrive in one render per turn of the event loop).
    void render();
    PairingDialog* pairingDialog() const { return pairing; }
    const PermissionMonitor& permissions() const { return *permissionMonitor; }

private:
    struct DeviceRowSlot {
        std::string key; // the entry's id, and whether it shows a session
        QWidget* row = nullptr;
    };
    struct PermissionRow {
        QLabel* icon = nullptr;
        QLabel* title = nullptr;
        QLabel* explanation = nullptr;
        QLabel* detail = nullptr;
        QPushButton* request = nullptr;
        QPushButton* settings = nullptr;
    };

    void scheduleRender();
    QWidget* buildHeader();
    QWidget* buildForm();
    QWidget* buildFooter();
    QGroupBox* buildGuide();
    QGroupBox* buildDevices();
    QGroupBox* buildBrowser();
    QWidget* buildDisplay();
    QGroupBox* buildLogin();
    QGroupBox* buildPermissions();
    PermissionRow buildPermissionRow(QVBoxLayout* layout, const char* name, std::function<void()> request,
                                     std::string_view section);

    void renderHeader();
    void renderDevices();
    void renderDeviceRows();
    void renderBrowser();
    // Draws the QR code of `link` again when it or the screen's pixel ratio changed.
    void showBrowserCode(const std::string& link);
    void renderDisplay();
    void renderLogin();
    void renderPermissions();
    void renderPermissionRow(PermissionRow& row, std::string_view title, bool known, bool granted,
                             std::string_view explanation, const QString& detail);
    void renderFooter();
    void renderPairing();
    void openDisplaySettings();
    // Nothing on this desktop can show the log: says so, with where the file is.
    void sayLogCannotBeShown();

    ShellModel& model;
    Options options;
    std::shared_ptr<PermissionMonitor> permissionMonitor;
    bool renderPending = false;
    // Texts that only change with the language.
    std::vector<std::function<void()>> fixedTexts;

    QLabel* brand = nullptr;
    QLabel* tagline = nullptr;
    QPushButton* stopAllButton = nullptr;
    LanguagePicker* languagePicker = nullptr;
    QGroupBox* devicesBox = nullptr;
    QLabel* wirelessStatus = nullptr;
    QLabel* noDevices = nullptr;
    QToolButton* pairingMenuButton = nullptr;
    QStringList pairingMenuNames;
    QVBoxLayout* rowsLayout = nullptr;
    std::vector<DeviceRowSlot> rows;
    QCheckBox* browserToggle = nullptr;
    QLabel* browserError = nullptr;
    QWidget* browserDetails = nullptr;
    QLabel* browserCode = nullptr;
    QLabel* browserUrl = nullptr;
    QLabel* browserOtherUrls = nullptr;
    QLabel* browserFingerprint = nullptr;
    // The link the QR code holds, with the pairing token in it: never shown as text or logged.
    std::string browserCodeLink;
    qreal browserCodeRatio = 0;
    QButtonGroup* modeGroup = nullptr;
    QLabel* modeHelp = nullptr;
    QComboBox* qualityPicker = nullptr;
    QLabel* qualityHelp = nullptr;
    QCheckBox* loginToggle = nullptr;
    QLabel* loginApproval = nullptr;
    QLabel* loginFailed = nullptr;
    QLabel* waylandNotice = nullptr;
    PermissionRow screenRow;
    PermissionRow accessibilityRow;
    StatusDot* footerDot = nullptr;
    QLabel* footerText = nullptr;
    PairingDialog* pairing = nullptr;
};

} // namespace tarn::app
