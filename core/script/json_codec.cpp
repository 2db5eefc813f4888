#include "core/script/json_codec.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/script/number_text.h"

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

// Characters written as \uXXXX besides the ones with a short escape: the controls and the
// invisible formatting characters, as script engines' JSON writers of the time escaped them.
bool NeedsUnicodeEscape(std::uint32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x604) ||
           c == 0x70F || c == 0x17B4 || c == 0x17B5 || (c >= 0x200C && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF0 && c <= 0xFFFF);
}

// The code point starting at text[i] and its length in bytes; a byte that does not start a
// well-formed sequence stands for itself.
std::uint32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t& length) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    std::size_t count = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 0;
    if (count <= 1 || i + count > text.size()) {
        length = 1;
        return lead;
    }
    std::uint32_t code = lead & (0xFF >> (count + 1));
    for (std::size_t k = 1; k < count; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    length = count;
    return code;
}

void WriteString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        std::uint32_t c = DecodeUtf8(text, i, length);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (NeedsUnicodeEscape(c)) {
                    out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) {
                        out += kHex[(c >> shift) & 0xF];
                    }
                } else {
                    out.append(text.substr(i, length));
                }
        }
        i += length;
    }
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
