#pragma once

// A file the program keeps (settings, a record, a journal, a marker, the engine's secret)
// written so that a kill or a power cut leaves either the old content or the new, never a part
// of either, and never readable by others when its mode says so.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// Writes `text` to a new temporary file beside `path` (created with `mode`, a link at its name
// not followed), flushes it to disk, renames it over `path` and flushes the folder. False with
// the reason in `error`; the temporary file is then removed.
bool WriteFileDurably(const std::filesystem::path& path, std::string_view text, std::string& error,
                      mode_t mode = 0644);
// The same with the content written by `writeContent` to the temporary file's descriptor, for
// a file too large to hold as one text; it answers false when a write failed.
bool WriteFileDurably(const std::filesystem::path& path,
                      const std::function<bool(int fd)>& writeContent, std::string& error,
                      mode_t mode = 0644);

}  // namespace corvane
