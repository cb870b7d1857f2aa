#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <xcb/shm.h>

#include "platform/linux/frames/frame_conversion.h"

namespace tarn::x11 {

// A SysV shared memory segment attached to one X connection, into which the server copies
// pictures. The connection must outlive it.
class ShmImage {
public:
    // Null when the segment cannot be made or the server cannot attach it (a remote display).
    static std::unique_ptr<ShmImage> make(xcb_connection_t* connection, std::size_t bytes);
    ~ShmImage();
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    std::uint8_t* data() const { return memory; }
    std::size_t size() const { return bytes; }

    // Copies the rectangle of `drawable` into the segment, 4 bytes per pixel, rows packed.
    // False when the request failed (the connection broke, or the rectangle left the drawable).
    bool grab(xcb_drawable_t drawable, int x, int y, int width, int height);

    // Copies each of `areas`, offset by (x, y) in `drawable`, into the segment one after another,
    // rows packed: each starts where the one before ended. All requests go out before the first
    // reply is awaited. False when one failed or they do not fit in the segment.
    bool grabAreas(xcb_drawable_t drawable, int x, int y, std::span<const frames::PixelRect> areas);

private:
    ShmImage(xcb_connection_t* connection, xcb_shm_seg_t segment, std::uint8_t* memory, std::size_t bytes);

    xcb_connection_t* connection;
    xcb_shm_seg_t segment;
    std::uint8_t* memory;
    std::size_t bytes;
};

} // namespace tarn::x11
