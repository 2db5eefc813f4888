#pragma once

// A small file system for the cases of a full disk: a tmpfs mounted by the test on a fresh
// directory, unmounted again when the object goes. Mounting needs the superuser; elsewhere the
// disk is not ready and Why() says so, for the test to skip with.

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace corvane::test {

class SmallDisk {
  public:
    explicit SmallDisk(int sizeMiB);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Ready() const { return mounted_; }
    std::string Why() const { return why_; }
    // The mount point.
    const std::filesystem::path& path() const { return dir_.path(); }

    // Gives the file system a new size (its files stay); false when it cannot.
    bool Resize(int sizeMiB);
    // Writes `name` until the disk is full (or `limit` bytes are written); the bytes written.
    std::uint64_t Fill(const std::string& name, std::uint64_t limit = UINT64_MAX);
    // Bytes still free.
    std::uint64_t FreeBytes() const;

  private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace corvane::test
