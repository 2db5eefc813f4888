#pragma once

// One JSON value, read and written by path: the replies of the cloud drives' web interfaces
// and of the download engine are read with it ("result.status", "result.files[0].path",
// "list[0].fileIds", "['var'].chainFileInfo.shareId").
//
// Paths. "" is the root; "name" and ".name" step into an object member; "[n]" selects item n
// of an array; "['name']" or "[\"name\"]" selects a member whose name is not an identifier or
// is a reserved word; a path beginning with "[" applies to the root ("[0].id"). The root is
// named `da`: a path that is `da` or begins with "da." or "da[" is read as it stands when it
// so designates a value other than null ("da" is then the root); any other path is relative
// to the root ("data.appToken" is member data of the root).
//
// Texts go in and come out in GBK. Numbers are doubles and leave as the script language
// writes them ("1.5", "1e+21"). A text stored with SetValue in text mode keeps its
// backslashes through serialisation: each backslash is stored as U+2400, and every text that
// leaves the document has each U+2400 turned back into one backslash, so escape sequences
// stored that way reach the JSON output verbatim.
//
// Nothing here throws or shows anything: a path that finds nothing gives the empty text, 0 or
// false, and a write at a path that cannot be followed to its last step changes nothing.
// Parsing reads the text as data only; it never runs it.

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "core/text/text.h"

namespace corvane {

// The engine RPC code reads replies with the first edition, the share-link resolvers with the
// second. They differ only in how SetValue in JSON mode treats an existing value: the first
// merges into any value, the second merges into an object and replaces anything else.
enum class JsonEdition { First, Second };

// What TypeOf reports. kNoValue: the last step finds nothing or null; kNotFollowed: a step
// before the last finds nothing or null, or the path is not a path.
enum JsonType : int {
    kJsonNotFollowed = -1,
    kJsonNoValue = 0,
    kJsonBoolean = 1,
    kJsonNumber = 2,
    kJsonObject = 4,
    kJsonArray = 5,
    kJsonText = 6,
};

class JsonDocument {
  public:
    // The root starts as an empty object.
    explicit JsonDocument(JsonEdition edition = JsonEdition::Second);
    ~JsonDocument();
    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    JsonEdition Edition() const { return edition_; }

    // Drops the previous content and reads `text` (RFC 8259) as the new root. True when the
    // root is then a value other than null; on empty or malformed text the root is null.
    // `literal` is accepted for the callers that pass it and changes nothing.
    bool Parse(std::string_view text, bool literal = false);
    // The root becomes an empty object.
    bool Clear();
    // The whole document as compact JSON.
    Text ToText() const;

    // Stores `value` at path: as a text when `isJson` is false (a member is created or
    // replaced, an array item set; nothing is created on the way); as the JSON value it holds
    // when `isJson` is true ("" standing for "{}"), merged into an existing value as the
    // edition says, or stored where there is none. False when nothing changed.
    bool SetValue(std::string_view path, std::string_view value, bool isJson);
    // Replaces the value at path with the JSON value of `json`, without merging.
    bool SetRaw(std::string_view path, std::string_view json);
    bool SetNumber(std::string_view path, double number);

    // Rewrites `path` into its full form (with the root name in front) and tells whether it
    // designates a value other than null.
    bool ResolvePath(Text& path) const;
    bool Exists(std::string_view path) const;
    // One of JsonType.
    int TypeOf(std::string_view path) const;

    // The value at path: in text mode as the script language turns it into a string (an
    // array as its items joined with commas, an object as "[object Object]", null as ""); in
    // JSON mode serialised ("null" for null). No value gives "".
    Text GetText(std::string_view path, bool asJson = false) const;
    Text GetJson(std::string_view path) const;
    // The number at path; a text that reads wholly as a decimal gives that number, a boolean
    // 1 or 0, anything else 0.
    double GetNumber(std::string_view path) const;

    // Fills `names` with the member names of the object at path and returns their number;
    // the names cross as one text joined with CR LF, so a name holding CR LF arrives split.
    int MemberNames(std::vector<Text>& names, std::string_view path) const;
    // The number of items of the array at path; 0 for anything else.
    int Count(std::string_view path) const;
    // Collects the texts, numbers and booleans among the members or items at path (and under
    // them when `recursive`), in order, and returns their number. They cross as one text
    // joined with the separator "[2020年7月20日20时0分0秒]", so a text holding it arrives split.
    int AllValues(std::vector<Text>& values, std::string_view path, bool recursive) const;

    // A new document of the same edition holding a copy of the value at path, made by
    // serialising it and parsing the result; without a value, one whose root is null.
    JsonDocument GetObject(std::string_view path) const;
    JsonDocument GetItemObject(int index, std::string_view path) const;
    // Item `index` of the array at path, converted as GetText converts.
    Text GetItemText(int index, std::string_view path, bool asJson = false) const;

    // Adds an item (a text, or the JSON value of `item`) at the end or the front of the array
    // at path; a value there that is not an array is first replaced by an empty array.
    bool PushItem(std::string_view item, std::string_view path, bool isJson, bool atFront = false);
    // Sets item `index` of the array at path; an index at or past the end lengthens the
    // array, and the items between have no value (they serialise as null).
    bool SetItem(int index, std::string_view path, std::string_view value, bool isJson);
    // Takes item `index` out; later items move down one place.
    bool RemoveItem(int index, std::string_view path);
    // Removes an object member; an array item loses its value and the array keeps its length.
    bool DeleteMember(std::string_view path);

  private:
    // A moved-from document reads as one whose root is null and gets a fresh root on write.
    nlohmann::ordered_json& Root();
    const nlohmann::ordered_json& Root() const;
    // A document of this edition reading the serialised `value`; null root when absent.
    JsonDocument CopyOf(const nlohmann::ordered_json* value) const;

    JsonEdition edition_;
    std::unique_ptr<nlohmann::ordered_json> root_;
};

}  // namespace corvane
