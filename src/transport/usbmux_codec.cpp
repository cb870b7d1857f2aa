/*
 * Turns usbmuxd messages into bytes and back, and does the same for the lockdown name query,
 * leaving all reading and writing to the caller. An outgoing message starts as a dictionary,
 * becomes XML and gets a fixed-size header in front. For an incoming one, the caller first has the
 * length in the prefix checked, then passes the payload on to be decoded, and the reply and event
 * readers pick values out of the resulting dictionary. The two protocols frame differently:
 * usbmuxd's length is little-endian and counts its own header, lockdown's is big-endian and counts
 * only the XML. Malformed input comes back as a Failure, an empty optional or a skipped entry.
 */
#include "transport/usbmux_codec.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include <plist/plist.h>

namespace tarn::Usbmux {
namespace {

constexpr std::uint32_t protocolVersion = 1;
constexpr std::uint32_t plistMessageType = 8;
// Every message carries this same tag, and messageLength ignores the tag of what comes in, so
// replies cannot be told apart by it.
constexpr std::uint32_t requestTag = 1;

// Appends the lowest byte first whatever the host's byte order: 8 becomes 08 00 00 00.
void putLittle32(std::vector<std::byte>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    }
}

// The XML buffer is allocated by libplist, so it has to go back through libplist's own free
// function.
struct XmlDeleter {
    void operator()(char* xml) const { plist_to_xml_free(xml); }
};

} // namespace

std::string Failure::description() const
{
    switch (kind) {
    case Kind::result: return "usbmuxd result " + std::to_string(number);
    case Kind::protocolError: return "usbmuxd protocol error: " + text;
    case Kind::noDevice: return "no USB device attached";
    case Kind::refused: return "the device is not listening on the port";
    // The fields are public, so a Failure of this kind can exist without a ConnectionError; the
    // fixed text covers that.
    case Kind::network: return networkError ? networkError->description : "network error";
    }
    return "usbmuxd failure";
}

std::string socketPath()
{
    const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
    constexpr std::string_view unixPrefix = "UNIX:";
    if (address != nullptr) {
        std::string_view value(address);
        // The size test turns away a bare "UNIX:", which would otherwise give an empty path.
        // Values in any other form also end at the default path.
        if (value.starts_with(unixPrefix) && value.size() > unixPrefix.size()) {
            return std::string(value.substr(unixPrefix.size()));
        }
    }
    return defaultSocketPath;
}

std::uint32_t swappedPort(std::uint16_t port)
{
    // Swaps by arithmetic, so the result does not depend on the host's byte order: 62078 is 0xF27E
    // and becomes 0x7EF2, which is 32498.
    return static_cast<std::uint32_t>(((port & 0xFF) << 8) | (port >> 8));
}

tl::expected<std::vector<std::byte>, Failure> toXml(plist_t node)
{
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &raw, &length);
    // Takes ownership before the check and the allocation below, so the buffer is freed on every
    // way out.
    std::unique_ptr<char, XmlDeleter> xml(raw);
    if (!xml) {
        return tl::make_unexpected(Failure::protocolError("cannot serialise property list"));
    }
    std::vector<std::byte> bytes(length);
    std::memcpy(bytes.data(), xml.get(), length);
    return bytes;
}

tl::expected<std::vector<std::byte>, Failure> encodeMessage(plist_t message)
{
    auto payload = toXml(message);
    if (!payload) {
        return tl::make_unexpected(payload.error());
    }
    // The header's length field has 32 bits and includes the header itself. This check keeps the
    // narrowing cast below from wrapping.
    if (payload->size() > std::numeric_limits<std::uint32_t>::max() - headerSize) {
        return tl::make_unexpected(Failure::protocolError("message too long"));
    }
    std::vector<std::byte> out;
    out.reserve(headerSize + payload->size());
    // The four header words go out in a fixed order: total length, version, type, tag.
    putLittle32(out, static_cast<std::uint32_t>(headerSize + payload->size()));
    putLittle32(out, protocolVersion);
    putLittle32(out, plistMessageType);
    putLittle32(out, requestTag);
    out.insert(out.end(), payload->begin(), payload->end());
    return out;
}

tl::expected<std::vector<std::byte>, Failure> encodeRequest(plist_t request)
{
    setString(request, "ProgName", programName);
    setString(request, "ClientVersionString", programName);
    return encodeMessage(request);
}

tl::expected<std::uint32_t, Failure> messageLength(std::span<const std::byte, headerSize> header)
{
    std::uint32_t length = 0;
    // Reads only the first four bytes, from the last to the first because the lowest comes first
    // on the wire: 10 00 00 00 gives 16, a message with no payload.
    for (int i = 3; i >= 0; --i) {
        length = (length << 8) | std::to_integer<std::uint32_t>(header[static_cast<std::size_t>(i)]);
    }
    // The lower bound lets a caller subtract headerSize without going below zero; the upper one
    // limits how much a header can make it read.
    if (length < headerSize || length > maxMessageLength) {
        return tl::make_unexpected(Failure::protocolError("bad message length " + std::to_string(length)));
    }
    return length;
}

tl::expected<Plist, Failure> decodePayload(std::span<const std::byte> payload)
{
    if (payload.empty()) {
        return makeDictionary();
    }
    if (payload.size() > maxMessageLength) {
        return tl::make_unexpected(Failure::protocolError("non-dictionary message"));
    }
    plist_t raw = nullptr;
    plist_from_xml(reinterpret_cast<const char*>(payload.data()), static_cast<std::uint32_t>(payload.size()), &raw);
    // Owns the parsed tree before its type is checked, so a root that is not a dictionary is freed
    // too.
    Plist root(raw);
    if (!isDictionary(root.get())) {
        return tl::make_unexpected(Failure::protocolError("non-dictionary message"));
    }
    return root;
}

Plist listDevicesRequest()
{
    Plist request = makeDictionary();
    setString(request.get(), "MessageType", "ListDevices");
    return request;
}

Plist connectRequest(std::int64_t deviceID, std::uint16_t port)
{
    Plist request = makeDictionary();
    setString(request.get(), "MessageType", "Connect");
    setInteger(request.get(), "DeviceID", deviceID);
    setInteger(request.get(), "PortNumber", swappedPort(port));
    return request;
}

std::optional<UsbmuxDevice> deviceFromProperties(plist_t properties)
{
    auto connectionType = stringValue(dictionaryItem(properties, "ConnectionType"));
    auto deviceID = integerValue(dictionaryItem(properties, "DeviceID"));
    auto serial = stringValue(dictionaryItem(properties, "SerialNumber"));
    // A missing "ConnectionType" is an empty optional, which also differs from "USB", so such a
    // device is dropped like one on another connection.
    if (connectionType != "USB" || !deviceID || !serial) {
        return std::nullopt;
    }
    return UsbmuxDevice{*deviceID, *serial, std::nullopt};
}

std::optional<ListenEvent> listenEventOf(plist_t message)
{
    const auto number = integerValue(dictionaryItem(message, "DeviceID"));
    const auto type = stringValue(dictionaryItem(message, "MessageType"));
    // Both event kinds need the number from the message's top level, not the one inside
    // "Properties".
    if (!number || !type) {
        return std::nullopt;
    }
    if (*type == "Attached") {
        // A missing or malformed "Properties" reads as empty, which no device can be built from.
        return ListenEvent{ListenEvent::Kind::attached, *number, deviceFromProperties(dictionaryItem(message, "Properties"))};
    }
    if (*type == "Detached") {
        return ListenEvent{ListenEvent::Kind::detached, *number, std::nullopt};
    }
    return std::nullopt;
}

Plist deviceProperties(const UsbmuxDevice& device, std::string_view connectionType)
{
    Plist properties = makeDictionary();
    setString(properties.get(), "ConnectionType", connectionType);
    setInteger(properties.get(), "DeviceID", device.deviceID);
    setString(properties.get(), "SerialNumber", device.udid);
    return properties;
}

Plist attachedMessage(std::int64_t number, const UsbmuxDevice& device, std::string_view connectionType)
{
    Plist message = makeDictionary();
    setString(message.get(), "MessageType", "Attached");
    setInteger(message.get(), "DeviceID", number);
    // The outer dictionary takes ownership of the inserted node, hence release(): keeping it in
    // the Plist as well would free it twice.
    plist_dict_set_item(message.get(), "Properties", deviceProperties(device, connectionType).release());
    return message;
}

Plist detachedMessage(std::int64_t number)
{
    Plist message = makeDictionary();
    setString(message.get(), "MessageType", "Detached");
    setInteger(message.get(), "DeviceID", number);
    return message;
}

// A reply with no "DeviceList" array gives the same empty result as one that lists no devices.
std::vector<UsbmuxDevice> devicesOf(plist_t reply)
{
    std::vector<UsbmuxDevice> devices;
    plist_t list = dictionaryItem(reply, "DeviceList");
    if (list == nullptr || plist_get_node_type(list) != PLIST_ARRAY) {
        return devices;
    }
    const std::uint32_t count = plist_array_get_size(list);
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t entry = plist_array_get_item(list, i);
        if (!isDictionary(entry)) {
            continue;
        }
        // An entry without "Properties" reads as an empty dictionary, which yields no device.
        if (auto device = deviceFromProperties(dictionaryItem(entry, "Properties"))) {
            devices.push_back(std::move(*device));
        }
    }
    return devices;
}

tl::expected<void, Failure> judgeConnectReply(plist_t reply)
{
    if (stringValue(dictionaryItem(reply, "MessageType")) != "Result") {
        return tl::make_unexpected(Failure::protocolError("unexpected reply to Connect"));
    }
    // A "Result" without a readable number becomes -1, so it ends in the default case as a failure
    // and cannot pass for success, which is 0.
    const std::int64_t number = integerValue(dictionaryItem(reply, "Number")).value_or(-1);
    switch (number) {
    case 0: return {};
    case 2: return tl::make_unexpected(Failure::noDevice());
    case 3: return tl::make_unexpected(Failure::refused());
    default: return tl::make_unexpected(Failure::result(number));
    }
}

tl::expected<std::vector<std::byte>, Failure> lockdownNameRequest()
{
    Plist request = makeDictionary();
    setString(request.get(), "Request", "GetValue");
    setString(request.get(), "Key", "DeviceName");
    setString(request.get(), "Label", programName);
    auto xml = toXml(request.get());
    if (!xml) {
        return tl::make_unexpected(xml.error());
    }
    const auto length = static_cast<std::uint32_t>(xml->size());
    std::vector<std::byte> out;
    out.reserve(lockdownLengthSize + xml->size());
    // Highest byte first, and the four prefix bytes are not counted: 300 bytes of XML give 00 00
    // 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::byte>((length >> shift) & 0xFF));
    }
    out.insert(out.end(), xml->begin(), xml->end());
    return out;
}

tl::expected<std::uint32_t, Failure> lockdownReplyLength(std::span<const std::byte, lockdownLengthSize> prefix)
{
    std::uint32_t length = 0;
    for (std::byte b : prefix) {
        length = (length << 8) | std::to_integer<std::uint32_t>(b);
    }
    // Zero is refused here because a reply without a body cannot hold a name.
    if (length == 0 || length > maxLockdownReplyLength) {
        return tl::make_unexpected(Failure::protocolError("bad lockdown reply length " + std::to_string(length)));
    }
    return length;
}

tl::expected<std::string, Failure> deviceNameOf(std::span<const std::byte> reply)
{
    // One failure serves every case below: a reply of unusable size, one without a "Value" string,
    // and an empty name.
    const auto notAnswered = tl::make_unexpected(Failure::protocolError("lockdown GetValue(DeviceName) not answered"));
    if (reply.empty() || reply.size() > maxLockdownReplyLength) {
        return notAnswered;
    }
    plist_t raw = nullptr;
    plist_from_xml(reinterpret_cast<const char*>(reply.data()), static_cast<std::uint32_t>(reply.size()), &raw);
    Plist root(raw);
    auto name = stringValue(dictionaryItem(root.get(), "Value"));
    if (!name || name->empty()) {
        return notAnswered;
    }
    return *name;
}

} // namespace tarn::Usbmux
