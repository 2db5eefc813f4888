#pragma once

// The files of an installation reached the way an extraction writes them: a path the record
// names is followed from the install folder one component at a time, and a symbolic link or
// anything but a folder on the way stops it. A record or a journal may name "a/b", but when
// "a" has become a link to elsewhere, "a/b" is no file of the installation: it is never read,
// and never removed.

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace corvane {

// The file's own status (a link is not followed), when every folder on the way is a real one;
// false otherwise, with errno ENOENT for something missing and ELOOP for a link on the way.
bool StatInside(const std::filesystem::path& installDir, const std::string& relative,
                struct stat& info);

// The file opened for reading (not a link, never waited on); -1 as StatInside fails, or when
// it cannot be opened.
int OpenInside(const std::filesystem::path& installDir, const std::string& relative);

// Removes the file (or a link standing in its place, not what it leads to); folders are left.
// True when it is gone or was never there; false when a link or a non-folder on the way (or a
// failed removal) leaves it where it is.
bool RemoveInside(const std::filesystem::path& installDir, const std::string& relative);

// Makes the folders on the way to `relative` below `root` (not the last component), none of which
// may be a link or a file: a link put there could carry a file out of the folder. False with
// the reason in `error`.
bool MakeParentsInside(const std::filesystem::path& root, const std::string& relative,
                       std::string& error);

}  // namespace corvane
