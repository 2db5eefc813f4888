#include "core/script/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace corvane {

std::string NumberToText(double number) {
    if (std::isnan(number)) {
        return "NaN";
    }
    if (std::isinf(number)) {
        return number < 0 ? "-Infinity" : "Infinity";
    }
    if (number == 0) {
        return "0";  // negative zero included
    }

    // The shortest round-trip form in scientific notation, "d.ddde+XX", gives the significant
    // digits and the decimal exponent; the layout around them is ours.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(number),
                                      std::chars_format::scientific);
    if (error != std::errc()) {
        return "NaN";
    }
    std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

    // With the digits d1..dk and n = exponent + 1, the value is 0.d1..dk x 10^n.
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    std::string out = number < 0 ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += n - 1 < 0 ? '-' : '+';
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

}  // namespace corvane
