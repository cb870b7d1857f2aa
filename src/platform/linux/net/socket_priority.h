#pragma once

namespace tarn {

// The traffic class of a session's video: DSCP AF41 (interactive video, 0x88 in the TOS byte)
// and the socket priority Linux gives video (5), which queueing disciplines and Wi-Fi drivers map
// to their video queue. Values an unprivileged process may set.
inline constexpr int interactiveVideoTos = 0x88;
inline constexpr int interactiveVideoPriority = 5;

// Marks the connected TCP socket `fd` as interactive video: IP_TOS (IPv4) or IPV6_TCLASS (IPv6),
// then SO_PRIORITY (setting the TOS resets the priority, so the order matters). Best effort: a
// network that ignores the marks, or a socket that refuses them, carries the stream all the same.
void markInteractiveVideo(int fd);

} // namespace tarn
