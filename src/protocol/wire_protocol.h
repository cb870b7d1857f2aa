#pragma once

#include <cstdint>
#include <string_view>

namespace tarn {

// Version numbers of the sender–receiver protocol.
namespace WireProtocol {

// Ours, sent as "pv" in welcome.
inline constexpr std::int64_t version = 2;
// Sent as "min" in welcome; a receiver below it is asked to update.
inline constexpr std::int64_t minimumReceiverVersion = 1;
// The version of a receiver whose hello carries no "pv".
inline constexpr std::int64_t assumedReceiverVersion = 1;

} // namespace WireProtocol

// Control message type names. The remaining ones ("hello", "ping", "pong", "stats", "touch",
// "scroll", "kf", "cursor", "cursorImg") are written where they are used.
namespace WireMessage {

inline constexpr std::string_view welcome = "welcome";
inline constexpr std::string_view updateRequired = "updateRequired";
inline constexpr std::string_view sleeping = "sleeping";
inline constexpr std::string_view closing = "closing";
inline constexpr std::string_view textInput = "text-input";
inline constexpr std::string_view keyInput = "key-input";
inline constexpr std::string_view displayMode = "display-mode";
inline constexpr std::string_view displayState = "display-state";
inline constexpr std::string_view inputFocus = "input-focus";

} // namespace WireMessage

} // namespace tarn
