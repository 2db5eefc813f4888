#pragma once

// Writing a whole buffer to a descriptor.

#include <string_view>

namespace corvane {

// Writes every byte of `data` to `fd`, carrying on after short writes and after writes a
// signal interrupted; false on any other error (errno tells which) or when nothing more can
// be written.
bool WriteAll(int fd, std::string_view data);

}  // namespace corvane
