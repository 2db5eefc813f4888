/*
 * Drives ScriptHost with small JavaScript programs and checks the text, errors and settings that
 * come back. ExecuteStatement and AddCode load code, Run calls a function by name with text
 * arguments, and Eval gives an expression's value as text. LastError describes a failure and is
 * empty again after a call that succeeds. Loaded code and globals stay in a host from call to
 * call, so the steps inside a test depend on their order, while each test makes its own host.
 */
#include "core/script/script_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/text/encoding.h"
#include "tests/support/core_app.h"

namespace corvane {
namespace {

// Turns text into upper-case hexadecimal of its UTF-8 bytes, as the services' encryption
// routines hand back their ciphertext; the extra arguments are ignored.
constexpr const char* kServiceLikeScript = R"js(
var prefix = "K";
function Encode(text, unused1, unused2, unused3) {
    var bytes = unescape(encodeURIComponent(text)), out = prefix;
    for (var i = 0; i < bytes.length; i++) {
        var h = bytes.charCodeAt(i).toString(16).toUpperCase();
        out += (h.length < 2 ? "0" : "") + h;
    }
    return out;
}
function Arguments() {
    return arguments.length + ":" + Array.prototype.join.call(arguments, "|");
}
)js";

// The application object is set up once, before the suite's first test. The test that needs a
// process without one is therefore a plain TEST outside this fixture.
class ScriptHostTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::EnsureCoreApplication(); }
};

TEST_F(ScriptHostTest, LoadsAScriptAndRunsItsFunctions) {
    ScriptHost host;
    ASSERT_TRUE(host.ExecuteStatement(kServiceLikeScript)) << host.LastError();
    EXPECT_EQ(host.LastError(), "");
    // The bytes of a, | and 1 are 61, 7C and 31, written after the prefix K.
    EXPECT_EQ(host.Run("Encode", "a|1", "", "", ""), "K617C31");
    // The argument goes in as GBK, yet the script sees the character itself: its UTF-8 bytes are
    // E4 B8 AD, whereas its GBK bytes would have given D6D0.
    EXPECT_EQ(host.Run("Encode", "中"_gbk), "KE4B8AD");
    EXPECT_EQ(host.Eval("prefix + '中'"_gbk), "K中"_gbk);
    // Declaring prefix again assigns the same global, so the Encode loaded earlier picks up P and
    // gives P61 below.
    host.AddCode("var prefix = 'P'; function Twice(x) { return x + x; }");
    EXPECT_EQ(host.LastError(), "");
    EXPECT_EQ(host.Run("Twice", "ab"), "abab");
    EXPECT_EQ(host.Run("Encode", "a"), "P61");
}

TEST_F(ScriptHostTest, RunPassesTheLongestRunOfGivenArguments) {
    ScriptHost host;
    ASSERT_TRUE(host.ExecuteStatement(kServiceLikeScript));
    using A = std::optional<Text>;
    const A none = std::nullopt;
    struct RunCase {
        A a1, a2, a3, a4, a5, a6;
        std::string expected;
    };
    // Counting stops at the first argument not given: x, y, none, w passes two and drops the w. An
    // empty string counts as given, so two of them arrive as 2 arguments joined to a lone bar.
    const RunCase cases[] = {
        {none, none, none, none, none, none, "0:"},
        {"x", none, none, none, none, none, "1:x"},
        {"x", "y", none, "w", none, none, "2:x|y"},
        {none, "y", "z", none, none, none, "0:"},
        {"1", "2", "3", "4", none, none, "4:1|2|3|4"},
        {"1", "2", "3", "4", "5", "6", "6:1|2|3|4|5|6"},
        {"", "", none, none, none, "6", "2:|"},
    };
    for (const RunCase& c : cases) {
        EXPECT_EQ(host.Run("Arguments", c.a1, c.a2, c.a3, c.a4, c.a5, c.a6), c.expected);
    }
    EXPECT_EQ(host.Run("Arguments", "x", "y", std::nullopt, "w"), "2:x|y");
}

TEST_F(ScriptHostTest, ASyntaxErrorLoadsNothing) {
    ScriptHost host;
    // The text is parsed as a whole before it runs, so the error in the first line also keeps the
    // valid second line from setting loaded.
    EXPECT_FALSE(host.ExecuteStatement("function Broken(a) { return a + ; }\nvar loaded = 1;"));
    EXPECT_NE(host.LastError(), "");
    EXPECT_EQ(host.Run("Broken", "x"), "");
    EXPECT_NE(host.LastError(), "");
    // typeof does not throw for an undeclared name, so this call succeeds and clears the error
    // left by Run.
    EXPECT_EQ(host.Eval("typeof loaded"), "undefined");
    EXPECT_EQ(host.LastError(), "");
}

TEST_F(ScriptHostTest, EvalGivesValuesAsTextAndErrorsAsEmpty) {
    ScriptHost host;
    ASSERT_TRUE(host.ExecuteStatement(
        "var tricky = { toString: function () { throw new Error('no text'); } };"));
    struct EvalCase {
        std::string expression;
        std::string text;
        std::string error;
    };
    // The values undefined and null give empty text just as a failure does, and LastError alone
    // tells them apart. Throwing an empty string still leaves a fixed message, so that case does
    // not look like success. Evaluating tricky works, but turning it into text runs its toString,
    // whose error is reported like one from the expression.
    const EvalCase cases[] = {
        {"1 + 1", "2", ""},
        {"0.1 + 0.2", "0.30000000000000004", ""},
        {"1e21", "1e+21", ""},
        {"'x' + 'y'", "xy", ""},
        {"true", "true", ""},
        {"undefined", "", ""},
        {"null", "", ""},
        {"({})", "[object Object]", ""},
        {"[1, [2, 3], null]", "1,2,3,", ""},
        {"new Error('as value')", "Error: as value", ""},
        {"typeof print + typeof XMLHttpRequest + typeof Qt", "undefinedundefinedundefined", ""},
        {"throw new Error('boom')", "", "Error: boom"},
        {"throw 5", "", "5"},
        {"throw ''", "", "Exception thrown and not caught"},
        {"missing + 1", "", "ReferenceError: missing is not defined"},
        {"tricky", "", "Error: no text"},
        {"(function f() { return f(); })()", "", "RangeError: Maximum call stack size exceeded."},
    };
    for (const EvalCase& c : cases) {
        EXPECT_EQ(host.Eval(c.expression), c.text) << c.expression;
        EXPECT_EQ(host.LastError(), c.error) << c.expression;
    }
    EXPECT_FALSE(host.ExecuteStatement("throw 'thrown text'"));
    EXPECT_EQ(host.LastError(), "thrown text");
    // tricky exists but is an object, and calling it fails with the same kind of message as the
    // undeclared name below.
    EXPECT_EQ(host.Run("tricky"), "");
    EXPECT_EQ(host.LastError(), "TypeError: tricky is not a function");
    EXPECT_EQ(host.Run("nothing"), "");
    EXPECT_EQ(host.LastError(), "TypeError: nothing is not a function");

    // A script replacing built-ins changes its own world, not how results come back.
    ASSERT_TRUE(
        host.ExecuteStatement("function Id(x) { return x; } String = function () {"
                              " return 'forged'; }; Reflect.apply = String;"));
    // The text forged here would mean that the result had passed through the script's own String
    // or Reflect.apply.
    EXPECT_EQ(host.Run("Id", "kept"), "kept");
    EXPECT_EQ(host.Eval("12"), "12");
}

TEST_F(ScriptHostTest, TheTimeOutStopsARunawayScript) {
    ScriptHost host;
    EXPECT_EQ(host.Timeout(200), 200);
    // Three ways to run on: a plain loop, a loop that catches whatever is thrown into it and
    // starts again, and a toString that loops while Eval turns the result into text. The second
    // would go on for ever if the time-out arrived as an exception the script could catch.
    ASSERT_TRUE(host.ExecuteStatement(
        "function Spin() { for (;;) {} }"
        "function Stubborn() { for (;;) { try { for (;;) {} } catch (e) {} } }"
        "var slow = { toString: function () { for (;;) {} } };"));
    const std::string expected = "The script ran past its time-out of 200 ms";

    EXPECT_FALSE(host.ExecuteStatement("while (true) {}"));
    EXPECT_EQ(host.LastError(), expected);
    EXPECT_EQ(host.Run("Spin"), "");
    EXPECT_EQ(host.LastError(), expected);
    EXPECT_EQ(host.Run("Stubborn"), "");
    EXPECT_EQ(host.LastError(), expected);
    EXPECT_EQ(host.Eval("slow"), "");
    EXPECT_EQ(host.LastError(), expected);

    // The engine stays usable, and its code stays loaded.
    EXPECT_EQ(host.Eval("typeof Spin"), "function");
    EXPECT_EQ(host.LastError(), "");
}

TEST_F(ScriptHostTest, Settings) {
    ScriptHost host;
    // Called without an argument, Timeout goes back to its default of -1 and does not report the
    // 1000 just set. A negative value such as -20 also gives -1, while 0 is kept as it is.
    EXPECT_EQ(host.Timeout(1000), 1000);
    EXPECT_EQ(host.Timeout(), -1);
    EXPECT_EQ(host.Timeout(-20), -1);
    EXPECT_EQ(host.Timeout(0), 0);

    // The number 2 selects JScript and 1 selects vbs, while -1 leaves the choice alone and reports
    // it. No argument at all means JScript again, which is how the host gets back to running code
    // further down.
    EXPECT_EQ(host.Language(2), "JScript");
    EXPECT_EQ(host.Language(1), "vbs");
    EXPECT_EQ(host.Language(-1), "vbs");
    EXPECT_FALSE(host.ExecuteStatement("x = 1"));
    EXPECT_EQ(host.LastError(), "The script language vbs is not available");
    EXPECT_EQ(host.Eval("1"), "");
    EXPECT_EQ(host.Language(), "JScript");
    EXPECT_EQ(host.Timeout(), -1);
    EXPECT_EQ(host.Eval("1"), "1");

    // Unlike Timeout and Language, these three report the stored value when called without an
    // argument.
    EXPECT_EQ(host.State(), 0);
    EXPECT_EQ(host.State(1), 1);
    EXPECT_EQ(host.State(), 1);
    EXPECT_TRUE(host.AllowUI());
    EXPECT_FALSE(host.AllowUI(false));
    EXPECT_FALSE(host.AllowUI());
    EXPECT_EQ(host.SitehWnd(), 0u);
    EXPECT_EQ(host.SitehWnd(0x2a00007), 0x2a00007u);
    EXPECT_EQ(host.SitehWnd(), 0x2a00007u);
}

TEST_F(ScriptHostTest, ResetDiscardsCodeAndState) {
    ScriptHost host;
    host.Timeout(5000);
    ASSERT_TRUE(host.ExecuteStatement("var kept = 1; function F() { return 'f'; }"));
    EXPECT_EQ(host.Run("F"), "f");
    host.Reset();
    EXPECT_EQ(host.Run("F"), "");
    EXPECT_NE(host.LastError(), "");
    EXPECT_EQ(host.Eval("typeof kept"), "undefined");
    // This passes 5000 in again, so it shows that the host still takes settings after a reset, not
    // that the earlier value survived.
    EXPECT_EQ(host.Timeout(5000), 5000);
}

TEST(ScriptHostWithoutApplication, EveryCallFails) {
    // A fresh process, so that no application object exists in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, where a failed expectation would not reach this one, so
    // the three results are folded into the exit code: 0 if all hold, otherwise 1.
    EXPECT_EXIT(
        {
            ScriptHost host;
            bool ran = host.ExecuteStatement("var x = 1");
            bool described = !host.LastError().empty();
            bool empty = host.Eval("1").empty() && host.Run("f", "a").empty();
            std::exit(!ran && described && empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane
