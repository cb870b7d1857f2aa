/*
 * Builds the receiver's control messages by joining raw JSON fragments with values already
 * rendered as JSON text. Strings pass through jsonString, which adds the quotes, doubles through
 * the decimal helpers, and integers through std::to_string. The functions share no state, and each
 * returns one complete object with no line break or length prefix around it.
 */
#include "tarn-receiver/outgoing_messages.h"

#include <nlohmann/json.hpp>

#include "protocol/json_number.h"

namespace tarn::receiver {

std::string jsonString(std::string_view text)
{
    // The replace handler writes U+FFFD for invalid UTF-8, where the default strict handler would
    // throw. The indent of -1 keeps the output on one line.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string helloMessage(const HelloSettings& hello)
{
    std::string out = R"({"type":"hello","pixelsWide":)" + std::to_string(hello.pixelsWide) +
                      R"(,"pixelsHigh":)" + std::to_string(hello.pixelsHigh) + R"(,"scale":)";
    appendDecimalDouble(out, hello.scale);
    out += R"(,"device":)" + jsonString(hello.device);
    // Each optional member brings its own leading comma, so the object stays well formed whichever
    // are left out.
    if (hello.id) {
        out += R"(,"id":)" + jsonString(*hello.id);
    }
    if (hello.wifiCode) {
        out += R"(,"wifiCode":)" + jsonString(*hello.wifiCode);
    }
    if (hello.pv) {
        out += R"(,"pv":)" + std::to_string(*hello.pv);
    }
    out += '}';
    return out;
}

std::string pingMessage(std::int64_t t)
{
    return R"({"type":"ping","t":)" + std::to_string(t) + "}";
}

std::string touchMessage(std::string_view phase, double x, double y, std::int64_t t)
{
    return R"({"type":"touch","phase":)" + jsonString(phase) + R"(,"x":)" + decimalDouble(x) + R"(,"y":)" +
           decimalDouble(y) + R"(,"t":)" + std::to_string(t) + "}";
}

std::string scrollMessage(double dx, double dy)
{
    return R"({"type":"scroll","dx":)" + decimalDouble(dx) + R"(,"dy":)" + decimalDouble(dy) + "}";
}

std::string bareMessage(std::string_view type)
{
    return R"({"type":)" + jsonString(type) + "}";
}

std::string textMemberMessage(std::string_view type, std::string_view member, std::string_view text)
{
    return R"({"type":)" + jsonString(type) + "," + jsonString(member) + ":" + jsonString(text) + "}";
}

} // namespace tarn::receiver
