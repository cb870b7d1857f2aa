#pragma once

#include <memory>
#include <string_view>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include "app/shell/widgets.h"
#include "controller/device_session.h"

namespace tarn {
class SenderController;
}

namespace tarn::app {

// A device without a session: a grey dot, its name, how it is reachable and, when it can be
// reached, "连接".
class IdleDeviceRow : public QWidget {
public:
    IdleDeviceRow(SenderController& controller, QWidget* parent = nullptr);
    void show(const DeviceEntry& entry);

private:
    SenderController& controller;
    DeviceEntry entry;
    StatusDot* dot;
    QLabel* title;
    QLabel* subtitle;
    QPushButton* connectButton;
};

// A device with a session: its status as a coloured dot and a line, the transport, the rate,
// and the reconnect and stop buttons.
class SessionRow : public QWidget {
public:
    SessionRow(SenderController& controller, QWidget* parent = nullptr);
    void show(const QString& title, const std::shared_ptr<DeviceSession>& session);

private:
    SenderController& controller;
    std::weak_ptr<DeviceSession> session;
    StatusDot* dot;
    QLabel* title;
    QLabel* subtitle;
    QLabel* rate;
    QToolButton* reconnectButton;
    QPushButton* stopButton;
};

// "12.3 Mbit/s"; empty at 0.
QString rateText(double mbps);

// A transport as the controller names it ("USB", "WiFi", "USB · WiFi", "Browser") in the interface
// language.
QString transportText(std::string_view label);

// The title of `entry`'s row: its name, the stand-in name of a browser page that named no device
// in the interface language.
QString entryTitle(const DeviceEntry& entry);

} // namespace tarn::app
