#include "core/resolvers/resolver_text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ReplacePairsTest, AppliesEachPairToTheWholeText) {
    struct Case {
        Text text;
        std::vector<ReplacePair> pairs;
        std::int64_t start;
        std::int64_t count;
        bool caseSensitive;
        Text expected;
    };
    const Case cases[] = {
        {"https://d.example/web/#/p&data=k&isShare=1",
         {{"/#", ""}, {"&isShare=1", ""}},
         1,
         -1,
         false,
         "https://d.example/web/p&data=k"},
        // Letter case is ignored unless asked for.
        {"a&ISSHARE=1b&IsShare=1", {{"&isShare=1", ""}}, 1, -1, false, "ab"},
        {"a&ISSHARE=1b&isShare=1", {{"&isShare=1", ""}}, 1, -1, true, "a&ISSHARE=1b"},
        // A later pair sees what the earlier ones made.
        {"abc", {{"a", "b"}, {"bb", "x"}}, 1, -1, false, "xc"},
        // An empty "from" changes nothing.
        {"abc", {{"", "zz"}, {"c", "d"}}, 1, -1, false, "abd"},
        // Only occurrences at or after the start, and no more than the count.
        {"xaxaxa", {{"x", "-"}}, 2, -1, false, "xa-a-a"},
        {"xaxaxa", {{"x", "-"}}, 1, 2, false, "-a-axa"},
        {"xax", {{"x", "-"}}, 99, -1, false, "xax"},
        {"", {{"x", "-"}}, 1, -1, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplacePairs(c.text, c.pairs, c.start, c.count, c.caseSensitive), c.expected)
            << c.text;
    }
}

TEST(ReplacePairsTest, MatchesOnlyWholeCharacters) {
    // The second byte of this character is 0x5C, a backslash when read alone.
    const Text text = "\xD5\x5C/#";
    EXPECT_EQ(ReplacePairs(text, {{"\\", "!"}, {"/#", ""}}), "\xD5\x5C");
}

}  // namespace
}  // namespace corvane
