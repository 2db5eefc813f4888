#pragma once

// Writing a whole buffer to a descriptor.

#include <cstdint>
#include <string_view>

namespace corvane {

// Writes every byte of `data` to `fd`, carrying on after short writes and after writes a
// signal interrupted; false on any other error (errno tells which) or when nothing more can
// be written.
bool WriteAll(int fd, std::string_view data);

// The same at `offset` of the file, leaving its position as it was.
bool WriteAllAt(int fd, std::uint64_t offset, std::string_view data);

}  // namespace corvane
