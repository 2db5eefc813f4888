/*
 * Fixes the behaviour of JsonDocument, which holds one JSON value that is parsed, read and changed
 * by path, and written back as text. Paths start at the root, which also answers to the name "da",
 * and the holder of the last step must already exist. A test usually parses a text, acts on some
 * paths and compares the outcome through GetText, TypeOf or ToText. The two editions differ in how
 * SetValue merges JSON, and a failed Parse leaves a null document behind.
 */
#include "core/script/json_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/encoding.h"

namespace corvane {
namespace {

// The raw string holds the JSON escape of one backslash, so the stored path is D:\a.zip.
const char kReply[] = R"({"result":{"status":"active","files":[{"path":"D:\\a.zip"}]}})";

struct PathCase {
    std::string path;
    std::string text;
    int type;
};

// Checks text, type and existence together. A path exists exactly when its type is above 0, and
// the type tells a missing member from a path that cannot be followed, since both read as an empty
// text.
void ExpectPaths(const JsonDocument& doc, const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
        EXPECT_EQ(doc.GetText(c.path), c.text) << "path " << c.path;
        EXPECT_EQ(doc.TypeOf(c.path), c.type) << "path " << c.path;
        EXPECT_EQ(doc.Exists(c.path), c.type > 0) << "path " << c.path;
    }
}

TEST(JsonDocument, ReadsRelativePathsOfAReply) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Parse(kReply));
    // kJsonNoValue means that the holder was reached but has no such member, as with
    // result.files[1]. kJsonNotFollowed means that an earlier step gave nothing to step into, as
    // with result.files[1].path, or that the path is malformed: a double dot, an open bracket, a
    // bare word in brackets or a dotted name starting with a digit. Asking a text or an array for
    // an unknown name is merely a missing member. Spaces around names, dots and brackets are
    // ignored, and [00] reads item 0.
    ExpectPaths(doc, {
                         {"result.status", "active", kJsonText},
                         {"result.files[0].path", "D:\\a.zip", kJsonText},
                         {"result.files[1].path", "", kJsonNotFollowed},
                         {"result.files[1]", "", kJsonNoValue},
                         {"result.files", "[object Object]", kJsonArray},
                         {"result", "[object Object]", kJsonObject},
                         {"result.nothing", "", kJsonNoValue},
                         {"result.nothing.deeper", "", kJsonNotFollowed},
                         {"result.status.length", "", kJsonNoValue},
                         {"result.files.path", "", kJsonNoValue},
                         {"result .files [ 0 ] . path", "D:\\a.zip", kJsonText},
                         {"result..status", "", kJsonNotFollowed},
                         {"result.files[x]", "", kJsonNotFollowed},
                         {"result.files[0", "", kJsonNotFollowed},
                         {"result.1st", "", kJsonNotFollowed},
                         {"result['status']", "active", kJsonText},
                         {"result[\"status\"]", "active", kJsonText},
                         {"result.files['0'].path", "D:\\a.zip", kJsonText},
                         {"result.files[00].path", "D:\\a.zip", kJsonText},
                     });
    // Count gives the length of an array; an object, a text or a missing member counts as 0.
    EXPECT_EQ(doc.Count("result.files"), 1);
    EXPECT_EQ(doc.Count("result"), 0);
    EXPECT_EQ(doc.Count("result.status"), 0);
    EXPECT_EQ(doc.Count("nothing"), 0);
}

TEST(JsonDocument, RootNameAndFullForms) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Parse(R"({"data":{"appToken":"t"},"da":{"result":"inner"}})"));
    // The root has a member that is itself called da, so the name is ambiguous. A lone "da" means
    // the root and gives the whole document, not that member.
    ExpectPaths(doc, {
                         {"data.appToken", "t", kJsonText},
                         {"da.data.appToken", "t", kJsonText},
                         {"da", "[object Object]", kJsonObject},
                         {"", "[object Object]", kJsonObject},
                         // The root has no member result, so this reads member da's.
                         {"da.result", "inner", kJsonText},
                         {"da['data'].appToken", "t", kJsonText},
                     });
    EXPECT_EQ(doc.GetText("da", true), R"({"data":{"appToken":"t"},"da":{"result":"inner"}})");

    // ResolvePath rewrites its argument to the full form and returns whether a value is there. A
    // path beginning with da keeps its form if that finds a value, as da.data does; otherwise da
    // is taken as a member of the root, so da.result becomes da.da.result. That second form stays
    // even when it finds nothing, as with da.none. A name that merely begins with these letters,
    // such as dat, gets the prefix like other names.
    const std::pair<std::string, std::pair<std::string, bool>> forms[] = {
        {"", {"da", true}},
        {"data", {"da.data", true}},
        {"[0]", {"da[0]", false}},
        {"da", {"da", true}},
        {"da.data", {"da.data", true}},
        {"da.result", {"da.da.result", true}},
        {"da.none", {"da.da.none", false}},
        {"data.appToken", {"da.data.appToken", true}},
        {"dat", {"da.dat", false}},
        {"daX", {"da.daX", false}},
    };
    for (const auto& [path, expected] : forms) {
        Text resolved = path;
        EXPECT_EQ(doc.ResolvePath(resolved), expected.second) << path;
        EXPECT_EQ(resolved, expected.first) << path;
    }
}

TEST(JsonDocument, BracketedNamesAndRootArrays) {
    JsonDocument doc;
    ASSERT_TRUE(
        doc.Parse(R"({"var":{"chainFileInfo":{"shareId":"s1","cloudpFile":{"fileMd5":"m"}}},)"
                  R"("a b":1,"it's":2,"q\"":3,"7":"seven"})"));
    ExpectPaths(doc, {
                         {"['var'].chainFileInfo.shareId", "s1", kJsonText},
                         {"['var'].chainFileInfo.cloudpFile.fileMd5", "m", kJsonText},
                         {"[\"var\"].chainFileInfo.shareId", "s1", kJsonText},
                         {"var.chainFileInfo.shareId", "s1", kJsonText},
                         {"['a b']", "1", kJsonNumber},
                         {R"(['it\'s'])", "2", kJsonNumber},
                         {R"(["q\""])", "3", kJsonNumber},
                         {R"(['\u0061 b'])", "1", kJsonNumber},
                         {"[7]", "seven", kJsonText},
                         {"['var'", "", kJsonNotFollowed},
                     });

    // A second Parse replaces the whole earlier document. The array has two items, so [2] is
    // missing and [2].id cannot be followed.
    ASSERT_TRUE(doc.Parse(R"([{"id":7},{"id":8,"tags":["x","y"]}])"));
    ExpectPaths(doc, {
                         {"[0].id", "7", kJsonNumber},
                         {"[1].tags[1]", "y", kJsonText},
                         {"da[1].id", "8", kJsonNumber},
                         {"[2].id", "", kJsonNotFollowed},
                         {"", "[object Object],[object Object]", kJsonArray},
                     });
    EXPECT_EQ(doc.Count(""), 2);
    EXPECT_EQ(doc.Count("[1].tags"), 2);
}

TEST(JsonDocument, ChineseTextsCrossInGbk) {
    JsonDocument doc;
    // Document, paths and results are all GBK here, so the literals with Chinese characters go
    // through _gbk on both sides of the comparison.
    ASSERT_TRUE(doc.Parse(R"({"名称":"游戏客户端","list":[{"说明":"中文"}]})"_gbk));
    EXPECT_EQ(doc.GetText("名称"_gbk), "游戏客户端"_gbk);
    EXPECT_EQ(doc.GetText("list[0]['说明']"_gbk), "中文"_gbk);
    EXPECT_EQ(doc.ToText(), R"({"名称":"游戏客户端","list":[{"说明":"中文"}]})"_gbk);
    // A character GBK cannot hold leaves as "?".
    ASSERT_TRUE(doc.Parse(R"({"k":"a\u0e01b"})"));
    EXPECT_EQ(doc.GetText("k"), "a?b");
}

TEST(JsonDocument, NumbersReadAsDoublesAndLeaveInTheScriptForm) {
    // Numbers are held as doubles. Above 2^53 neighbouring doubles lie 2 apart, so
    // 12345678901234567 becomes ...568. The output follows JavaScript: 2^64 shows its shortest
    // digits padded with zeros, an exponent appears from 1e21 upwards and below 1e-6, and zero
    // loses its sign.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"n":12345678901234567})", "12345678901234568"},
        {R"({"n":1.50})", "1.5"},
        {R"({"n":1e21})", "1e+21"},
        {R"({"n":0.0000001})", "1e-7"},
        {R"({"n":-0})", "0"},
        {R"({"n":-0.0})", "0"},
        {R"({"n":18446744073709551616})", "18446744073709552000"},
        {R"({"n":123456789012345678901234567890})", "1.2345678901234568e+29"},
        {R"({"n":1E2})", "100"},
        {R"({"n":-12})", "-12"},
    };
    for (const auto& [json, expected] : cases) {
        JsonDocument doc;
        ASSERT_TRUE(doc.Parse(json)) << json;
        EXPECT_EQ(doc.GetText("n"), expected) << json;
        EXPECT_EQ(doc.GetText("n", true), expected) << json;
        EXPECT_EQ(doc.TypeOf("n"), kJsonNumber) << json;
    }
}

TEST(JsonDocument, TextAndJsonModes) {
    struct ModeCase {
        std::string json;
        std::string text;
        std::string asJson;
        int type;
    };
    // The text form is JavaScript's: items joined by commas, nested arrays flattened, null items
    // left empty and objects shown as [object Object]. The JSON form keeps the structure. A null
    // member and a missing one have the same type and the same empty text, but JSON mode tells
    // them apart: "null" against nothing.
    const ModeCase cases[] = {
        {R"({"v":[1,"x",null,[2,3]]})", "1,x,,2,3", R"([1,"x",null,[2,3]])", kJsonArray},
        {R"({"v":[[1,2],[3]]})", "1,2,3", "[[1,2],[3]]", kJsonArray},
        {R"({"v":[{"a":1},true]})", "[object Object],true", R"([{"a":1},true])", kJsonArray},
        {R"({"v":[]})", "", "[]", kJsonArray},
        {R"({"v":{"k":1}})", "[object Object]", R"({"k":1})", kJsonObject},
        {R"({"v":{}})", "[object Object]", "{}", kJsonObject},
        {R"({"v":false})", "false", "false", kJsonBoolean},
        {R"({"v":true})", "true", "true", kJsonBoolean},
        {R"({"v":null})", "", "null", kJsonNoValue},
        {R"({"v":""})", "", R"("")", kJsonText},
        {R"({"v":"a\"b\\c/d"})", "a\"b\\c/d", R"("a\"b\\c/d")", kJsonText},
        {R"({"w":1})", "", "", kJsonNoValue},
    };
    for (const ModeCase& c : cases) {
        JsonDocument doc;
        ASSERT_TRUE(doc.Parse(c.json)) << c.json;
        EXPECT_EQ(doc.GetText("v"), c.text) << c.json;
        EXPECT_EQ(doc.GetText("v", true), c.asJson) << c.json;
        // GetJson must agree with GetText in JSON mode.
        EXPECT_EQ(doc.GetJson("v"), c.asJson) << c.json;
        EXPECT_EQ(doc.TypeOf("v"), c.type) << c.json;
        EXPECT_EQ(doc.Exists("v"), c.type != kJsonNoValue) << c.json;
    }
}

TEST(JsonDocument, SerialisesCompactlyWithItsEscapeSet) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Parse(
        "{ \"s\" : \"\\b\\t\\n\\f\\r\\u0001\\u001f\\u007f\\u0085\\u00ad\\u0600\\u070f\\u17b4"
        "\\u200b\\u200c\\u2028\\u202f\\u2060\\ufeff\\ufff0\\ufffd/\\u4e2d\\ud83d\\ude00\" ,"
        " \"n\" : [ 1 , 2.5 ] , \"e\" : { } }"));
    // Control characters and many invisible ones leave as escapes, in the short form where JSON
    // has one. Other characters leave as GBK, and those GBK lacks become "?": U+200B does, and the
    // surrogate pair at the end gives a single "?". The slash is not escaped, and the spaces
    // between tokens are gone.
    EXPECT_EQ(doc.ToText(),
              "{\"s\":\"\\b\\t\\n\\f\\r\\u0001\\u001f\\u007f\\u0085\\u00ad\\u0600\\u070f\\u17b4"
              "?\\u200c\\u2028\\u202f\\u2060\\ufeff\\ufff0\\ufffd/" +
                  "中"_gbk + "?\",\"n\":[1,2.5],\"e\":{}}");
}

TEST(JsonDocument, ParseFailuresLeaveNoValue) {
    // Parsing is strict: trailing or missing commas, single quotes, text after the value, \x
    // escapes and NaN are all refused. A plain null and an empty text also count as failures.
    const std::string bad[] = {"",        "null",        "{",        "{\"a\":1,}", "[1 2]",
                               "{'a':1}", "{\"a\":1} x", "alert(1)", "\"\\x41\"",  "{\"a\":NaN}"};
    for (const std::string& text : bad) {
        JsonDocument doc;
        // A good document is loaded first, so the checks below show that a failed Parse discards
        // it and leaves none of its values readable.
        ASSERT_TRUE(doc.Parse(kReply));
        EXPECT_FALSE(doc.Parse(text)) << text;
        EXPECT_EQ(doc.GetText("result.status"), "") << text;
        // With a null root, result is itself missing and nothing can be reached through it,
        // whereas the root path is followed and merely has no value.
        EXPECT_EQ(doc.TypeOf("result.status"), kJsonNotFollowed) << text;
        EXPECT_EQ(doc.TypeOf(""), kJsonNoValue) << text;
        EXPECT_EQ(doc.ToText(), "null") << text;
        EXPECT_EQ(doc.Count("result.files"), 0) << text;
    }
    // Scalars are documents too.
    JsonDocument doc;
    EXPECT_TRUE(doc.Parse(" \"x\" "));
    EXPECT_EQ(doc.GetText(""), "x");
    // Success depends on a value being there, not on its being true in the script's sense, so 0
    // passes.
    EXPECT_TRUE(doc.Parse("0"));
    EXPECT_EQ(doc.GetText("da"), "0");
}

TEST(JsonDocument, NestingIsBounded) {
    // The limit is 512 levels: 511 brackets plus one are accepted, and 511 plus two are not.
    const std::size_t inside = 511;
    std::string deep(inside, '[');
    deep += "1";
    deep.append(inside, ']');
    JsonDocument doc;
    EXPECT_TRUE(doc.Parse("[" + deep + "]"));
    // Arrays with a single item add no commas, so all 512 levels flatten to the innermost text.
    EXPECT_EQ(doc.GetText(""), "1");
    EXPECT_FALSE(doc.Parse("[[" + deep + "]]"));
    // Input this deep must fail by the limit and not by exhausting the stack.
    EXPECT_FALSE(doc.Parse(std::string(1000000, '[')));
    EXPECT_EQ(doc.ToText(), "null");
}

TEST(JsonDocument, DuplicateMembersTakeTheLaterValueInTheFirstPlace) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Parse(R"({"k":1,"j":0,"k":2})"));
    EXPECT_EQ(doc.GetText("k"), "2");
    EXPECT_EQ(doc.ToText(), R"({"k":2,"j":0})");

    // Wide objects find earlier names another way; the rule stays the same.
    std::string wide = "{";
    std::string expected = "{";
    // Writes m0 to m39, then m3 and m30 once more after the loop. The expected text holds "x" and
    // "y" in their first places, so a repeated name neither moves its member nor adds another. The
    // text in wide keeps its last comma because the repeats follow.
    for (int i = 0; i < 40; ++i) {
        std::string member = "\"m" + std::to_string(i) + "\":";
        wide += member + std::to_string(i) + ",";
        expected += member + (i == 3 ? "\"x\"" : i == 30 ? "\"y\"" : std::to_string(i));
        expected += i < 39 ? "," : "}";
    }
    wide += R"("m3":"x","m30":"y"})";
    ASSERT_TRUE(doc.Parse(wide));
    EXPECT_EQ(doc.ToText(), expected);
    EXPECT_EQ(doc.GetText("m30"), "y");
}

TEST(JsonDocument, BackslashMarkerLeavesAsBackslash) {
    JsonDocument doc;
    // U+2400 turns into a backslash on the way out, even in JSON mode, where it is not doubled as
    // a stored backslash would be.
    ASSERT_TRUE(doc.Parse(R"({"t":"x\u2400y","a":["p\u2400q"]})"));
    EXPECT_EQ(doc.GetText("t"), "x\\y");
    EXPECT_EQ(doc.GetText("t", true), "\"x\\y\"");
    EXPECT_EQ(doc.GetItemText(0, "a", false), "p\\q");

    JsonDocument empty;
    EXPECT_TRUE(empty.SetValue("p", "C:\\dir", false));
    EXPECT_EQ(empty.GetText("p"), "C:\\dir");
    EXPECT_EQ(empty.ToText(), "{\"p\":\"C:\\dir\"}");
    EXPECT_TRUE(empty.SetValue("e", "a\\u0026b", false));
    EXPECT_EQ(empty.GetJson("e"), "\"a\\u0026b\"");
}

TEST(JsonDocument, MemberNamesAndAllValues) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Parse(R"({"a":1,"b":{"c":2,"d":[true,"x",null,{"e":"y"}]},"f":"z"})"));
    // The stale entry shows that the list is replaced and not added to.
    std::vector<Text> names{"stale"};
    EXPECT_EQ(doc.MemberNames(names, ""), 3);
    EXPECT_EQ(names, (std::vector<Text>{"a", "b", "f"}));
    EXPECT_EQ(doc.MemberNames(names, "b"), 2);
    EXPECT_EQ(names, (std::vector<Text>{"c", "d"}));
    // An array, a number, a missing member and a path that cannot be followed have no member
    // names, and the list is still emptied.
    for (const char* path : {"b.d", "a", "missing", "missing.more"}) {
        names = {"stale"};
        EXPECT_EQ(doc.MemberNames(names, path), 0) << path;
        EXPECT_TRUE(names.empty()) << path;
    }
    // A name holding a line end is split there, so two members give three names.
    ASSERT_TRUE(doc.Parse("{\"x\\r\\ny\":1,\"z\":2}"));
    EXPECT_EQ(doc.MemberNames(names, ""), 3);
    EXPECT_EQ(names, (std::vector<Text>{"x", "y", "z"}));

    ASSERT_TRUE(
        doc.Parse(R"({"a":1,"b":{"c":2.5,"d":[true,"x",null,{"e":"y"}]},"f":"z","g":null})"));
    std::vector<Text> values;
    // With true the search goes down through objects and arrays; with false it takes the direct
    // texts, numbers and booleans and passes over nested holders. Null is left out both ways, and
    // a path to a plain value gives nothing.
    EXPECT_EQ(doc.AllValues(values, "", true), 6);
    EXPECT_EQ(values, (std::vector<Text>{"1", "2.5", "true", "x", "y", "z"}));
    EXPECT_EQ(doc.AllValues(values, "", false), 2);
    EXPECT_EQ(values, (std::vector<Text>{"1", "z"}));
    EXPECT_EQ(doc.AllValues(values, "b.d", false), 2);
    EXPECT_EQ(values, (std::vector<Text>{"true", "x"}));
    EXPECT_EQ(doc.AllValues(values, "a", true), 0);
    EXPECT_TRUE(values.empty());

    // The bracketed text inside the first item acts as a separator, so two items give three
    // values.
    ASSERT_TRUE(doc.Parse(R"(["p[2020年7月20日20时0分0秒]q","r"])"_gbk));
    EXPECT_EQ(doc.AllValues(values, "", false), 3);
    EXPECT_EQ(values, (std::vector<Text>{"p", "q", "r"}));
}

TEST(JsonDocument, ReadsNumbersFromOtherKinds) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Parse(R"({"n":2.5,"s":" 42 ","h":"0x10","e":"","x":"12a","t":true,)"
                          R"("f":false,"z":null,"o":{},"neg":"-1.5e3","p":"+7","inf":"inf"})"));
    // A text must be a decimal number as a whole: surrounding spaces, a sign and an exponent are
    // fine, while "0x10", "12a" and "inf" give 0. The boolean true gives 1. Null, objects and
    // paths that lead nowhere also give 0, so a caller who must tell them from a real 0 needs
    // TypeOf.
    const std::pair<std::string, double> cases[] = {
        {"n", 2.5}, {"s", 42}, {"h", 0},       {"e", 0}, {"x", 0},   {"t", 1},  {"f", 0},
        {"z", 0},   {"o", 0},  {"neg", -1500}, {"p", 7}, {"inf", 0}, {"no", 0}, {"no.no", 0},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(doc.GetNumber(path), expected) << path;
    }
}

struct MergeCase {
    std::string start;
    std::string path;
    std::string value;
    std::string first;   // ToText after SetValue in the first edition
    std::string second;  // and in the second
};

TEST(JsonDocument, SetValueInJsonModeMergesAsTheEditionSays) {
    // Two objects merge member by member in both editions: plain values are overwritten, new names
    // go to the end, and arrays inside are joined, so [1] and [2] become [1,2]. The editions part
    // when the target is an array, a text or a number: the first appends an array to an array and
    // otherwise changes nothing, while the second replaces the target. An object target ignores an
    // array in both. A null or missing target takes the value, an empty value creates {}, and text
    // that is not JSON changes nothing.
    const MergeCase cases[] = {
        {R"({"o":{"a":"x","b":{"c":1},"n":5,"l":[1]}})", "o",
         R"({"a":"y","b":{"d":2},"n":6,"l":[2],"new":true})",
         R"({"o":{"a":"y","b":{"c":1,"d":2},"n":6,"l":[1,2],"new":true}})",
         R"({"o":{"a":"y","b":{"c":1,"d":2},"n":6,"l":[1,2],"new":true}})"},
        {R"({"l":[1,2]})", "l", "[3,[4]]", R"({"l":[1,2,3,[4]]})", R"({"l":[3,[4]]})"},
        {R"({"l":[1,2]})", "l", R"({"a":1})", R"({"l":[1,2]})", R"({"l":{"a":1}})"},
        {R"({"s":"text"})", "s", R"({"a":1})", R"({"s":"text"})", R"({"s":{"a":1}})"},
        {R"({"n":1})", "n", "[1]", R"({"n":1})", R"({"n":[1]})"},
        {R"({"o":{"k":1}})", "o", "[1]", R"({"o":{"k":1}})", R"({"o":{"k":1}})"},
        {R"({"z":null})", "z", R"({"a":1})", R"({"z":{"a":1}})", R"({"z":{"a":1}})"},
        {R"({})", "new", "", R"({"new":{}})", R"({"new":{}})"},
        {R"({})", "new", "[1,\"x\"]", R"({"new":[1,"x"]})", R"({"new":[1,"x"]})"},
        {R"({})", "a.b", "1", R"({})", R"({})"},
        {R"({"a":1})", "", R"({"b":2})", R"({"a":1,"b":2})", R"({"a":1,"b":2})"},
        {R"([1])", "", "[2]", R"([1,2])", R"([2])"},
        {R"({"a":1})", "a", "not json", R"({"a":1})", R"({"a":1})"},
    };
    for (const MergeCase& c : cases) {
        for (JsonEdition edition : {JsonEdition::First, JsonEdition::Second}) {
            JsonDocument doc(edition);
            ASSERT_TRUE(doc.Parse(c.start)) << c.start;
            // The whole document is compared afterwards, so a row whose text stays the same shows
            // that nothing was written.
            doc.SetValue(c.path, c.value, true);
            EXPECT_EQ(doc.ToText(), edition == JsonEdition::First ? c.first : c.second)
                << c.start << " <- " << c.path << " = " << c.value << " in edition "
                << static_cast<int>(edition);
        }
    }
}

TEST(JsonDocument, WritesCreateNothingOnTheWay) {
    JsonDocument doc;
    // A new document is an empty object, not null, so members can be set without a Parse. Clear
    // returns to this state.
    EXPECT_EQ(doc.ToText(), "{}");
    EXPECT_TRUE(doc.SetValue("a", "1", false));
    EXPECT_TRUE(doc.SetRaw("o", R"({"k":[1]})"));
    EXPECT_TRUE(doc.SetNumber("n", 0.5));
    EXPECT_TRUE(doc.SetValue("o.k[0]", "x", false));
    // Index 2 lies one past the end of the one-item array, so index 1 is filled with null.
    EXPECT_TRUE(doc.SetNumber("o['k'][2]", 3));
    // The last name of a path may be new, but its holder must exist and be able to take it:
    // missing is absent, a is a text, and the array o.k accepts no named member. Broken JSON and a
    // malformed path fail too. The comparison below shows that a failed write leaves no trace.
    EXPECT_FALSE(doc.SetValue("missing.b", "1", false));
    EXPECT_FALSE(doc.SetRaw("missing.b", "1"));
    EXPECT_FALSE(doc.SetNumber("a.b", 1));
    EXPECT_FALSE(doc.SetRaw("o", "{"));
    EXPECT_FALSE(doc.SetValue("o..k", "1", false));
    EXPECT_FALSE(doc.SetValue("o.k.name", "1", false));
    EXPECT_EQ(doc.ToText(), R"({"a":"1","o":{"k":["x",null,3]},"n":0.5})");
    EXPECT_EQ(doc.TypeOf("o.k[1]"), kJsonNoValue);
    EXPECT_EQ(doc.GetText("o.k"), "x,,3");

    // The empty path replaces the root itself, here an object by an array.
    EXPECT_TRUE(doc.SetRaw("", "[1]"));
    EXPECT_EQ(doc.ToText(), "[1]");
    EXPECT_TRUE(doc.Clear());
    EXPECT_EQ(doc.ToText(), "{}");
}

TEST(JsonDocument, ArrayItems) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Parse(R"({"l":[1,{"k":"v"}],"s":"x","o":{}})"));
    EXPECT_TRUE(doc.PushItem("a\\b'c", "l", false));
    // The third argument reads the item as JSON instead of text, and the fourth puts it at the
    // front, so the existing items move up by one.
    EXPECT_TRUE(doc.PushItem(R"({"f":1})", "l", true, true));
    EXPECT_FALSE(doc.PushItem("{", "l", true));
    // Pushing to a text discards it and starts a new array, so s goes from "x" to [1]. A missing
    // last member is created in the same way, but a missing holder is not.
    EXPECT_TRUE(doc.PushItem("1", "s", true));
    EXPECT_TRUE(doc.PushItem("t", "new", false));
    EXPECT_FALSE(doc.PushItem("t", "missing.new", false));
    EXPECT_EQ(doc.ToText(), R"({"l":[{"f":1},1,{"k":"v"},"a\\b'c"],"s":[1],"o":{},"new":["t"]})");
    EXPECT_EQ(doc.GetItemText(3, "l"), "a\\b'c");
    EXPECT_EQ(doc.GetItemText(2, "l", true), R"({"k":"v"})");
    EXPECT_EQ(doc.GetItemText(2, "l", false), "[object Object]");
    EXPECT_EQ(doc.GetItemText(1, "l", false), "1");
    // An index past the end or below 0 reads as an empty text.
    EXPECT_EQ(doc.GetItemText(9, "l", true), "");
    EXPECT_EQ(doc.GetItemText(-1, "l", true), "");

    EXPECT_TRUE(doc.SetItem(0, "s", "y", false));
    // The array has one item, so setting index 3 fills 1 and 2 with null.
    EXPECT_TRUE(doc.SetItem(3, "s", "[true]", true));
    EXPECT_FALSE(doc.SetItem(0, "s", "}", true));
    EXPECT_FALSE(doc.SetItem(-1, "s", "z", false));
    EXPECT_FALSE(doc.SetItem(0, "missing", "z", false));
    // Gaps are filled with null, so an index this large is refused instead of being filled up to.
    EXPECT_FALSE(doc.SetItem(2000000000, "s", "z", false));
    EXPECT_TRUE(doc.SetItem(5, "o", "five", false));  // an object takes the number as a name
    EXPECT_EQ(doc.GetJson("s"), R"(["y",null,null,[true]])");
    EXPECT_EQ(doc.Count("s"), 4);
    EXPECT_EQ(doc.GetJson("o"), R"({"5":"five"})");

    // RemoveItem closes the gap, leaving three items, which is why index 3 fails next. It works on
    // arrays alone and refuses the object o.
    EXPECT_TRUE(doc.RemoveItem(1, "l"));
    EXPECT_FALSE(doc.RemoveItem(3, "l"));
    EXPECT_FALSE(doc.RemoveItem(-1, "l"));
    EXPECT_FALSE(doc.RemoveItem(0, "o"));
    EXPECT_EQ(doc.GetJson("l"), R"([{"f":1},{"k":"v"},"a\\b'c"])");

    // Unlike RemoveItem, deleting an item by path leaves null in its place, so the later items
    // keep their indexes.
    EXPECT_TRUE(doc.DeleteMember("l[0]"));
    EXPECT_EQ(doc.GetJson("l"), R"([null,{"k":"v"},"a\\b'c"])");
    EXPECT_TRUE(doc.DeleteMember("l[1].k"));
    EXPECT_TRUE(doc.DeleteMember("new"));
    // A member that is already gone gives false, as does the root, whether named by the empty path
    // or by da.
    EXPECT_FALSE(doc.DeleteMember("new"));
    EXPECT_FALSE(doc.DeleteMember("l[7]"));
    EXPECT_FALSE(doc.DeleteMember(""));
    EXPECT_FALSE(doc.DeleteMember("da"));
    EXPECT_EQ(doc.ToText(),
              R"({"l":[null,{},"a\\b'c"],"s":["y",null,null,[true]],"o":{"5":"five"}})");
}

TEST(JsonDocument, CopiesAreIndependent) {
    for (JsonEdition edition : {JsonEdition::First, JsonEdition::Second}) {
        JsonDocument doc(edition);
        ASSERT_TRUE(doc.Parse(R"({"o":{"k":[1,2]},"l":[{"id":7},"x"]})"));
        // GetObject gives a document of its own that keeps the edition. The write to the copy
        // below must not show in doc.
        JsonDocument copy = doc.GetObject("o");
        EXPECT_EQ(copy.Edition(), edition);
        EXPECT_EQ(copy.ToText(), R"({"k":[1,2]})");
        EXPECT_TRUE(copy.SetNumber("k[0]", 9));
        EXPECT_EQ(doc.GetText("o.k"), "1,2");
        EXPECT_EQ(copy.GetText("k"), "9,2");

        EXPECT_EQ(doc.GetItemObject(0, "l").GetText("id"), "7");
        // An item need not be an object: a text becomes the root of the new document. A missing
        // item or member gives a null document.
        EXPECT_EQ(doc.GetItemObject(1, "l").GetText(""), "x");
        EXPECT_EQ(doc.GetItemObject(2, "l").ToText(), "null");
        EXPECT_EQ(doc.GetObject("none").ToText(), "null");
        EXPECT_EQ(doc.GetObject("none.deeper").TypeOf(""), kJsonNoValue);
    }
}

TEST(JsonDocument, MovedFromDocumentsStayUsable) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Parse(kReply));
    // The moved-from document must behave as one without the old values and accept a new Parse.
    JsonDocument taken = std::move(doc);
    EXPECT_EQ(taken.GetText("result.status"), "active");
    EXPECT_EQ(doc.GetText("result.status"), "");  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(doc.Parse(R"({"a":1})"));
    EXPECT_EQ(doc.GetText("a"), "1");
}

}  // namespace
}  // namespace corvane
