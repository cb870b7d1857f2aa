#pragma once

#include <string>

namespace tarn {

// Number texts for the control messages we send. Neither depends on the process locale, and
// neither ever yields text that is not a JSON number: a NaN or an infinity is written as zero
// (the wire has no form for them, and a receiver must never be handed invalid JSON).

// The shortest decimal text that reads back as the same double, always with at least one
// digit after the point: 12 → "12.0", 0.1 → "0.1", -0.0 → "-0.0". Magnitudes from 1e-4 up to
// (not including) 1e16 are written in positional form, which keeps millisecond timestamps
// readable; others get an exponent with no "+" and no leading zeros: 1e21 → "1.0e21",
// 1e-7 → "1.0e-7".
std::string decimalDouble(double value);
void appendDecimalDouble(std::string& out, double value);

// The value rounded to `decimals` digits after the point, as C's "%.*f" writes it in the
// "C" locale: fixedDecimals(0.5, 4) → "0.5000".
std::string fixedDecimals(double value, int decimals);

} // namespace tarn
