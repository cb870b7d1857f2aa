/*
 * Formats doubles with std::to_chars and fmt, then adjusts the to_chars text where the wire form
 * differs. appendDecimalDouble chooses positional or scientific form by magnitude, and
 * appendWithFraction adds the ".0" that to_chars leaves out of whole values.
 */
#include "protocol/json_number.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace tarn {

namespace {

constexpr double positionalFloor = 1e-4;
constexpr double positionalCeiling = 1e16;

void appendWithFraction(std::string& out, std::string_view mantissa)
{
    out += mantissa;
    if (mantissa.find('.') == std::string_view::npos) {
        out += ".0";
    }
}

} // namespace

void appendDecimalDouble(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        value = 0.0;
    }
    // Long enough for any shortest form: 17 significant digits, sign, point, exponent, and up to
    // three zeros after the point in positional form.
    char text[64];
    const double magnitude = std::fabs(value);
    // Zero lies below the floor, so it needs its own test. -0.0 passes it too and keeps its sign,
    // because value and not magnitude is formatted.
    if (magnitude == 0.0 || (magnitude >= positionalFloor && magnitude < positionalCeiling)) {
        auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
        appendWithFraction(out, std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
        return;
    }
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    std::string_view written(text, static_cast<std::size_t>(result.ptr - text));
    // For 1e-7 to_chars writes "1e-07": the mantissa "1" becomes "1.0", the minus is kept and the
    // exponent loses its zero, giving "1.0e-7".
    auto e = written.find('e');
    appendWithFraction(out, written.substr(0, e));
    out += 'e';
    std::string_view exponent = written.substr(e + 1);
    if (exponent.front() == '-') {
        out += '-';
    }
    exponent.remove_prefix(1); // to_chars always writes the exponent's sign
    while (exponent.size() > 1 && exponent.front() == '0') {
        exponent.remove_prefix(1);
    }
    out += exponent;
}

std::string decimalDouble(double value)
{
    std::string out;
    appendDecimalDouble(out, value);
    return out;
}

std::string fixedDecimals(double value, int decimals)
{
    if (!std::isfinite(value)) {
        value = 0.0;
    }
    // The inner braces take the precision from `decimals`.
    return fmt::format("{:.{}f}", value, decimals);
}

} // namespace tarn
