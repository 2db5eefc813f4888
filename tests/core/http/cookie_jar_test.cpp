/*
 * Drives a cookie jar through its public calls and compares the text it holds afterwards. The jar
 * is filled from a cookie text, from the Set-Cookie lines of a header block, or by the write form
 * of All, and is read back through All without an argument or by name through Value. A changed
 * pair keeps its place and a new name goes to the end. The jars are built inside the tests, so
 * nothing carries over from one case to the next.
 */
#include "core/http/cookie_jar.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/text/encoding.h"

namespace corvane {
namespace {

// A missing name reads as an empty text, not as an error, and filling from an empty text counts as
// no change.
TEST(CookieJar, NewJarIsEmpty) {
    CookieJar jar;
    EXPECT_EQ(jar.All(), "");
    EXPECT_TRUE(jar.IsEmpty());
    EXPECT_EQ(jar.Value("a"), "");
    EXPECT_FALSE(jar.Delete("a"));
    EXPECT_FALSE(jar.SetFromText(""));
    EXPECT_FALSE(jar.MergeSetCookies(""));
}

// Names match exactly: "b" must not hit the tail of "xb", and "B" finds nothing. The first =
// splits a pair, so t=x=y has the value x=y.
TEST(CookieJar, ValuesByName) {
    CookieJar jar;
    ASSERT_TRUE(jar.SetFromText("a=1; b=2; xb=3; t=x=y; 名=值"_gbk));
    EXPECT_FALSE(jar.IsEmpty());
    EXPECT_EQ(jar.All(), "a=1; b=2; xb=3; t=x=y; 名=值"_gbk);
    EXPECT_EQ(jar.Value("b"), "2");
    EXPECT_EQ(jar.Value("b", true), "b=2");
    EXPECT_EQ(jar.Value("xb"), "3");
    EXPECT_EQ(jar.Value("t"), "x=y");
    EXPECT_EQ(jar.Value("名"_gbk), "值"_gbk);
    EXPECT_EQ(jar.Value("B"), "");
    EXPECT_EQ(jar.Value("c"), "");
}

// Each case starts from a jar holding `initial` (through SetFromText), applies one operation
// and checks its result and the jar's content.
TEST(CookieJar, Operations) {
    struct Case {
        std::string name;
        Text initial;
        std::function<bool(CookieJar&)> operation;
        // In the write form cases, true means that the text All returned was as expected, not that
        // the jar changed.
        bool changed;
        Text all;
    };
    const Case cases[] = {
        {"set on empty jar", "", [](CookieJar& j) { return j.SetFromText("a=1; b=2"); }, true,
         "a=1; b=2"},
        {"spaces removed inside values", "",
         [](CookieJar& j) { return j.SetFromText("a = 1;　b=x y"_gbk); }, true, "a=1; b=xy"},
        {"empty value adds nothing", "", [](CookieJar& j) { return j.SetFromText("c="); }, false,
         ""},
        {"deletion marker adds nothing", "a=1",
         [](CookieJar& j) { return j.SetFromText("c=deleted; d=DELETED; e=Deleted"); }, false,
         "a=1"},
        {"deletion marker replaces a value", "a=1; b=2",
         [](CookieJar& j) { return j.SetFromText("b=deleted"); }, true, "a=1; b=deleted"},
        {"change keeps the order", "a=1; b=2; c=3",
         [](CookieJar& j) { return j.SetFromText("b=20; d=4"); }, true, "a=1; b=20; c=3; d=4"},
        {"empty value removes", "a=1; b=2; c=3", [](CookieJar& j) { return j.SetFromText("b="); },
         true, "a=1; c=3"},
        {"pieces without = ignored", "a=1", [](CookieJar& j) { return j.SetFromText("flag;;"); },
         false, "a=1"},
        {"merge changes and removes", "a=1; b=2",
         [](CookieJar& j) {
             // Both lines act on the jar: b takes the value 3 without its path attribute, and the
             // empty value removes a, which leaves "b=3".
             return j.MergeSetCookies(
                 "HTTP/1.1 200 OK\r\nSet-Cookie: b=3; path=/\r\n"
                 "Set-Cookie: a=\r\n\r\n");
         },
         true, "b=3"},
        {"merge lower-case name", "a=1",
         [](CookieJar& j) { return j.MergeSetCookies("set-cookie: a=5; HttpOnly\r\n"); }, true,
         "a=5"},
        {"merge appends new cookies", "a=1",
         [](CookieJar& j) {
             // Blanks before the name are dropped, but the one before the semicolon stays in the
             // value, hence "sid=x=1 ; z=9" with a blank ahead of the separator.
             return j.MergeSetCookies("Set-Cookie:   sid=x=1 ; Secure\r\nSET-COOKIE: z=9\r\n");
         },
         true, "a=1; sid=x=1 ; z=9"},
        {"merge ignores deletion markers of unknown cookies", "a=1",
         [](CookieJar& j) { return j.MergeSetCookies("Set-Cookie: gone=deleted; path=/\r\n"); },
         false, "a=1"},
        {"merge needs a line end", "a=1",
         [](CookieJar& j) { return j.MergeSetCookies("Set-Cookie: b=2"); }, false, "a=1"},
        {"merge without cookie lines", "a=1",
         [](CookieJar& j) { return j.MergeSetCookies("HTTP/1.1 200 OK\r\n\r\n"); }, false, "a=1"},
        {"delete by names and values", "a=1; b=2; c=3",
         [](CookieJar& j) { return j.Delete("a; b=x"); }, true, "c=3"},
        {"delete of unknown names", "a=1", [](CookieJar& j) { return j.Delete("b; ab"); }, false,
         "a=1"},
        {"write form ending in ;", "x=0", [](CookieJar& j) { return j.All("a=1;") == "a=1;"; },
         true, "a=1"},
        {"write form in stored form", "",
         [](CookieJar& j) { return !j.All("; a=1; b=2; ").empty(); }, true, "a=1; b=2"},
        {"write form of nothing", "a=1", [](CookieJar& j) { return j.All("").empty(); }, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CookieJar jar;
        // The result is not checked, because an empty `initial` makes SetFromText return false
        // although the empty jar is just what the case wants.
        jar.SetFromText(c.initial);
        EXPECT_EQ(c.operation(jar), c.changed);
        EXPECT_EQ(jar.All(), c.all);
    }
}

TEST(CookieJar, WriteFormStoresLikeSetFromText) {
    CookieJar written;
    written.All("a=1;");
    CookieJar set;
    set.SetFromText("a=1");
    EXPECT_EQ(written.All(), set.All());
    EXPECT_EQ(written.Value("a"), "1");
    // The pair written by All must be found by name again; a second a in the text would mean it
    // was stored in another form.
    EXPECT_TRUE(written.SetFromText("a=2"));
    EXPECT_EQ(written.All(), "a=2");
}

}  // namespace
}  // namespace corvane
