#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <xcb/shm.h>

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

private:
    ShmImage(xcb_connection_t* connection, xcb_shm_seg_t segment, std::uint8_t* memory, std::size_t bytes);

    xcb_connection_t* connection;
    xcb_shm_seg_t segment;
    std::uint8_t* memory;
    std::size_t bytes;
};

} // namespace tarn::x11
