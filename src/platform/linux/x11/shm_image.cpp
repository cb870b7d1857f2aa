/*
 * Copies pixels of an X drawable into memory shared with the X server, so the pictures need not
 * travel over the connection itself. make() attaches one segment to this process and to the
 * server, and builds the object only when both succeeded. grab() and grabAreas() then have the
 * server write into it and return once it has replied. Both write from the start of the segment,
 * so a picture must be used before the next grab overwrites it.
 */
#include "platform/linux/x11/shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>

#include "platform/linux/x11/xcb_handles.h"

namespace tarn::x11 {

std::unique_ptr<ShmImage> ShmImage::make(xcb_connection_t* connection, std::size_t bytes)
{
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        return nullptr;
    }
    void* address = shmat(id, nullptr, 0);
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    // The checked attach waits for the server's answer, so the server holds the segment before it
    // is marked for removal below.
    const bool attached = address != reinterpret_cast<void*>(-1) &&
                          succeeded(connection, xcb_shm_attach_checked(connection, segment, static_cast<std::uint32_t>(id), 0));
    // Marked for removal at once: the segment disappears when both sides detach, even if this
    // process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        if (address != reinterpret_cast<void*>(-1)) {
            shmdt(address);
        }
        return nullptr;
    }
    return std::unique_ptr<ShmImage>(new ShmImage(connection, segment, static_cast<std::uint8_t*>(address), bytes));
}

ShmImage::ShmImage(xcb_connection_t* connection, xcb_shm_seg_t segment, std::uint8_t* memory, std::size_t bytes)
    : connection(connection), segment(segment), memory(memory), bytes(bytes)
{
}

ShmImage::~ShmImage()
{
    // With the segment already marked for removal, these two detaches let the system free it. The
    // flush matters because xcb only buffers the detach request.
    xcb_shm_detach(connection, segment);
    xcb_flush(connection);
    shmdt(memory);
}

bool ShmImage::grab(xcb_drawable_t drawable, int x, int y, int width, int height)
{
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 > bytes) {
        return false;
    }
    const auto cookie = xcb_shm_get_image(connection, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u,
                                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0);
    return waitReply(xcb_shm_get_image_reply, connection, cookie) != nullptr;
}

bool ShmImage::grabAreas(xcb_drawable_t drawable, int x, int y, std::span<const frames::PixelRect> areas)
{
    std::size_t needed = 0;
    for (const auto& area : areas) {
        needed += static_cast<std::size_t>(area.area()) * 4;
    }
    // Checked before any request is sent, so a refusal leaves the segment as it was.
    if (needed > bytes) {
        return false;
    }
    // Sent in batches of a fixed size, so a grab allocates nothing of its own.
    constexpr std::size_t batch = 16;
    std::array<xcb_shm_get_image_cookie_t, batch> cookies{};
    std::uint32_t offset = 0;
    bool fine = true;
    // 40 areas go out as 16, 16 and 8; a batch's replies are all read before the next is sent.
    for (std::size_t first = 0; first < areas.size(); first += batch) {
        const std::size_t count = std::min(batch, areas.size() - first);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& area = areas[first + i];
            cookies[i] = xcb_shm_get_image(connection, drawable, static_cast<std::int16_t>(x + area.x),
                                           static_cast<std::int16_t>(y + area.y), static_cast<std::uint16_t>(area.width),
                                           static_cast<std::uint16_t>(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                           segment, offset);
            // After a 10x10 area at offset 0, the next starts at byte 400.
            offset += static_cast<std::uint32_t>(area.area()) * 4;
        }
        for (std::size_t i = 0; i < count; ++i) {
            // Every reply is taken, also after a failure, so none is left behind on the connection.
            fine = waitReply(xcb_shm_get_image_reply, connection, cookies[i]) != nullptr && fine;
        }
    }
    // True for an empty list too.
    return fine;
}

} // namespace tarn::x11
