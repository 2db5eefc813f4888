#include "core/script/json_codec.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/script/number_text.h"
#include "core/text/json_escape.h"

namespace corvane::json_codec {
namespace {

// Builds the value from the parser's events, so that integers become doubles on the way in
// and nesting stays bounded.
class Builder {
  public:
    explicit Builder(Value& root) : root_(root) {}

    bool null() { return Add(nullptr) != nullptr; }
    bool boolean(bool value) { return Add(value) != nullptr; }
    bool number_integer(Value::number_integer_t value) {
        return Add(static_cast<double>(value)) != nullptr;
    }
    bool number_unsigned(Value::number_unsigned_t value) {
        return Add(static_cast<double>(value)) != nullptr;
    }
    bool number_float(Value::number_float_t value, const std::string& /*raw*/) {
        return Add(value) != nullptr;
    }
    bool string(std::string& value) { return Add(std::move(value)) != nullptr; }
    bool binary(Value::binary_t& /*value*/) { return false; }
    bool start_object(std::size_t /*elements*/) { return Open(Value::object()); }
    bool key(std::string& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t /*elements*/) { return Open(Value::array()); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*error*/) {
        return false;
    }

  private:
    // An open container. A wide object also keeps the positions of its member names, since
    // finding a name by walking the members would make it quadratic to read.
    struct Container {
        Value* value;
        std::unordered_map<std::string, std::size_t> positions;
    };
    static constexpr std::size_t kIndexFrom = 16;

    Value* Add(Value value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Container& parent = open_.back();
        if (parent.value->is_array()) {
            parent.value->push_back(std::move(value));
            return &parent.value->back();
        }
        auto& members =
            static_cast<Value::object_t::Container&>(*parent.value->get_ptr<Value::object_t*>());
        std::size_t at = Position(parent, members);
        if (at == members.size()) {
            members.emplace_back(key_, std::move(value));
            if (!parent.positions.empty() || members.size() == kIndexFrom) {
                for (std::size_t i = parent.positions.size(); i < members.size(); ++i) {
                    parent.positions.emplace(members[i].first, i);
                }
            }
            return &members.back().second;
        }
        // A repeated name keeps its first place and takes the later value.
        Value& member = members[at].second;
        member = std::move(value);
        return &member;
    }

    // Where key_ already is among the members, or their number.
    std::size_t Position(const Container& parent, const Value::object_t::Container& members) const {
        if (!parent.positions.empty()) {
            auto known = parent.positions.find(key_);
            return known == parent.positions.end() ? members.size() : known->second;
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == key_) {
                return i;
            }
        }
        return members.size();
    }

    bool Open(Value container) {
        if (open_.size() >= kMaxDepth) {
            return false;
        }
        Value* added = Add(std::move(container));
        open_.push_back({added, {}});
        return true;
    }

    bool Close() {
        open_.pop_back();
        return true;
    }

    Value& root_;
    std::vector<Container> open_;
    std::string key_;
};

void WriteString(std::string& out, std::string_view text) {
    out += '"';
    out += JsonEscapeUtf8(text);
    out += '"';
}

// The items of an array, each appended by `append`, separated by commas.
void AppendItems(std::string& out, const Value& array, void (*append)(std::string&, const Value&)) {
    bool first = true;
    for (const Value& item : array) {
        if (!first) {
            out += ',';
        }
        first = false;
        append(out, item);
    }
}

void WriteValue(std::string& out, const Value& value) {
    switch (value.type()) {
        case Value::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [name, member] : value.items()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                WriteString(out, name);
                out += ':';
                WriteValue(out, member);
            }
            out += '}';
            break;
        }
        case Value::value_t::array:
            out += '[';
            AppendItems(out, value, WriteValue);
            out += ']';
            break;
        case Value::value_t::string:
            WriteString(out, value.get_ref<const std::string&>());
            break;
        case Value::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Value::value_t::number_float:
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: {
            double number = value.get<double>();
            out += std::isfinite(number) ? NumberToText(number) : "null";
            break;
        }
        default:
            out += "null";
    }
}

void AppendTextForm(std::string& out, const Value& value) {
    switch (value.type()) {
        case Value::value_t::string:
            out += value.get_ref<const std::string&>();
            break;
        case Value::value_t::number_float:
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
            out += NumberToText(value.get<double>());
            break;
        case Value::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Value::value_t::object:
            out += "[object Object]";
            break;
        case Value::value_t::array:
            AppendItems(out, value, AppendTextForm);
            break;
        default:
            break;
    }
}

}  // namespace

bool Read(std::string_view utf8, Value& out) {
    out = nullptr;
    Builder builder(out);
    bool ok = false;
    try {
        ok = Value::sax_parse(utf8, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        out = nullptr;
    }
    return ok;
}

std::string Write(const Value& value) {
    std::string out;
    WriteValue(out, value);
    return out;
}

std::string TextForm(const Value& value) {
    std::string out;
    AppendTextForm(out, value);
    return out;
}

}  // namespace corvane::json_codec
