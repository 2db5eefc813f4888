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

// The same checks, for a file read piece by piece: a descriptor open for reading (the caller
// closes it), or -1 with `why` and `missing` as above. The size is checked as it stood when the
// file was opened; a reader that must stay bounded counts what it reads too.
int OpenBoundedFile(const std::string& path, std::size_t maxBytes, std::string& why, bool& missing,
                    bool followLinks = true);

}  // namespace corvane
