#pragma once

// Numbers stored least significant byte first, as the zip, 7z and PE formats store them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane {

// The unsigned number of `width` bytes (1 to 8) at `at` of `bytes`, least significant first.
// The caller has made sure the bytes are there.
inline std::uint64_t LittleEndian(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

}  // namespace corvane
