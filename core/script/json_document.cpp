/*
 * Keeps one JSON tree in UTF-8 and reads or changes it through paths and texts given in GBK. A
 * call first completes its path with FullForm and splits it into steps; Follow then walks values
 * that exist, for reads, while Place finds or makes the slot a write fills. JSON input is read
 * before Place is called, because Place may already have added a null member or lengthened an
 * array. Results leave through Outgoing or HandOver, or as a new document built by CopyOf.
 * Pointers into the tree are used at once and not kept, since adding members or items can move
 * their neighbours.
 */
#include "core/script/json_document.h"

#include <optional>
#include <string>

#include "core/script/json_codec.h"
#include "core/script/json_path.h"
#include "core/script/json_text.h"
#include "core/script/number_text.h"

namespace corvane {
namespace {

using Value = json_codec::Value;
using Steps = json_path::Steps;
using json_text::HandOver;
using json_text::kBackslashMarker;
using json_text::Outgoing;
using json_text::ReadDecimal;
using json_text::ReplaceAll;
using json_text::ToGbk;
using json_text::ToUtf8;

// The first step of a completed path. Follow skips it without comparing, so the name matters only
// where FullForm decides whether to put it in front.
constexpr std::string_view kRootName = "da";
// An item index past the end lengthens the array by at most this many items: the script
// language keeps such arrays sparse, a JSON value cannot.
constexpr std::size_t kMaxGrowth = std::size_t{1} << 20;

bool IsContainer(const Value& value) {
    return value.is_object() || value.is_array();
}

// One step down, without creating anything. The type of the parent decides how the key is read:
// "0" is a member name in an object and an index in an array, so a[0] and a['0'] reach the same
// place. Scalars and null have no children.
template <class V>
V* Child(V& parent, const std::string& key) {
    if (parent.is_object()) {
        auto it = parent.find(key);
        return it == parent.end() ? nullptr : &*it;
    }
    if (parent.is_array()) {
        std::optional<std::size_t> index = json_path::ArrayIndex(key);
        if (index && *index < parent.size()) {
            return &parent[*index];
        }
    }
    return nullptr;
}

// Where a path leads: a value (possibly null), nothing at the last step, or a step before
// the last that cannot be taken.
template <class V>
struct Lookup {
    // Points into the tree that was walked and owns nothing; it is valid only until that tree
    // changes.
    V* value = nullptr;
    // Tells two kinds of nothing apart when value is nullptr: true if only the last step failed,
    // false if the walk stopped earlier or the path did not parse.
    bool followed = false;

    bool Found() const { return value != nullptr; }
    bool Designates() const { return value != nullptr && !value->is_null(); }
};

// Follows steps[1, end) from the root; steps[0] is the root name.
template <class V>
Lookup<V> Follow(V& root, const Steps& steps, std::size_t end) {
    V* current = &root;
    for (std::size_t i = 1; i < end; ++i) {
        // Tested before a step is taken, so a null or missing value stops the walk only when more
        // steps follow. With {"a":{}}, "a.b" is followed but has no value, while "a.b.c" is not
        // followed.
        if (current == nullptr || current->is_null()) {
            return {};
        }
        current = Child(*current, steps[i]);
    }
    return {current, true};
}

template <class V>
Lookup<V> Follow(V& root, const std::optional<Steps>& steps) {
    if (!steps) {
        return {};
    }
    return Follow(root, *steps, steps->size());
}

// The place a write at `steps` fills: an existing value, a new object member, or an array
// item past the end (the array grows to reach it). Nothing is created on the way.
Value* Place(Value& root, const std::optional<Steps>& steps) {
    if (!steps) {
        return nullptr;
    }
    if (steps->size() == 1) {
        return &root;
    }
    // Only the parent has to exist. It may also be null or a scalar, which the type checks below
    // turn away; without them nlohmann's operator[] would make an object or array out of a null,
    // or fail on a scalar.
    Lookup<Value> parent = Follow(root, *steps, steps->size() - 1);
    if (!parent.Found()) {
        return nullptr;
    }
    const std::string& key = steps->back();
    if (parent.value->is_object()) {
        // A missing member is created here as null, so the caller has to assign it.
        return &(*parent.value)[key];
    }
    if (parent.value->is_array()) {
        std::optional<std::size_t> index = json_path::ArrayIndex(key);
        // With 3 items the highest index taken is 3 + 1048576 - 1 = 1048578, which adds exactly
        // kMaxGrowth items.
        if (!index || *index >= parent.value->size() + kMaxGrowth) {
            return nullptr;
        }
        return &(*parent.value)[*index];  // nlohmann fills the gap with nulls
    }
    return nullptr;
}

// The character after the name must end it: "da", "da.x" and "da[0]" qualify, "data.x" does not.
bool IsRootNamed(std::string_view path) {
    return path.substr(0, kRootName.size()) == kRootName &&
           (path.size() == kRootName.size() || path[kRootName.size()] == '.' ||
            path[kRootName.size()] == '[');
}

// Both editions append an incoming array to an array and merge an incoming object member by
// member; texts, numbers, booleans and nulls in the way are replaced, and a scalar existing
// value stays as it is.
void Merge(Value& existing, const Value& incoming) {
    // For example {"a":[1],"b":{"c":1},"d":2} merged with {"a":[3],"b":5,"d":7} gives
    // {"a":[1,3],"b":{"c":1},"d":7}: a container is never replaced by a value of another kind.
    // `incoming` must not lie inside `existing`, as push_back could move the items being walked.
    if (existing.is_array()) {
        if (incoming.is_array()) {
            for (const Value& item : incoming) {
                existing.push_back(item);
            }
        }
        return;
    }
    if (!existing.is_object() || !incoming.is_object()) {
        return;
    }
    for (const auto& [name, value] : incoming.items()) {
        auto it = existing.find(name);
        if (it == existing.end()) {
            existing[name] = value;
        } else if (IsContainer(*it)) {
            Merge(*it, value);
        } else {
            *it = value;
        }
    }
}

bool ReadGbk(std::string_view text, Value& out) {
    return json_codec::Read(ToUtf8(text), out);
}

// An array item as given: a text, or the JSON value it holds.
bool ReadItem(std::string_view text, bool isJson, Value& out) {
    if (isJson) {
        return ReadGbk(text, out);
    }
    // Unlike SetValue in text mode, this puts no marker in place of backslashes, so they are
    // escaped in the JSON output like those of any other text.
    out = ToUtf8(text);
    return true;
}

// Goes depth first in stored order and passes over nulls. {"a":"x","b":[1,true],"c":null} gives x,
// 1, true when recursive and only x otherwise.
void CollectValues(const Value& container, bool recursive, std::vector<std::string>& out) {
    for (const Value& item : container) {
        if (item.is_string()) {
            out.push_back(item.get<std::string>());
        } else if (item.is_number() || item.is_boolean()) {
            out.push_back(json_codec::TextForm(item));
        } else if (recursive && IsContainer(item)) {
            CollectValues(item, recursive, out);
        }
    }
}

// The path as the document reads it: with the root name in front, unless it already names
// the root and so designates a value.
Text FullForm(const Value& root, std::string_view path) {
    // A value of the root wins over a member that is itself called "da". If "da.x" designates
    // nothing, it becomes "da.da.x", the x inside member "da"; a write meant to create x in the
    // root therefore has to be given as "x".
    if (IsRootNamed(path) && Follow(root, json_path::Parse(ToUtf8(path))).Designates()) {
        return Text(path);
    }
    Text full(kRootName);
    // "" becomes "da", "a.b" becomes "da.a.b" and "[0].id" becomes "da[0].id".
    if (!path.empty() && path.front() != '[') {
        full += '.';
    }
    full += path;
    return full;
}

// Conversion comes before parsing because the second byte of a GBK character can equal '[' or a
// backslash, which the parser would take for syntax.
std::optional<Steps> FullSteps(const Value& root, std::string_view path) {
    return json_path::Parse(ToUtf8(FullForm(root, path)));
}

// The index is added as a last step after the path itself has been completed, so whether the root
// name goes in front depends on the container and not on the item. If the container is an object,
// the step selects the member named by the number.
std::optional<Steps> ItemSteps(const Value& root, int index, std::string_view path) {
    std::optional<Steps> steps = FullSteps(root, path);
    if (index < 0 || !steps) {
        return std::nullopt;
    }
    steps->push_back(std::to_string(index));
    return steps;
}

Text ConvertOut(Lookup<const Value> found, bool asJson) {
    // Found and not Designates: a stored null has to reach Write to come out as "null" in JSON
    // mode.
    if (!found.Found()) {
        return Text();
    }
    return Outgoing(asJson ? json_codec::Write(*found.value) : json_codec::TextForm(*found.value));
}

}  // namespace

JsonDocument::JsonDocument(JsonEdition edition)
    : edition_(edition), root_(std::make_unique<Value>(Value::object())) {}

// Defined here and not in the header, which only forward-declares the JSON type; unique_ptr needs
// the complete type to delete it.
JsonDocument::~JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;

// The fresh root is null and not an empty object, so a write to a member fails until Clear, Parse
// or a write at path "" gives the root a container.
Value& JsonDocument::Root() {
    if (!root_) {
        root_ = std::make_unique<Value>();
    }
    return *root_;
}

const Value& JsonDocument::Root() const {
    // A const read cannot create a root, so documents without one share this null.
    static const Value kNull;
    return root_ ? *root_ : kNull;
}

JsonDocument JsonDocument::CopyOf(const Value* value) const {
    JsonDocument copy(edition_);
    Value& root = copy.Root();
    // The constructor made an empty object; an absent value has to give null instead.
    root = nullptr;
    // A text stored in text mode as a backslash followed by n is thus read back as a line feed in
    // the copy.
    if (value != nullptr) {
        // The copy reads what serialisation wrote, backslashes of stored texts included, so it
        // holds what a reader of ToText would see.
        json_codec::Read(ReplaceAll(json_codec::Write(*value), kBackslashMarker, "\\"), root);
    }
    return copy;
}

bool JsonDocument::Parse(std::string_view text, bool /*literal*/) {
    Value& root = Root();
    // The old content is gone even when reading fails, since Read leaves the root null. The text
    // "null" reads well but still gives false.
    return ReadGbk(text, root) && !root.is_null();
}

bool JsonDocument::Clear() {
    Root() = Value::object();
    return true;
}

Text JsonDocument::ToText() const {
    return Outgoing(json_codec::Write(Root()));
}

bool JsonDocument::SetValue(std::string_view path, std::string_view value, bool isJson) {
    Value& root = Root();
    std::optional<Steps> steps = FullSteps(root, path);
    // Text mode replaces whatever stands at the path, containers included. The markers go in after
    // conversion to UTF-8, where a backslash byte cannot be half of another character.
    if (!isJson) {
        Value* place = Place(root, steps);
        if (place == nullptr) {
            return false;
        }
        *place = ReplaceAll(ToUtf8(value), "\\", kBackslashMarker);
        return true;
    }

    Value incoming;
    if (!ReadGbk(value.empty() ? std::string_view("{}") : value, incoming)) {
        return false;
    }
    Lookup<Value> existing = Follow(root, steps);
    // A null counts as absent, so both editions overwrite it below; Merge would leave it as it is.
    if (existing.Designates()) {
        // With {"a":[1]}, setting "a" to [2] gives [2] in the second edition and [1,2] in the
        // first.
        if (edition_ == JsonEdition::Second && !existing.value->is_object()) {
            *existing.value = std::move(incoming);
        } else {
            Merge(*existing.value, incoming);
        }
        return true;
    }
    Value* place = Place(root, steps);
    if (place == nullptr) {
        return false;
    }
    *place = std::move(incoming);
    return true;
}

bool JsonDocument::SetRaw(std::string_view path, std::string_view json) {
    // Read first, so that a refused text leaves no null member or lengthened array behind.
    Value incoming;
    if (!ReadGbk(json, incoming)) {
        return false;
    }
    Value& root = Root();
    Value* place = Place(root, FullSteps(root, path));
    if (place == nullptr) {
        return false;
    }
    *place = std::move(incoming);
    return true;
}

// NaN and the infinities are kept as numbers in the tree, and TypeOf reports them so, but they
// serialise as null.
bool JsonDocument::SetNumber(std::string_view path, double number) {
    Value& root = Root();
    Value* place = Place(root, FullSteps(root, path));
    if (place == nullptr) {
        return false;
    }
    *place = number;
    return true;
}

bool JsonDocument::ResolvePath(Text& path) const {
    // The path is rewritten even when the result is false. Passing such a path in again adds the
    // name once more: "x" becomes "da.x", then "da.da.x".
    path = FullForm(Root(), path);
    return Follow(Root(), json_path::Parse(ToUtf8(path))).Designates();
}

bool JsonDocument::Exists(std::string_view path) const {
    return Follow(Root(), FullSteps(Root(), path)).Designates();
}

int JsonDocument::TypeOf(std::string_view path) const {
    Lookup<const Value> found = Follow(Root(), FullSteps(Root(), path));
    if (!found.followed) {
        return kJsonNotFollowed;
    }
    if (!found.Designates()) {
        return kJsonNoValue;
    }
    switch (found.value->type()) {
        case Value::value_t::boolean:
            return kJsonBoolean;
        case Value::value_t::number_float:
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
            return kJsonNumber;
        case Value::value_t::object:
            return kJsonObject;
        case Value::value_t::array:
            return kJsonArray;
        case Value::value_t::string:
            return kJsonText;
        // Null was answered above, which leaves nlohmann's binary and discarded kinds.
        default:
            return kJsonNotFollowed;
    }
}

Text JsonDocument::GetText(std::string_view path, bool asJson) const {
    return ConvertOut(Follow(Root(), FullSteps(Root(), path)), asJson);
}

Text JsonDocument::GetJson(std::string_view path) const {
    return GetText(path, true);
}

double JsonDocument::GetNumber(std::string_view path) const {
    Lookup<const Value> found = Follow(Root(), FullSteps(Root(), path));
    // 0 also stands for a missing value or null; Exists or TypeOf tells these from a stored 0.
    if (!found.Designates()) {
        return 0;
    }
    const Value& value = *found.value;
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_string()) {
        return ReadDecimal(value.get_ref<const std::string&>()).value_or(0);
    }
    return 0;
}

int JsonDocument::MemberNames(std::vector<Text>& names, std::string_view path) const {
    // Emptied before the lookup, so entries from an earlier call do not outlive a path that finds
    // no object.
    names.clear();
    Lookup<const Value> found = Follow(Root(), FullSteps(Root(), path));
    if (!found.Designates() || !found.value->is_object()) {
        return 0;
    }
    std::vector<std::string> keys;
    for (const auto& [name, value] : found.value->items()) {
        keys.push_back(name);
    }
    return HandOver(keys, "\r\n", names);
}

int JsonDocument::Count(std::string_view path) const {
    Lookup<const Value> found = Follow(Root(), FullSteps(Root(), path));
    if (!found.Designates() || !found.value->is_array()) {
        return 0;
    }
    return static_cast<int>(found.value->size());
}

int JsonDocument::AllValues(std::vector<Text>& values, std::string_view path,
                            bool recursive) const {
    values.clear();
    Lookup<const Value> found = Follow(Root(), FullSteps(Root(), path));
    if (!found.Designates() || !IsContainer(*found.value)) {
        return 0;
    }
    std::vector<std::string> collected;
    CollectValues(*found.value, recursive, collected);
    return HandOver(collected, "[2020年7月20日20时0分0秒]", values);
}

// Takes a value of any kind, not only an object: a number at the path becomes the root of the
// copy.
JsonDocument JsonDocument::GetObject(std::string_view path) const {
    return CopyOf(Follow(Root(), FullSteps(Root(), path)).value);
}

JsonDocument JsonDocument::GetItemObject(int index, std::string_view path) const {
    return CopyOf(Follow(Root(), ItemSteps(Root(), index, path)).value);
}

Text JsonDocument::GetItemText(int index, std::string_view path, bool asJson) const {
    return ConvertOut(Follow(Root(), ItemSteps(Root(), index, path)), asJson);
}

bool JsonDocument::PushItem(std::string_view item, std::string_view path, bool isJson,
                            bool atFront) {
    Value value;
    if (!ReadItem(item, isJson, value)) {
        return false;
    }
    Value& root = Root();
    Value* array = Place(root, FullSteps(root, path));
    if (array == nullptr) {
        return false;
    }
    // Also covers the null that Place has just created, so pushing "x" to "list" in {} gives
    // {"list":["x"]}. The parent has to exist: "a.list" in {} fails.
    if (!array->is_array()) {
        *array = Value::array();
    }
    if (atFront) {
        // Moves every later item up one place, so the cost grows with the length of the array.
        array->insert(array->begin(), std::move(value));
    } else {
        array->push_back(std::move(value));
    }
    return true;
}

bool JsonDocument::SetItem(int index, std::string_view path, std::string_view value, bool isJson) {
    Value incoming;
    if (!ReadItem(value, isJson, incoming)) {
        return false;
    }
    Value& root = Root();
    // The array has to exist already, unlike in PushItem. Setting index 3 of [1] gives
    // [1,null,null,value].
    Value* place = Place(root, ItemSteps(root, index, path));
    if (place == nullptr) {
        return false;
    }
    *place = std::move(incoming);
    return true;
}

bool JsonDocument::RemoveItem(int index, std::string_view path) {
    Value& root = Root();
    Lookup<Value> found = Follow(root, FullSteps(root, path));
    // nlohmann's erase throws on a value that is not an array or an index past the end; these
    // checks keep that from happening.
    if (!found.Designates() || !found.value->is_array() || index < 0 ||
        static_cast<std::size_t>(index) >= found.value->size()) {
        return false;
    }
    found.value->erase(static_cast<std::size_t>(index));
    return true;
}

bool JsonDocument::DeleteMember(std::string_view path) {
    Value& root = Root();
    std::optional<Steps> steps = FullSteps(root, path);
    if (!steps || steps->size() < 2) {
        return false;  // the root itself cannot be deleted
    }
    Lookup<Value> parent = Follow(root, *steps, steps->size() - 1);
    if (!parent.Found()) {
        return false;
    }
    const std::string& key = steps->back();
    // Erasing by key throws on anything but an object, so the type is tested first. False if there
    // is no such member.
    if (parent.value->is_object()) {
        return parent.value->erase(key) > 0;
    }
    // The item is set to null so that later indices stay valid: deleting [1] from [1,2,3] gives
    // [1,null,3], where RemoveItem gives [1,3].
    Value* item = Child(*parent.value, key);
    if (parent.value->is_array() && item != nullptr) {
        *item = nullptr;
        return true;
    }
    return false;
}

}  // namespace corvane
