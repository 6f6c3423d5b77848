// Number formatting shared by the encoders, writers and the template engine.
#pragma once

#include <string>

namespace zelvan::formats {

// Shortest text that reads back as the same double, in the 'g' style: an
// exponent (e, sign, at least two digits) when the decimal exponent is below
// -4 or is 6 and above. 1234567 -> "1.234567e+06",
// 42 -> "42", 0.0001 -> "0.0001", 0.00001 -> "1e-05", +Inf -> "+Inf", NaN -> "NaN".
std::string formatFloatG(double v);

// The same at single precision (the value is first rounded to a float).
std::string formatFloatG32(double v);

// A double as a JSON number: shortest form, no fraction when whole, an
// exponent below 1e-6 and from 1e21 up ("1e-7", "1e+21"). Not for Inf/NaN.
std::string formatFloatJSON(double v);

}  // namespace zelvan::formats
