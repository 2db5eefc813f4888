#pragma once

// The working directory and directory tests, on GBK texts. Paths are converted to UTF-8 only
// here, at the point where they reach the kernel.

#include <filesystem>
#include <string_view>

#include "core/text/text.h"

namespace corvane {

// The path the kernel sees for a GBK text.
std::filesystem::path FsPath(std::string_view text);

// The user's data folder with a trailing "/" for the given values of $XDG_DATA_HOME and $HOME
// (either may be null): XDG_DATA_HOME when it is an absolute path, else HOME (or, when that is
// not absolute, the account's home directory) + "/.local/share".
Text DataHomeFrom(const char* xdgDataHome, const char* home);

// DataHomeFrom the process's environment. The program asks once, at startup, and passes the
// working directory on as a value.
Text DataHomePath();

// The folder of one copy's own files under the user's data folder: dataHome + id + "/". Copies
// with different application ids never share a file.
Text DataFolderPath(std::string_view dataHome, std::string_view applicationId);

// The working directory inside a copy's data folder: dataFolder + "datatemp".
Text WorkDirPath(std::string_view dataFolder);

// A file of the working directory: workDir + "/" + name.
Text WorkDirFile(std::string_view workDir, std::string_view name);

// The directory with one trailing "/" (an empty text stays empty). A directory typed by hand
// may lack it; everything that joins a directory and a name goes through this.
Text WithTrailingSeparator(std::string_view directory);

// True when the path names a directory (following symbolic links).
bool DirectoryExists(std::string_view path);

// True when the path names a directory this process may create files in, as the kernel judges
// it for the process's effective user: a folder of another user's without write permission is
// not, a read-only file system is not, while the superuser may write almost anywhere.
bool DirectoryIsWritable(std::string_view path);

// True when the path names a regular file (following symbolic links).
bool FileExists(std::string_view path);

// Creates each directory along the path in turn, ignoring those that exist or cannot be made,
// and returns DirectoryExists(path). A path of fewer than three bytes is left alone.
bool CreateDirectoryPath(std::string_view path);

}  // namespace corvane
