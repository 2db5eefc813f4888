/*
 * Joins the selected character classes into a pool and picks from it by a uniformly drawn index.
 */
#include "core/text/random_text.h"

#include <random>
#include <string>

namespace corvane {
namespace {

std::string CharactersOf(unsigned classes) {
    // Bits outside the four classes count as no selection. The fallback keeps the pool from being
    // empty, in which case `pool.size() - 1` would wrap around.
    if ((classes & (kRandomDigits | kRandomLower | kRandomUpper | kRandomPunctuation)) == 0) {
        classes = kRandomDigits;
    }
    std::string pool;
    if (classes & kRandomDigits) {
        pool += "0123456789";
    }
    if (classes & kRandomLower) {
        pool += "abcdefghijklmnopqrstuvwxyz";
    }
    if (classes & kRandomUpper) {
        pool += "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    }
    if (classes & kRandomPunctuation) {
        pool += " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    }
    return pool;
}

}  // namespace

Text RandomText(int count, unsigned classes) {
    if (count <= 0) {
        return "";
    }
    // Each thread seeds its own generator on first use and carries it on between calls, so no lock
    // is needed.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const std::string pool = CharactersOf(classes);
    // Both bounds are inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    Text text;
    text.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        text += pool[pick(generator)];
    }
    return text;
}

Text RandomDigits(int count) {
    return RandomText(count, kRandomDigits);
}

}  // namespace corvane
