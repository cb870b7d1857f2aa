/*
 * Adapts the usbmux client to the dialer interface: the client makes the connection, and its
 * errors become the dialer's own refused, noDevice or other failures.
 */
#include "transport/usbmuxd_dialer.h"

#include <utility>

namespace tarn {

UsbmuxdDialer::UsbmuxdDialer(ConnectionFactory& factory, std::string socketPath) : client(factory, std::move(socketPath))
{
}

Task<UsbmuxDialer::Result> UsbmuxdDialer::connect(std::optional<std::string> udid, std::uint16_t port, Queue& queue)
{
    auto tunnel = co_await client.connect(std::move(udid), port, queue);
    if (tunnel) {
        // The tunnel is moved out of the local result, which is not read again.
        co_return std::move(*tunnel);
    }
    switch (tunnel.error().kind) {
    case Usbmux::Failure::Kind::refused: co_return tl::make_unexpected(Failure::refused());
    case Usbmux::Failure::Kind::noDevice: co_return tl::make_unexpected(Failure::noDevice());
    default: co_return tl::make_unexpected(Failure::other(tunnel.error().description()));
    }
}

} // namespace tarn
