#include "core/text/cutters.h"

#include <gtest/gtest.h>

#include "core/text/encoding.h"

namespace corvane {
namespace {

TEST(TextBetween, CutsAfterTheLeftMarkerOnly) {
    EXPECT_EQ(TextBetween("x=1&y=2", "x=", "&"), "1");
    EXPECT_EQ(TextBetween("x=1&y=2", "y=", "&"), "");  // no right marker after the left one
    EXPECT_EQ(TextBetween("&x=1&", "x=", "&"), "1");   // a right marker before it is ignored
    EXPECT_EQ(TextBetween("[a][b]", "[", "]"), "a");   // the first left marker only
    EXPECT_EQ(TextBetween("ab", "a", "b"), "");        // right follows left at once
    EXPECT_EQ(TextBetween("abc", "z", "c"), "");
    EXPECT_EQ(TextBetween("[a][b]", "[", "]", 2), "b");
    EXPECT_EQ(TextBetween("<A>x</a>", "<a>", "</A>", 1, true), "x");
    EXPECT_EQ(TextBetween("<A>x</a>", "<a>", "</A>"), "");
}

TEST(TextBetween, QuoteMarkerStandsForADoubleQuote) {
    const std::string quote = "#引号"_gbk;
    EXPECT_EQ(TextBetween(R"({"id":"42","n":1})", quote + "id" + quote + ":" + quote, quote), "42");
}

TEST(TextBetween, MarkersMatchOnlyOnCharacterBoundaries) {
    // "中" D6 D0, "文" CE C4; the value between "\xD0" markers would be wrong if a trail byte
    // counted.
    const std::string page = "key=" + "中文"_gbk + ";";
    EXPECT_EQ(TextBetween(page, "=", ";"), "中文"_gbk);
    EXPECT_EQ(TextBetween(page, "\xD0", ";"), "");
}

struct CutCase {
    std::int64_t start;
    std::string left;   // TextLeftOf("a/b/c", "/", start)
    std::string right;  // TextRightOf("a/b/c", "/", start)
};

TEST(TextLeftOfRightOf, StartRulesOfBothCutters) {
    const CutCase cases[] = {
        {0, "a", "c"},       // defaults: first for left, last for right
        {-1, "a/b", "b/c"},  // -1 turns both around
        {3, "a/b", "b/c"},   // left: first at or after 3; right: last within first 2 bytes
        {4, "a/b", ""},      // left: the "/" at 4; right: nothing within the first byte
        {5, "", ""},         // left: nothing at or after 5; right: within the first 0 bytes
        {-2, "a", "b/c"},    // left: last within first 3 bytes; right: first at or after 2
        {-4, "", "c"},       // left: within first 1 byte; right: first at or after 4
        {-5, "", ""},       {-9, "", ""},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(TextLeftOf("a/b/c", "/", c.start), c.left);
        EXPECT_EQ(TextRightOf("a/b/c", "/", c.start), c.right);
    }
}

TEST(TextLeftOfRightOf, AbsentMarkerAndCaseFlag) {
    EXPECT_EQ(TextLeftOf("a/b", "|"), "");
    EXPECT_EQ(TextRightOf("a/b", "|"), "");
    EXPECT_EQ(TextLeftOf("", "/"), "");
    EXPECT_EQ(TextRightOf("", "/"), "");
    EXPECT_EQ(TextLeftOf("fooXbar", "x"), "");
    EXPECT_EQ(TextLeftOf("fooXbar", "x", 0, true), "foo");
    EXPECT_EQ(TextRightOf("fooXbarxz", "X", 0, true), "z");
    EXPECT_EQ(TextRightOf("key: value", ": "), "value");
    EXPECT_EQ(TextRightOf("a::b", "::"), "b");
}

}  // namespace
}  // namespace corvane
