#pragma once

// The working directory and directory tests, on GBK texts. Paths are converted to UTF-8 only
// here, at the point where they reach the kernel.

#include <filesystem>
#include <string_view>

#include "core/text/text.h"

namespace corvane {

// The path the kernel sees for a GBK text.
std::filesystem::path FsPath(std::string_view text);

// The user's data folder with a trailing "/": $XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share. Asked afresh on every call.
Text DataHomePath();

// DataHomePath() + "datatemp", and + "/" + name when name is not empty.
Text WorkDirPath(std::string_view name = {});

// True when the path names a directory (following symbolic links).
bool DirectoryExists(std::string_view path);

// True when the path names a regular file (following symbolic links).
bool FileExists(std::string_view path);

// Creates each directory along the path in turn, ignoring those that exist or cannot be made,
// and returns DirectoryExists(path). A path of fewer than three bytes is left alone.
bool CreateDirectoryPath(std::string_view path);

}  // namespace corvane
