#pragma once

// The JSON files the program keeps, read as a stream of values rather than as a tree: a file
// of a hundred thousand entries is held once, as the entries it describes, and nesting past
// what the file's form allows ends the reading at once instead of growing a stack.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct JsonScalar {
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, String };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;     // a negative whole number
    std::uint64_t unsigned_ = 0;  // a whole number of zero or more
    std::string* text = nullptr;  // the string; the receiver may take it
};

// What a reader of one file's form does with its values, in the order they come. Each returns
// false to end the reading, with the reason in `refusal`.
class JsonEvents {
  public:
    virtual ~JsonEvents() = default;
    virtual bool Scalar(const JsonScalar& value) = 0;
    virtual bool Open(bool object) = 0;
    virtual bool Key(std::string& key) = 0;
    virtual bool Close() = 0;

    std::string refusal;
};

enum class JsonRead {
    Read,
    Malformed,   // not JSON
    TooDeep,     // nested deeper than allowed
    TooLarge,    // more bytes than allowed (a file that grew while it was read)
    Unreadable,  // a read failed
    Refused,     // the events refused a value: see their `refusal`
};

// Hands the values of `text` to `events`; arrays and objects may nest `maxDepth` deep.
JsonRead ReadJsonEvents(std::string_view text, JsonEvents& events, std::size_t maxDepth);
// The same for what the descriptor `fd` holds, of which at most `maxBytes` are read.
JsonRead ReadJsonEvents(int fd, std::size_t maxBytes, JsonEvents& events, std::size_t maxDepth);

}  // namespace corvane
