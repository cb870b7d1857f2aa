#pragma once

#include <memory>
#include <string>

#include "platform/linux/gnome/dbus_thread.h"
#include "platform/linux/gnome/remote_desktop_calls.h"

namespace tarn::gnome {

// The calls on the RemoteDesktop session at `sessionPath`, made on the connection of `thread`
// (the one that created the session) from that thread, where replies, signals and the
// clipboard's pipes are handled too.
std::shared_ptr<RemoteDesktopCalls> makeRemoteDesktopDbusCalls(std::shared_ptr<DBusThread> thread,
                                                               std::string sessionPath);

} // namespace tarn::gnome
