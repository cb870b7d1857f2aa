#pragma once

#include <chrono>
#include <string>

namespace tarn::bench {

// Each figure starts its own programs and daemons, prints its lines and stops what it started.
// They expect $DISPLAY to name an X server with a moving picture on it.

// The program's CPU with no device, then a phone attached and detached `rounds` times.
void attachFigures(int rounds);

// One phone on the cable and on Wi-Fi: the cable pulled and plugged in again `rounds` times.
// Needs the private avahi-daemon.
void handoverFigures(int rounds);

// A cable, a Wi-Fi (when `withWifi`) and the manual receiver at once, over `seconds`.
void loadFigures(int seconds, bool withWifi);

// The code every paired receiver of the figures uses.
inline const std::string pairingCode = "ABCDEFGHJKLMNPQRSTUV";

// Waits on the wall clock: figures measure real time.
void pause(std::chrono::milliseconds length);

} // namespace tarn::bench
