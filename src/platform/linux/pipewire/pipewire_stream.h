#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/linux/frames/kept_picture.h"
#include "platform/linux/pipewire/cursor_metadata.h"

namespace tarn::pipewire {

// A picture in a buffer of the stream: 32-bit pixels in B, G, R, X (or A) order. Valid only
// during the call it is handed to.
struct MappedPicture {
    const std::uint8_t* pixels = nullptr;
    int stride = 0; // bytes per row
    int width = 0;
    int height = 0;
    // What changed since the last picture taken, from the buffers' damage metadata (whole when a
    // buffer had none); null when the picture's size is odd and nothing is known.
    const frames::ChangedAreas* changed = nullptr;
};

// Whether the receiver took a picture or wants it offered again later (wake()/wakeAfter()).
enum class Offer { taken, later };

// What a stream reports. Every handler runs on the stream's PipeWire thread and must be quick:
// convert or copy, post, return.
struct StreamHandlers {
    // A new picture. While the answer is `later`, the stream holds that buffer (the newest one:
    // a newer picture replaces it) and offers it again at the next wake.
    std::function<Offer(const MappedPicture&)> picture;
    // Each buffer's cursor metadata, in order.
    std::function<void(const CursorMetadata&)> cursor;
    // The stream ended by itself (PipeWire went away, the node was removed, an error); at most once.
    std::function<void(std::string why)> ended;
};

// A reader of one PipeWire video stream (a screen cast's node) on a thread loop of its own,
// taking buffers in shared memory (MemFd or MemPtr, mapped by PipeWire), BGRx or BGRA, with the
// header, damage and cursor metadata. Destroying it disconnects; no handler runs once the
// destructor returned. Not on its own thread.
class PipeWireStream {
public:
    // Connects to node `node` of the PipeWire daemon in $XDG_RUNTIME_DIR (or $PIPEWIRE_REMOTE).
    // With `size`, asks for pictures of exactly that size (a virtual monitor takes the size its
    // reader asks for); else takes the size the node has. `maxFramesPerSecond` caps the rate.
    static tl::expected<std::unique_ptr<PipeWireStream>, std::string>
    connect(std::uint32_t node, std::optional<std::pair<int, int>> size, int maxFramesPerSecond,
            StreamHandlers handlers);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Offers the held picture again soon. Any thread.
    void wake();
    // Offers the held picture again after `delay`. Only from a handler.
    void wakeAfter(std::chrono::nanoseconds delay);

    struct Impl;
    explicit PipeWireStream(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl;
};

} // namespace tarn::pipewire
