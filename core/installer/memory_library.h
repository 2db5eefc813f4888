#pragma once

// A shared library mapped from bytes the program carries, without a file on disk: the image
// goes into an anonymous memory file, which the dynamic loader opens through /proc.

#include <memory>
#include <string_view>

namespace corvane {

class MemoryLibrary {
  public:
    // The library loaded from `image`, or null when the image cannot be placed in memory or the
    // loader refuses it (not a shared object, an unresolved dependency, a failing constructor).
    // The bytes are copied; the caller may drop them afterwards.
    static std::shared_ptr<MemoryLibrary> Load(std::string_view image);

    // The address of the export with exactly this name (case-sensitive), or null.
    void* GetExport(const char* name) const;

    // Drops this holder; the library is unloaded and its memory file closed when the last
    // holder goes. The pointer becomes null.
    static void Free(std::shared_ptr<MemoryLibrary>& library);

    ~MemoryLibrary();
    MemoryLibrary(const MemoryLibrary&) = delete;
    MemoryLibrary& operator=(const MemoryLibrary&) = delete;

  private:
    MemoryLibrary(int fd, void* handle) : fd_(fd), handle_(handle) {}

    int fd_;  // kept open while the library is loaded, so its path stays valid
    void* handle_;
};

}  // namespace corvane
