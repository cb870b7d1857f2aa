/*
 * Plays the daemon side of the usbmux protocol on top of any UsbmuxdLink. A front end registers a
 * link with connected() and passes client bytes to received(), which collects them in the link,
 * cuts out whole messages and hands each to request(). Replies leave through deliver(). A
 * successful "Connect" changes the link's mode, after which its bytes go to the lockdown service
 * or stay unread for the relay. Attach and detach events go to the links that have sent "Listen".
 */
#include "support/usbmuxd_double.h"

#include <algorithm>
#include <stdexcept>

#include <plist/plist.h>

#include "transport/usbmux_codec.h"

namespace tarn::test {
namespace {

// Throws when encoding fails, so that a test stops there and does not wait for a message that was
// never sent.
std::vector<std::byte> messageBytes(PlistNode dictionary)
{
    auto bytes = Usbmux::encodeMessage(dictionary);
    if (!bytes) {
        throw std::runtime_error("the usbmuxd double cannot encode a message");
    }
    return *bytes;
}

std::vector<std::byte> resultMessage(std::int64_t number)
{
    Plist reply = makeDictionary();
    setString(reply.get(), "MessageType", "Result");
    setInteger(reply.get(), "Number", number);
    return messageBytes(reply.get());
}

Plist propertiesOf(const UsbmuxdDouble::Device& device)
{
    return Usbmux::deviceProperties({device.deviceID, device.udid, std::nullopt}, device.connectionType);
}

std::vector<std::byte> attachedEvent(const UsbmuxdDouble::Device& device)
{
    return messageBytes(
        Usbmux::attachedMessage(device.deviceID, {device.deviceID, device.udid, std::nullopt}, device.connectionType)
            .get());
}

std::vector<std::byte> deviceList(const std::vector<UsbmuxdDouble::Device>& devices)
{
    // The array and each entry pass to the node they are put in, so only `reply` owns memory at
    // the end; that is why the properties are released from their own holder.
    Plist reply = makeDictionary();
    plist_t list = plist_new_array();
    for (const auto& device : devices) {
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "DeviceID", plist_new_uint(static_cast<std::uint64_t>(device.deviceID)));
        plist_dict_set_item(entry, "Properties", propertiesOf(device).release());
        plist_array_append_item(list, entry);
    }
    plist_dict_set_item(reply.get(), "DeviceList", list);
    return messageBytes(reply.get());
}

// Needs at least four bytes; 00 00 01 02 gives 258.
std::uint32_t bigEndian32(std::span<const std::byte> bytes)
{
    std::uint32_t value = 0;
    for (std::byte b : bytes.first(4)) {
        value = (value << 8) | std::to_integer<std::uint32_t>(b);
    }
    return value;
}

// Lockdown's reply to one request: the name for "DeviceName", an error for any other key.
std::vector<std::byte> lockdownReply(std::span<const std::byte> request, const std::string& name)
{
    // A request that cannot be decoded gets the same error as an unknown key.
    auto asked = Usbmux::decodePayload(request);
    Plist reply = makeDictionary();
    if (asked && stringValue(dictionaryItem(asked->get(), "Key")) == "DeviceName") {
        setString(reply.get(), "Key", "DeviceName");
        setString(reply.get(), "Value", name);
    } else {
        setString(reply.get(), "Error", "MissingValue");
    }
    auto xml = Usbmux::toXml(reply.get());
    const auto size = static_cast<std::uint32_t>(xml->size());
    std::vector<std::byte> out;
    out.reserve(4 + xml->size());
    // The length goes first, high byte first: 300 bytes of XML are announced as 00 00 01 2C.
    for (const int shift : {24, 16, 8, 0}) {
        out.push_back(static_cast<std::byte>(size >> shift));
    }
    out.insert(out.end(), xml->begin(), xml->end());
    return out;
}

} // namespace

void UsbmuxdDouble::connected(const std::shared_ptr<UsbmuxdLink>& link)
{
    // Links are held weakly, so entries of destroyed connections are dropped whenever a new one
    // arrives.
    std::erase_if(links, [](const auto& weak) { return weak.expired(); });
    links.push_back(link);
}

void UsbmuxdDouble::received(UsbmuxdLink& link, std::span<const std::byte> bytes)
{
    auto& in = link.inbound;
    in.insert(in.end(), bytes.begin(), bytes.end());
    // Input may arrive split or several messages at once, so the loop runs until less than one
    // message is left. The mode is tested on each pass because a "Connect" can change it, and the
    // bytes behind it are then no longer usbmux messages.
    while (link.mode == UsbmuxdLink::Mode::usbmux && in.size() >= Usbmux::headerSize) {
        auto length = Usbmux::messageLength(std::span<const std::byte, Usbmux::headerSize>(in.data(), Usbmux::headerSize));
        // Without a valid length the start of the next message is unknown, so the conversation
        // ends here.
        if (!length) {
            link.hangUp();
            in.clear();
            return;
        }
        if (in.size() < *length) {
            return;
        }
        // The span points into `in`, so decoding has to come before the erase.
        auto message = Usbmux::decodePayload(std::span<const std::byte>(in).subspan(Usbmux::headerSize, *length - Usbmux::headerSize));
        in.erase(in.begin(), in.begin() + *length);
        // A payload that cannot be decoded becomes an empty dictionary, which is recorded with an
        // empty type and answered with Result 1.
        request(link, message ? std::move(*message) : makeDictionary());
    }
    // Also reached in the same call as the "Connect", so a lockdown request sent right behind it
    // is not left waiting.
    if (link.mode == UsbmuxdLink::Mode::lockdown) {
        lockdown(link);
    }
}

void UsbmuxdDouble::request(UsbmuxdLink& link, Plist message)
{
    const std::string type = stringValue(dictionaryItem(message.get(), "MessageType")).value_or("");
    requests.push_back(type);
    progName = stringValue(dictionaryItem(message.get(), "ProgName")).value_or("");
    if (type == "ListDevices") {
        link.deliver(deviceList(devices));
    } else if (type == "Listen") {
        // As the real daemon does, every device already attached is announced right away.
        link.deliver(resultMessage(0));
        // Set after Result 0 is handed over, so no event can reach the client ahead of that reply.
        link.listening = true;
        for (const Device& device : devices) {
            link.deliver(attachedEvent(device));
        }
    } else if (type == "Connect") {
        connect(link, message.get());
    } else {
        link.deliver(resultMessage(1));
    }
}

void UsbmuxdDouble::connect(UsbmuxdLink& link, PlistNode message)
{
    const auto deviceID = integerValue(dictionaryItem(message, "DeviceID")).value_or(-1);
    // The client sends the port with its two bytes swapped: 32498 (0x7EF2) means 62078 (0xF27E).
    // The value is recorded as sent and swapped back for the lookups below.
    const auto swapped = integerValue(dictionaryItem(message, "PortNumber")).value_or(0);
    portNumber = swapped;
    const auto port = static_cast<std::uint16_t>(Usbmux::swappedPort(static_cast<std::uint16_t>(swapped)));
    // Comes before the lookups, so it applies to unknown devices too. Even an override of 0 leaves
    // the link in usbmux mode.
    if (connectOverride) {
        link.deliver(resultMessage(*connectOverride));
        return;
    }
    if (find(deviceID) == nullptr) {
        link.deliver(resultMessage(2));
        return;
    }
    if (port == Usbmux::lockdownPort) {
        link.deliver(resultMessage(0));
        link.mode = UsbmuxdLink::Mode::lockdown;
        link.lockdownDevice = deviceID;
        return;
    }
    const auto forward = forwards.find({deviceID, port});
    // The relay must be up before success is reported; a refused target gives the same Result 3 as
    // a port without a forward.
    if (forward == forwards.end() || !link.relayTo(forward->second)) {
        link.deliver(resultMessage(3));
        return;
    }
    link.deliver(resultMessage(0));
    link.mode = UsbmuxdLink::Mode::relayed;
}

// Handles a request made of a four-byte length and a payload, and returns without consuming
// anything until both have arrived.
void UsbmuxdDouble::lockdown(UsbmuxdLink& link)
{
    auto& in = link.inbound;
    if (in.size() < 4) {
        return;
    }
    const std::size_t length = std::min<std::uint32_t>(bigEndian32(in), 1 << 16);
    if (in.size() < 4 + length) {
        return;
    }
    const std::vector<std::byte> request(in.begin() + 4, in.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    in.clear();
    const Device* device = find(link.lockdownDevice);
    // The name is copied when the request arrives, so a held answer is not changed by a later
    // detach.
    std::optional<std::string> name = device ? device->name : std::nullopt;
    // The weak pointer lets a held answer outlast its connection: it does not keep the link alive
    // and does nothing once the link is gone.
    auto answer = [weak = link.weak_from_this(), name, request] {
        auto target = weak.lock();
        if (!target) {
            return;
        }
        if (name) {
            target->deliver(lockdownReply(request, *name));
        } else {
            target->hangUp();
        }
    };
    if (holding) {
        heldReplies.push_back(std::move(answer));
    } else {
        answer();
    }
}

void UsbmuxdDouble::stopAll()
{
    // The list is emptied before the first hangUp, so the loop does not depend on `links` staying
    // unchanged. Devices and forwards are kept for connections made later.
    for (const auto& weak : std::exchange(links, {})) {
        if (auto link = weak.lock()) {
            link->hangUp();
        }
    }
    heldReplies.clear();
}

// The pointer leads into `devices` and is good only until that vector changes.
const UsbmuxdDouble::Device* UsbmuxdDouble::find(std::int64_t deviceID) const
{
    auto found = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.deviceID == deviceID; });
    return found == devices.end() ? nullptr : &*found;
}

void UsbmuxdDouble::forEachListener(const std::function<void(UsbmuxdLink&)>& body) const
{
    for (const auto& weak : links) {
        auto link = weak.lock();
        if (link && link->listening && link->isOpen()) {
            body(*link);
        }
    }
}

void UsbmuxdDouble::attach(Device device)
{
    // Encoded before the device is moved into the list, which leaves `device` without its strings.
    const auto event = attachedEvent(device);
    devices.push_back(std::move(device));
    sendRawToListeners(event);
}

void UsbmuxdDouble::detach(std::int64_t deviceID)
{
    std::erase_if(devices, [&](const Device& d) { return d.deviceID == deviceID; });
    // Sent even when no device had this ID.
    sendToListeners(Usbmux::detachedMessage(deviceID));
}

void UsbmuxdDouble::forwardPort(std::int64_t deviceID, std::uint16_t devicePort, std::uint16_t localPort)
{
    forwards[{deviceID, devicePort}] = localPort;
}

void UsbmuxdDouble::overrideConnectResult(std::optional<std::int64_t> number) { connectOverride = number; }

void UsbmuxdDouble::sendToListeners(const Plist& event) { sendRawToListeners(messageBytes(event.get())); }

void UsbmuxdDouble::sendRawToListeners(const std::vector<std::byte>& bytes)
{
    forEachListener([&](UsbmuxdLink& link) { link.deliver(bytes); });
}

void UsbmuxdDouble::holdNames(bool hold) { holding = hold; }

void UsbmuxdDouble::releaseNames()
{
    // The queue is taken out first, so each answer runs once. `holding` is not touched: while it
    // is set, new requests are still held.
    for (auto& reply : std::exchange(heldReplies, {})) {
        reply();
    }
}

std::size_t UsbmuxdDouble::listenerCount() const
{
    std::size_t count = 0;
    forEachListener([&](UsbmuxdLink&) { ++count; });
    return count;
}

} // namespace tarn::test
