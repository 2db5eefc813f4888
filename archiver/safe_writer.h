#pragma once

// Writes entries below one target directory without ever following a symbolic link: every
// directory on the way is opened relative to its parent with O_NOFOLLOW, so no name in the
// archive or on disk can lead a write outside the target.

#include <sys/types.h>

#include <string>

#include "archiver/command_line.h"

namespace corvane::archiver {

class SafeWriter {
  public:
    SafeWriter() = default;
    ~SafeWriter();
    SafeWriter(const SafeWriter&) = delete;
    SafeWriter& operator=(const SafeWriter&) = delete;

    // Creates the target directory (and its parents) when missing and opens it.
    bool Open(const std::string& targetDir, std::string& error);

    // Each call takes a clean relative path (CleanEntryPath) and gives an error text on
    // failure. A missing parent directory is created.
    bool MakeDirectory(const std::string& path, std::string& error);
    // An open descriptor for writing the file, or -1: with `skipped` set when the overwrite
    // mode keeps the existing file, else with an error. `written` receives the path used.
    int CreateFile(const std::string& path, mode_t mode, OverwriteMode overwrite, bool& skipped,
                   std::string& written, std::string& error);
    // Refused when the target, resolved through what is already below the target directory,
    // leads out of it (see CheckLinkResolution).
    bool MakeSymlink(const std::string& path, const std::string& target, std::string& error);
    bool MakeHardLink(const std::string& path, const std::string& existing, std::string& error);

  private:
    // The descriptor of the directory holding `path` and the last component's name.
    int OpenParent(const std::string& path, std::string& name, std::string& error);
    int OpenDirectoryChain(const std::string& directory, bool create, std::string& error);
    bool RemoveExisting(int dir, const std::string& name, std::string& error);

    int root_ = -1;
    // The last parent directory opened: archives list a directory's files together, so this
    // saves walking the whole chain for every file.
    std::string cachedDirectory_;
    int cachedFd_ = -1;
};

// How many numbered names are tried before a rename gives up.
inline constexpr int kMaxRenames = 10000;

// "name_1", "name_2" … before the extension, as 7-Zip renames.
std::string NumberedName(const std::string& name, int number);
// The first numbered form of `name` that nothing in the directory `dir` holds; empty when
// none of the first kMaxRenames is free.
std::string FreeNumberedName(int dir, const std::string& name);

// Removes `path` and everything below it without following a link: each directory is opened
// relative to its parent with O_NOFOLLOW, and a link is removed as itself. `path` itself may be
// reached through links, as a target is. True when nothing of it remains (or it never was).
bool RemoveTree(const std::string& path);

}  // namespace corvane::archiver
