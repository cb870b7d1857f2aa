/*
 * Keeps a tray icon with a menu and a popup window that is built on the first click and afterwards
 * only shown or hidden. The menu is refilled whenever the interface language changes. The icon
 * owns neither the menu nor the popup, so the destructor deletes both, and the model must outlive
 * this object.
 */
#include "app/shell/tray_item.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

#include "app/l10n/brand.h"
#include "app/l10n/l10n.h"
#include "app/l10n/language_settings.h"

namespace tarn::app {

TrayItem::TrayItem(ShellModel& model, std::function<void()> showMainWindow)
    : model(model), showMainWindow(std::move(showMainWindow)), icon(QApplication::windowIcon())
{
    auto* menu = new QMenu();
    icon.setContextMenu(menu);
    connect(&icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click toggles the popup; other activations, such as the request for the
        // context menu, are left to Qt.
        if (reason == QSystemTrayIcon::Trigger) {
            togglePopup();
        }
    });
    // Once the choice is stored, so the texts read in the new language.
    connect(&model.language(), &LanguageSettings::interfaceLanguageDidChange, this, [this] { updateTexts(); });
    updateTexts();
    icon.show();
}

TrayItem::~TrayItem()
{
    delete icon.contextMenu();
    delete popup;
}

void TrayItem::updateTexts()
{
    icon.setToolTip(Brand::name());
    auto* menu = icon.contextMenu();
    // Clearing also deletes the old actions, which the menu owns, so repeated calls do not pile up
    // entries.
    menu->clear();
    menu->addAction(Brand::name(), [this] { showMainWindow(); });
    menu->addSeparator();
    menu->addAction(L10n::text("退出"), [this] { model.quit(); });
    if (popup) {
        popup->setWindowTitle(Brand::name());
    }
}

void TrayItem::togglePopup()
{
    if (!popup) {
        popup = new QWidget(nullptr, Qt::Tool);
        popup->setObjectName("tray-window");
        popup->setWindowTitle(Brand::name());
        auto* layout = new QVBoxLayout(popup);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ContentView(model, {}, popup));
        popup->resize(500, 650);
    }
    if (popup->isVisible()) {
        popup->hide();
        return;
    }
    // Beside the tray item, kept on its screen.
    const QRect anchor = icon.geometry();
    // Without a valid icon position or a screen there, the popup is not moved and the window
    // system places it.
    if (auto* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr) {
        const QRect area = screen->availableGeometry();
        // Centred below the icon, or above it when there is no room. With an area of 1920 × 1050
        // at 0,0, a 24-pixel icon at 1800,1054 and a popup of 500 × 650, y starts at 1081, flips
        // to 400 and is clamped to 399; x goes from 1561 to 1419.
        QPoint place(anchor.center().x() - popup->width() / 2, anchor.bottom() + 4);
        if (place.y() + popup->height() > area.bottom()) {
            place.setY(anchor.top() - popup->height() - 4);
        }
        // std::clamp needs a lower bound no greater than the upper one; std::max ensures that when
        // the popup is larger than the area, which then pins it to the left or top edge.
        place.setX(std::clamp(place.x(), area.left(), std::max(area.left(), area.right() - popup->width())));
        place.setY(std::clamp(place.y(), area.top(), std::max(area.top(), area.bottom() - popup->height())));
        popup->move(place);
    }
    popup->show();
    popup->raise();
    popup->activateWindow();
}

} // namespace tarn::app
