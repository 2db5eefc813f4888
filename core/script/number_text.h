#pragma once

// The text form of a double that script engines give a number when it becomes a string.

#include <string>

namespace corvane {

// The shortest decimal that reads back to the same double. Magnitudes from 1e-6 up to below
// 1e21 are written without an exponent (integral values without a decimal point: "12"); the
// others as mantissa, "e", sign and exponent ("1e+21", "1.5e-7"). Negative zero gives "0",
// NaN "NaN" and the infinities "Infinity" and "-Infinity". ASCII only.
std::string NumberToText(double number);

}  // namespace corvane
