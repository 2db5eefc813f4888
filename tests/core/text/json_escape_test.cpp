#include "core/text/json_escape.h"

#include <gtest/gtest.h>

#include "core/text/encoding.h"

namespace corvane {
namespace {

TEST(JsonEscapeTest, EscapesWhatWouldEndOrBreakAString) {
    struct Case {
        Text text;
        bool keepEscapes;
        Text expected;
    };
    const Case cases[] = {
        {"plain-name_1.zip", false, "plain-name_1.zip"},
        {R"(a"b\c)", false, R"(a\"b\\c)"},
        {"l1\nl2\r\t\x01\x1f", false, R"(l1\nl2\r\t\u0001\u001f)"},
        {"\b\f/", false, R"(\b\f/)"},
        // Two-byte characters pass whole, a 0x5C second byte included.
        {"中文"_gbk + "\xD5\x5C", false, "中文"_gbk + "\xD5\x5C"},
        // Cut out of JSON: escapes stay, a backslash that starts none is escaped.
        {R"(a\u0026b\"c\\d\/)", true, R"(a\u0026b\"c\\d\/)"},
        {R"(a\u00zz)", true, R"(a\\u00zz)"},
        {R"(end\)", true, R"(end\\)"},
        {R"(a"b)", true, R"(a\"b)"},
        {R"(a\u0026)", false, R"(a\\u0026)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonEscape(c.text, c.keepEscapes), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace corvane
