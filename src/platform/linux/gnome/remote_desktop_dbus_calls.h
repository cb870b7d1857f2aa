#pragma once

#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/linux/gnome/remote_desktop_calls.h"

namespace tarn::gnome {

// The calls on the RemoteDesktop session at `sessionPath`, made on `connection` (the one that
// created the session) from the thread that runs `busContext`, where replies, signals and the
// clipboard's pipes are handled too. Both are referenced; `busContext` must keep running while
// calls are made. Calls made before it runs again wait, in order.
std::shared_ptr<RemoteDesktopCalls> makeRemoteDesktopDbusCalls(GDBusConnection* connection, GMainContext* busContext,
                                                               std::string sessionPath);

} // namespace tarn::gnome
