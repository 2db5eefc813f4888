#pragma once

// What the harnesses share: the input as text, cut into parts, and a check that stops the run
// with a message when a result breaks its routine's promise.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::fuzz {

// The input bytes as a string view.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Cuts `text` at every `separator`; always at least one part. Inputs that hold several texts
// (replies, paths, arguments) separate them so, which keeps the seeds readable and lets the
// fuzzer move the cuts.
inline std::vector<std::string_view> Parts(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        if (at == std::string_view::npos) {
            parts.push_back(text);
            return parts;
        }
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
}

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace corvane::fuzz

// Stops the run, so the fuzzer saves the input, when `condition` is false.
#define FUZZ_CHECK(condition)                                             \
    do {                                                                  \
        if (!(condition)) {                                               \
            ::corvane::fuzz::CheckFailed(#condition, __FILE__, __LINE__); \
        }                                                                 \
    } while (false)
