#pragma once

// Reading a small file the program keeps or is pointed at (settings, markers, records) without
// ever waiting on it: a FIFO, a socket or a device under that name is refused, not opened for
// a read that never ends, and a file past its size limit is refused before it is read.

#include <cstddef>
#include <string>

namespace corvane {

// The content of the regular file at `path` (UTF-8), at most `maxBytes`. On failure false,
// with `why` saying what was found instead ("a FIFO", "larger than 1 MiB", an errno text) and
// `missing` set when there was nothing to read at all. The path is looked at before it is
// opened, opened without waiting, and the descriptor looked at again, in case the name
// changed in between. Without `followLinks`, a symbolic link under the name is refused too.
bool ReadBoundedFile(const std::string& path, std::size_t maxBytes, std::string& content,
                     std::string& why, bool& missing, bool followLinks = true);

}  // namespace corvane
