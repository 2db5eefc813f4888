/*
 * Pins how ResponseHeaderValue picks a value out of a raw block of response headers.
 */
#include "core/resolvers/feijipan_scheme.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The name is matched with its case, and a repeated name within the line moves the start:
// "Location: a Location: b" gives "b". No match gives an empty text.
TEST(ResponseHeaderValue, TakesTheFirstLineBeginningWithTheName) {
    const struct {
        Text headers;
        Text expected;
    } cases[] = {
        {"HTTP/1.1 302 Found\r\nLocation: http://h/f?a=1\r\nServer: x\r\n\r\n", "http://h/f?a=1"},
        {"HTTP/1.1 302 Found\r\nlocation: http://h/f\r\n\r\n", ""},
        {"Location: a\r\nLocation: b\r\n", "a"},
        {"Location: a Location: b\r\n", "b"},
        {"Locationx: a\r\n", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResponseHeaderValue(c.headers, "Location"), c.expected) << c.headers;
    }
}

}  // namespace
}  // namespace corvane
