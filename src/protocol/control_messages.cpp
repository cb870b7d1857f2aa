/*
 * Builds the outgoing control messages as finished JSON strings. All but updateRequired come from
 * literal templates, which fixes the member order, and their floating-point values go through the
 * json_number helpers. updateRequired uses the JSON writer because a device name may contain
 * characters that need escaping. The functions share no state.
 */
#include "protocol/control_messages.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "protocol/base64.h"
#include "protocol/brand.h"
#include "protocol/json_number.h"
#include "protocol/wire_protocol.h"

namespace tarn::ControlMessage {

std::string ping(const PingReport& report)
{
    // Doubled braces are fmt's escape for literal ones. The text stops right after "inp50":
    // because appendDecimalDouble appends the value in place. With 3 encoder drops and 2 network
    // drops, "drops" is 5.
    std::string out = fmt::format(R"({{"type":"ping","drops":{},"encDrops":{},"netDrops":{},"pending":{},"inp50":)",
        report.encDrops + report.netDrops, report.encDrops, report.netDrops, report.pending);
    appendDecimalDouble(out, report.inp50);
    out += R"(,"inp95":)";
    appendDecimalDouble(out, report.inp95);
    out += fmt::format(R"(,"capFps":{}}})", report.capFps);
    return out;
}

std::string pong(double t, double mt)
{
    std::string out = R"({"type":"pong","t":)";
    appendDecimalDouble(out, t);
    out += R"(,"mt":)";
    appendDecimalDouble(out, mt);
    out += '}';
    return out;
}

std::string welcome(CaptureMode mode)
{
    return fmt::format(
        R"({{"type":"{}","pv":{},"min":{},"features":["{}","{}","{}"],"mode":"{}"}})", WireMessage::welcome,
        WireProtocol::version, WireProtocol::minimumReceiverVersion, WireMessage::textInput,
        WireMessage::displayMode, WireMessage::inputFocus, text(mode));
}

std::string displayState(CaptureMode mode, bool ready)
{
    return fmt::format(R"({{"type":"{}","mode":"{}","ready":{}}})", WireMessage::displayState, text(mode), ready);
}

std::string inputFocus()
{
    return fmt::format(R"({{"type":"{}","editable":true}})", WireMessage::inputFocus);
}

std::string cursor(double x, double y)
{
    return fmt::format(R"({{"type":"cursor","x":{},"y":{},"v":1}})", fixedDecimals(x, 4), fixedDecimals(y, 4));
}

std::string cursorHidden()
{
    return R"({"type":"cursor","v":0})";
}

std::string cursorImage(double nw, double nh, double ax, double ay, std::span<const std::byte> png)
{
    // The Base64 alphabet has no quote or backslash, so the image can stand between quotes
    // unescaped.
    return fmt::format(R"({{"type":"cursorImg","nw":{},"nh":{},"ax":{},"ay":{},"png":"{}"}})",
        fixedDecimals(nw, 5), fixedDecimals(nh, 5), fixedDecimals(ax, 3), fixedDecimals(ay, 3), base64(png));
}

std::string updateRequired(std::string_view deviceName)
{
    // fmt::runtime moves the check of the template to run time: a second {} in
    // updateRequiredMessage would compile and then throw here.
    nlohmann::json message = {
        {"type", WireMessage::updateRequired},
        {"target", "ios"},
        {"store", Brand::helpURL},
        {"message",
            fmt::format(fmt::runtime(updateRequiredMessage), deviceName)},
    };
    // An indent of -1 gives compact output. The default error handler would throw on a name that
    // is not UTF-8.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tarn::ControlMessage
