#pragma once

// Random identifiers made of chosen characters.

#include "core/text/text.h"

namespace corvane {

// Character classes RandomText can draw from.
enum RandomClass : unsigned {
    kRandomDigits = 1,
    kRandomLower = 2,
    kRandomUpper = 4,
    // The 33 ASCII characters from the space to "~" that are neither letters nor digits.
    kRandomPunctuation = 8,
};

// `count` characters drawn uniformly from the selected classes (digits when none is
// selected); a count of 0 or less gives "".
Text RandomText(int count, unsigned classes = 0);

// `count` decimal digits, each drawn uniformly from 0 to 9; a leading 0 is kept. A count of 0
// or less gives "".
Text RandomDigits(int count);

}  // namespace corvane
