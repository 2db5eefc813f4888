#pragma once

// A small file the program keeps (a record, a journal) written so that a kill or a power cut
// leaves either the old content or the new, never a part of either.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// Writes `text` to a temporary file beside `path`, flushes it to disk, renames it over `path`
// and flushes the folder. A link at the temporary name is not followed. False with the reason
// in `error`; the temporary file is then removed.
bool WriteFileDurably(const std::filesystem::path& path, std::string_view text, std::string& error);
// The same with the content written by `writeContent` to the temporary file's descriptor, for
// a file too large to hold as one text; it answers false when a write failed.
bool WriteFileDurably(const std::filesystem::path& path,
                      const std::function<bool(int fd)>& writeContent, std::string& error);

}  // namespace corvane
