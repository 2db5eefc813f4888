/*
 * Turns JSON text, or the bytes behind a descriptor, into calls on a JsonEvents receiver without
 * building a tree. Both readers run nlohmann's SAX parser over an Adapter, which forwards values,
 * counts nesting and remembers why a parse stopped; its Result turns the parser's yes or no into a
 * JsonRead. Descriptor input passes through DescriptorBuffer, whose two flags must be looked at
 * before that result.
 */
#include "core/installer/json_events.h"

#include <unistd.h>

#include <cerrno>
#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

namespace corvane {
namespace {

using Json = nlohmann::json;

// The parser's event interface, counting depth and handing values on.
class Adapter {
  public:
    Adapter(JsonEvents& events, std::size_t maxDepth) : events_(events), maxDepth_(maxDepth) {}

    bool null() { return events_.Scalar({}); }
    bool boolean(bool) { return events_.Scalar({JsonScalar::Kind::Boolean}); }
    // The parser calls this for numbers written with a minus sign. "-0" arrives as 0 and goes on
    // as Unsigned, so an Integer scalar is below zero.
    bool number_integer(Json::number_integer_t value) {
        if (value >= 0) {
            return number_unsigned(static_cast<std::uint64_t>(value));
        }
        JsonScalar scalar{JsonScalar::Kind::Integer};
        scalar.integer = value;
        return events_.Scalar(scalar);
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        JsonScalar scalar{JsonScalar::Kind::Unsigned};
        scalar.unsigned_ = value;
        return events_.Scalar(scalar);
    }
    bool number_float(Json::number_float_t, const std::string&) {
        return events_.Scalar({JsonScalar::Kind::Float});
    }
    bool string(std::string& value) {
        JsonScalar scalar{JsonScalar::Kind::String};
        // This is the parser's own string, good only during the call: a receiver that keeps the
        // text must move or copy it.
        scalar.text = &value;
        return events_.Scalar(scalar);
    }
    bool binary(Json::binary_t&) { return events_.Scalar({}); }
    // Deeper runs first, so the events never hear of a level past the limit.
    bool start_object(std::size_t) { return Deeper() && events_.Open(true); }
    bool key(std::string& value) { return events_.Key(value); }
    bool end_object() {
        --depth_;
        return events_.Close();
    }
    bool start_array(std::size_t) { return Deeper() && events_.Open(false); }
    bool end_array() {
        --depth_;
        return events_.Close();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        malformed_ = true;
        return false;
    }

    // A false from the parser has three causes. With neither flag set, it was the events that
    // returned false.
    JsonRead Result(bool parsed) const {
        if (parsed) {
            return JsonRead::Read;
        }
        if (tooDeep_) {
            return JsonRead::TooDeep;
        }
        return malformed_ ? JsonRead::Malformed : JsonRead::Refused;
    }

  private:
    bool Deeper() {
        // With a limit of 2, "[[1]]" passes and the third bracket of "[[[1]]]" stops the parse.
        if (++depth_ > maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    JsonEvents& events_;
    const std::size_t maxDepth_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
    bool malformed_ = false;
};

// The bytes of a descriptor, buffered, with a budget.
class DescriptorBuffer : public std::streambuf {
  public:
    DescriptorBuffer(int fd, std::size_t budget) : fd_(fd), budget_(budget) {}

    bool overBudget = false;
    bool failed = false;

  protected:
    int_type underflow() override {
        for (;;) {
            const ssize_t n = read(fd_, buffer_, sizeof buffer_);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                failed = n < 0;
                return traits_type::eof();
            }
            // With a budget of 100000, a first read of 65536 leaves 34464; a next read of 35000 is
            // dropped whole. Input of exactly the budget passes, since the end of the file is
            // handled above.
            if (static_cast<std::size_t>(n) > budget_) {
                overBudget = true;
                return traits_type::eof();
            }
            budget_ -= static_cast<std::size_t>(n);
            setg(buffer_, buffer_, buffer_ + n);
            return traits_type::to_int_type(buffer_[0]);
        }
    }

  private:
    const int fd_;
    std::size_t budget_;
    char buffer_[1 << 16];
};

}  // namespace

JsonRead ReadJsonEvents(std::string_view text, JsonEvents& events, std::size_t maxDepth) {
    Adapter adapter(events, maxDepth);
    const bool parsed = Json::sax_parse(text, &adapter);
    return adapter.Result(parsed);
}

JsonRead ReadJsonEvents(int fd, std::size_t maxBytes, JsonEvents& events, std::size_t maxDepth) {
    DescriptorBuffer buffer(fd, maxBytes);
    std::istream stream(&buffer);
    Adapter adapter(events, maxDepth);
    const bool parsed = Json::sax_parse(stream, &adapter);
    // Both flags end the input early, which the parser would take for malformed JSON, so they are
    // checked before its verdict.
    if (buffer.overBudget) {
        return JsonRead::TooLarge;
    }
    if (buffer.failed) {
        return JsonRead::Unreadable;
    }
    return adapter.Result(parsed);
}

}  // namespace corvane
